// Unit tests of the wire pieces, compiled from their sources: the stream framer, the reply
// queue and the masking of secrets.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "framer.h"
#include "json.h"
#include "log.h"
#include "queue.h"
#include "util.h"

namespace {

// Feeds every chunk to one framer and flushes after each, so a line cut across chunks is joined
// and a whole object is handed on before its line end arrives. oversize is only incremented, so
// the caller sets it to 0.
std::vector<std::string> frame_all(const std::vector<std::string>& chunks,
                                   size_t max = KA_MAX_MESSAGE_SIZE, int* oversize = nullptr) {
  ka::StreamFramer f(max);
  std::vector<std::string> out;
  auto sink = [&](std::string_view l) { out.emplace_back(l); };
  for (const std::string& c : chunks) {
    f.feed(c, sink, [&](size_t) {
      if (oversize) ++*oversize;
    });
    f.flush_single_value(sink);
  }
  return out;
}

TEST(ArmFramer, EveryCompleteLineIsHandedOnAndTheRemainderKept) {
  using V = std::vector<std::string>;
  EXPECT_EQ(frame_all({"{\"a\":1}\r\n{\"b\":2}\r\n"}), (V{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(frame_all({"{\"a\":1}\r", "\n"}), (V{"{\"a\":1}"}));
  // A complete message followed by half of the next: the second is not lost.
  EXPECT_EQ(frame_all({"{\"a\":1}\r\n{\"b\":{\"c\":1}", "}\r\n"}),
            (V{"{\"a\":1}", "{\"b\":{\"c\":1}}"}));
  // One object without its line end counts once it is exactly one complete value.
  EXPECT_EQ(frame_all({"{\"a\":1}"}), (V{"{\"a\":1}"}));
  // The flush hands on the object after the first chunk; the "\r\n" that follows then ends an
  // empty line, which comes out as "".
  EXPECT_EQ(frame_all({"{\"a\":1}", "\r\n"}), (V{"{\"a\":1}", ""}));
  EXPECT_EQ(frame_all({"{\"a\":{\"b\":1}"}), V{});
  // A closing brace at the end is not enough: the line above still lacks its outer brace, and here
  // text follows the value, so the flush hands on nothing.
  EXPECT_EQ(frame_all({"{\"a\":1} trailing}"}), V{});
}

TEST(ArmFramer, RandomSplitsGiveTheSameLines) {
  // The fixed seed gives the same lines and cuts in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string stream;
  std::vector<std::string> lines;
  for (int i = 0; i < 200; ++i) {
    lines.push_back("{\"state\":\"s" + std::to_string(i) + "\",\"pad\":\"" +
                    std::string(size_t(rng() % 300), 'x') + "\"}");
    stream += lines.back() + "\r\n";
  }
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> chunks;
    for (size_t pos = 0; pos < stream.size();) {
      const size_t n = 1 + rng() % 97;
      chunks.push_back(stream.substr(pos, n));
      pos += n;
    }
    // This loop does not flush: a cut between a closing brace and its "\r\n" would then add an
    // empty line, and out would differ from lines.
    ka::StreamFramer f;
    std::vector<std::string> out;
    for (const auto& c : chunks)
      f.feed(
          c, [&](std::string_view l) { out.emplace_back(l); }, [](size_t) {});
    EXPECT_EQ(out, lines);
  }
}

TEST(ArmFramer, OversizeLinesAreDroppedWholeAndMemoryStaysBounded) {
  int oversize = 0;
  const std::string big(100, 'x');
  // With the limit at 64, 40 bytes wait after the first line and the next chunk takes them to 140.
  // The rest is skipped up to the "\n" in the last chunk, and the line is reported once.
  auto out = frame_all({"{\"a\":1}\r\n" + big.substr(0, 40), big, big + "\r", "\n{\"b\":2}\r\n"},
                       64, &oversize);
  EXPECT_EQ(out, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(oversize, 1);
  ka::StreamFramer f(64);
  for (int i = 0; i < 1000; ++i)
    f.feed(
        big, [](std::string_view) {}, [](size_t) {});
  // 100,000 bytes without a line end went in, yet no more than the limit plus one byte is held.
  EXPECT_LE(f.pending(), 65u);
}

TEST(ArmFifo, OldestMatchStalenessEvictionAndPerArmDiscard) {
  ka_fifo_handle_t q;
  q.offer("a", "1");
  q.offer("a", "2");
  std::string out;
  ASSERT_TRUE(q.take("a", out));
  EXPECT_EQ(out, "1");
  ASSERT_TRUE(q.take("a", out));
  EXPECT_EQ(out, "2");
  EXPECT_FALSE(q.take("a", out));

  // 40 fresh messages: the 41st evicts the oldest.
  for (int i = 0; i < KA_FIFO_SLOTS; ++i) q.offer("k" + std::to_string(i), std::to_string(i));
  EXPECT_EQ(q.used_slots(), KA_FIFO_SLOTS);
  q.offer("new", "x");
  EXPECT_FALSE(q.take("k0", out));
  EXPECT_TRUE(q.take("k1", out));
  EXPECT_TRUE(q.take("new", out));

  // The pending discard throws away the oldest trajectory-state message of this queue only.
  ka_fifo_handle_t other;
  other.offer(ka_fifo_handle_t::kTrajectoryState, "other");
  // Taking k1 and new left 38 messages, so these two fill the 40 slots without evicting k2, which
  // the purge below needs.
  q.offer(ka_fifo_handle_t::kTrajectoryState, "stale");
  q.offer(ka_fifo_handle_t::kTrajectoryState, "fresh");
  q.set_pending_discard();
  // One take drops "stale", returns "fresh" and clears the flag, so the discard works once per
  // request.
  EXPECT_TRUE(q.take(ka_fifo_handle_t::kTrajectoryState, out));
  EXPECT_EQ(out, "fresh");
  EXPECT_FALSE(q.pending_discard());
  EXPECT_TRUE(other.take(ka_fifo_handle_t::kTrajectoryState, out));
  EXPECT_EQ(out, "other");

  EXPECT_EQ(q.purge("k2"), 1);
  EXPECT_FALSE(q.take("k2", out));
}

TEST(ArmFifo, WaitWakesOnArrivalAndOnDeath) {
  ka_fifo_handle_t q;
  std::string out;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.offer("r", "reply");
  });
  const auto t0 = ka::Clock::now();
  EXPECT_EQ(q.wait_take("r", t0 + std::chrono::seconds(5), out), ka_fifo_handle_t::Wait::Got);
  // The deadline is 5 s away, so returning within 2 s shows that the offer woke the waiter.
  EXPECT_LT(ka::Clock::now() - t0, std::chrono::seconds(2));
  t.join();
  EXPECT_EQ(q.wait_take("r", ka::Clock::now() + std::chrono::milliseconds(20), out),
            ka_fifo_handle_t::Wait::TimedOut);
  std::thread d([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.mark_dead();
  });
  EXPECT_EQ(q.wait_take("r", ka::Clock::now() + std::chrono::seconds(5), out),
            ka_fifo_handle_t::Wait::Dead);
  // The checks above do not return early, so the join is always reached; destroying a joinable
  // thread would end the process.
  d.join();
}

TEST(ArmWire, IntegersTruncateTowardZeroAndRefuseWhatDoesNotFit) {
  // Each precision path keeps its own truncation: 0.7 degree is 699 through double, 700
  // through float.
  EXPECT_EQ(ka::wire_int(double(0.7f) * 1000.0), 699);  // a float argument taken to double
  // 0.7f is about 0.69999999. In double the product stays just below 700; in float, where
  // neighbours near 700 lie about 0.00006 apart, it rounds to 700 before truncation.
  EXPECT_EQ(ka::wire_int_f(0.7f, 1000.0f), 700);
  EXPECT_EQ(ka::wire_int(double(12.3456f) * 1000.0), 12345);
  EXPECT_EQ(ka::wire_int(-0.0019 * 1000.0), -1);
  EXPECT_EQ(ka::wire_int(-0.0009 * 1000.0), 0);
  EXPECT_EQ(ka::wire_int_f(100.0f / 6.0f, 1000.0f), 16666);
  // The range applies after truncation: 2147483647.9 becomes the largest int32, while 2147483648.0
  // yields no value.
  EXPECT_EQ(ka::wire_int(2147483647.9), 2147483647);
  EXPECT_FALSE(ka::wire_int(2147483648.0));
  EXPECT_FALSE(ka::wire_int(-2147483649.0));
  EXPECT_FALSE(ka::wire_int(std::nan("")));
  EXPECT_FALSE(ka::wire_int(HUGE_VAL));
  EXPECT_FALSE(ka::wire_int_f(1e10f, 1000.0f));
  // An integer member never prints as "-0" or with a fraction.
  ka::Request r("set_x");
  r.add_int("v", *ka::wire_int(-0.0009 * 1000.0)).add_ints("a", std::vector<int32_t>{-1, 0, 1});
  EXPECT_EQ(r.frame(), "{\"command\":\"set_x\",\"v\":0,\"a\":[-1,0,1]}\r\n");
}

TEST(ArmMask, SecretsNeverSurvive) {
  // The key decides, in any case and after decoding its escapes, and the whole value goes, whether
  // string, number or object. The word as a value stays.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"{\"password\":\"abc\"}", "{\"password\":\"******\"}"},
      {"{\"Wifi_PASSWORD\" : \"abc\",\"x\":1}", "{\"Wifi_PASSWORD\" : \"******\",\"x\":1}"},
      {"{\"password\":12345}", "{\"password\":\"******\"}"},
      {"{\"password\":{\"a\":\"b\"},\"y\":2}", "{\"password\":\"******\",\"y\":2}"},
      {"{\"pass\\u0077ord\":\"abc\"}", "{\"pass\\u0077ord\":\"******\"}"},
      {"{\"password\":\"ab\\\"c\"}", "{\"password\":\"******\"}"},
      {"{\"password\":\"unterminated", "{\"password\":\"******\""},
      {"{\"name\":\"password\"}", "{\"name\":\"password\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(ka::mask_secrets(c.in), c.out) << c.in;
}

}  // namespace
