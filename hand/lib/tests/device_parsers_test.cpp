// The reply parsers of the parameter and maintenance commands: their own table of frames, the
// replies the simulated hand really sends, and the places where a parser and its waiting
// command read the same reply differently on purpose.
#include <cstring>
#include <string>
#include <vector>

#include "device_fixture.hpp"

namespace jx::test {
namespace {

using Parse = std::function<uint8_t(CanMsg, uint16_t*, Outs&)>;

// clang-format off
#define PARSE(expr) [](CanMsg m, uint16_t* r, Outs& o) -> uint8_t { (void)o; return expr; }
// Builds the edit that turns a canary record into the expected one. Assignments are joined with
// semicolons, because a bare comma would split the macro argument; commas inside a call's
// parentheses, as in memset, are fine.
#define SET(stmt) [](Outs& o) { stmt; }
// clang-format on

// clang-format off
CanMsg Frame(std::initializer_list<uint8_t> bytes, uint32_t id = 0x103) { return Msg(id, bytes); }
// clang-format on

CanMsg Chunk(uint8_t code, uint8_t index, uint8_t len, uint8_t fill) {
  // The length is stored as given and not tied to the bytes filled in, so a case can claim 0, 1 or
  // 255 bytes and show how a parser bounds its copy.
  CanMsg m{};
  m.id = 0x102;
  m.len = len;
  m.data[0] = code;
  m.data[1] = index;
  // Fills the whole array behind the two header bytes whatever len says, so a copied payload byte
  // is the fill character, and a header byte taken for payload shows up as a difference.
  std::memset(m.data + 2, fill, sizeof m.data - 2);
  return m;
}

// Brings parsers with different output parameters under one signature, so the tests can loop over
// them or pick one by name.
struct Named {
  const char* name;
  Parse parse;
};

// Every parser of these commands, each with its outputs in the canary record.
const std::vector<Named>& AllParsers() {
  // Built once, on the first call, and kept for the whole run, which is what lets ParserNamed hand
  // out references into it. The Outs field bound here is the one the expectations must name:
  // FinishUpgrade, for example, stores its value in l1 and its status byte in b1, not in l2.
  static const std::vector<Named> all = {
      {"SetRigidity", PARSE(AsynParse_JxParam_SetRigidity(m, r))},
      {"ClearFault", PARSE(AsynParse_JxParam_ClearFault(m, r))},
      {"SetStroke", PARSE(AsynParse_JxParam_SetStroke(m, r))},
      {"SetStroke_H", PARSE(AsynParse_JxParam_SetStroke_H(m, r))},
      {"SetStroke_L", PARSE(AsynParse_JxParam_SetStroke_L(m, r))},
      {"SetSNCode", PARSE(AsynParse_JxFunc_SetSNCode(m, r))},
      {"SetTime", PARSE(AsynParse_JxParam_SetTime(m, r))},
      {"Reset", PARSE(AsynParse_JxFunc_Reset(m, r))},
      {"SetCanFDBaudRate", PARSE(AsynParse_JxParam_SetCanFDBaudRate(m, r))},
      {"SetRS485BaudRate", PARSE(AsynParse_JxParam_SetRS485BaudRate(m, r))},
      {"SetMotionMute", PARSE(AsynParse_JxParam_SetMotionMute(m, r))},
      {"SetUpateRate", PARSE(AsynParse_JxParam_SetUpateRate(m, r, &o.info))},
      {"GetRigidity", PARSE(AsynParse_JxParam_GetRigidity(m, r, &o.b1))},
      {"SetPosition", PARSE(AsynParse_JxParam_SetPosition(m, r, &o.w))},
      {"GetProtectionCfg", PARSE(AsynParse_JxParam_GetProtectionCfg(m, r, &o.w))},
      {"SetProtectionCfg", PARSE(AsynParse_JxParam_SetProtectionCfg(m, r, &o.w))},
      {"GetStroke", PARSE(AsynParse_JxParam_GetStroke(m, r, &o.l1))},
      {"GetStroke_H", PARSE(AsynParse_JxParam_GetStroke_H(m, r, &o.l1))},
      {"GetStroke_L", PARSE(AsynParse_JxParam_GetStroke_L(m, r, &o.l1))},
      {"SetID", PARSE(AsynParse_JxParam_SetID(m, r, &o.l1))},
      {"Recover", PARSE(AsynParse_JxParam_Recover(m, r, &o.l1))},
      {"GetSNCode", PARSE(AsynParse_JxFunc_GetSNCode(m, r, o.buf))},
      {"GetVersion", PARSE(AsynParse_JxFunc_GetVersion(m, r, o.buf))},
      {"StartUpgrade", PARSE(AsynParse_JxFunc_StartUpgrade(m, r, &o.w, &o.b1, &o.b2))},
      {"WriteUpgradeData", PARSE(AsynParse_JxFunc_WriteUpgradeData(m, r, &o.l1))},
      {"FinishUpgrade", PARSE(AsynParse_JxFunc_FinishUpgrade(m, r, &o.l1, &o.b1))},
  };
  return all;
}

// Finds a parser by the text of its name in a linear search. The tables refer to parsers by these
// strings, so renaming an entry in AllParsers means changing the tables too.
const Parse& ParserNamed(const std::string& name) {
  for (const Named& n : AllParsers()) {
    if (name == n.name) return n.parse;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so something callable
  // still has to be returned.
  ADD_FAILURE() << "no parser " << name;
  // Static because it is returned by reference. A real callable also keeps a misspelled name from
  // ending in a call through an empty std::function, which would throw.
  static const Parse none = [](CanMsg, uint16_t*, Outs&) -> uint8_t { return 0; };
  return none;
}

// No parser here answers to code 0x00, so the frame must be turned down with 253 by them all, yet
// the sender's identifier is still reported.
TEST(DeviceParsers, ForeignCodeWritesOnlyTheIdentifier) {
  for (const Named& p : AllParsers()) {
    SCOPED_TRACE(p.name);
    // The second identifier does not fit the 16-bit output: 0x12345 must come back as 0x2345.
    for (uint32_t id : {0x103u, 0x12345u}) {
      uint16_t reply_id = 0;
      Outs o = Outs::Canary();
      EXPECT_EQ(p.parse(Frame({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}, id), &reply_id, o),
                253);
      EXPECT_EQ(reply_id, static_cast<uint16_t>(id));
      EXPECT_TRUE(o == Outs::Canary());
    }
  }
}

// One frame and what its parser must make of it. The result is checked even where nothing is to be
// written.
struct Case {
  const char* parser;
  CanMsg frame;
  int result;
  // Left empty when the record must stay pure canary; the loop tests it before calling, so rows
  // may omit it.
  std::function<void(Outs&)> expect = {};
};

// Values are little-endian: AE 10 27 00 00 gives 0x2710, or 10000. For chunks the payload is len -
// 2 and the offset is index times payload, with bit 0x80 of a version index left out of the
// product. Version index 0x83 with len 10 starts at 3 * 8 = 24, so 7 of its 8 bytes fit below 31.
// Serial index 6 with len 8 starts at 36, past the end: it still returns 0 but writes nothing. A
// chunk of len 0 or 1 has no complete header and gives 253.
TEST(DeviceParsers, TableOfFrames) {
  const Case cases[] = {
      {"GetStroke_H", Frame({0xAE, 0x10, 0x27, 0x00, 0x00}), 0, SET(o.l1 = 10000)},
      {"GetStroke_H", Frame({0xAF, 0x01}), 253},
      {"GetStroke_L", Frame({0xB0, 0x01, 0x00, 0x00, 0x00}), 0, SET(o.l1 = 1)},
      {"GetStroke", Frame({0xAB, 0x00, 0x00, 0x00, 0x00}), 0, SET(o.l1 = 0)},
      {"GetRigidity", Frame({0xA2, 0x00}), 0, SET(o.b1 = 0)},
      {"SetPosition", Frame({0xA4, 0x01, 0x00, 0x08}), 0, SET(o.w = 2048)},
      {"SetPosition", Frame({0xA4, 0x00, 0x00, 0x08}), 253},
      {"GetProtectionCfg", Frame({0xA7, 0x01, 0x34, 0x12}), 0, SET(o.w = 0x1234)},
      {"GetProtectionCfg", Frame({0xA7, 0x00, 0x34, 0x12}), 253},
      {"SetProtectionCfg", Frame({0xA8, 0x01, 0x34, 0x12}), 0, SET(o.w = 0x1234)},
      {"SetID", Frame({0xE9, 0x01, 0x00, 0x01, 0x00, 0x00}), 0, SET(o.l1 = 256)},
      {"SetID", Frame({0xE9, 0x00, 0x00, 0x01, 0x00, 0x00}), 253},
      {"Recover", Frame({0xEA, 0x01, 0x05, 0x00, 0x00, 0x00}), 0, SET(o.l1 = 5)},
      {"Recover", Frame({0xEA, 0x00, 0x01, 0x00, 0x00, 0x00}), 253},
      {"SetUpateRate", Frame({0xEE, 0x00, 0x11}), 0,
       SET(std::memset(o.info.data, 0, 64); o.info.data[0] = 0xEE; o.info.data[2] = 0x11)},
      {"StartUpgrade", Frame({0xF1, 0x03, 0x00, 0x04, 0x20}), 0,
       SET(o.b2 = 3; o.w = 0x0400; o.b1 = 0x20)},
      {"WriteUpgradeData", Frame({0xF2, 0x04, 0x01, 0x00, 0x99}), 0, SET(o.l1 = 260)},
      {"FinishUpgrade", Frame({0xF3, 0x07, 0x01, 0x00, 0x00, 0x00}), 0, SET(o.b1 = 7; o.l1 = 1)},
      // Chunks by their own index and length; never past 36 (serial) or 31 (version) bytes.
      {"GetVersion", Frame({0xF0, 0x01, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46}), 0,
       SET(std::memcpy(o.buf + 6, "ABCDEF", 6))},
      {"GetVersion", Frame({0xF0, 0x82, 0x47, 0x48}), 0, SET(std::memcpy(o.buf + 4, "GH", 2))},
      {"GetVersion", Chunk(0xF0, 0x7F, 64, 'x'), 0},
      {"GetVersion", Chunk(0xF0, 0x80, 64, 'x'), 0, SET(std::memset(o.buf, 'x', 31))},
      {"GetVersion", Chunk(0xF0, 0x80, 255, 'x'), 0, SET(std::memset(o.buf, 'x', 31))},
      {"GetVersion", Chunk(0xF0, 0x83, 10, 'x'), 0, SET(std::memset(o.buf + 24, 'x', 7))},
      {"GetVersion", Chunk(0xF0, 0x80, 1, 'x'), 253},
      {"GetVersion", Chunk(0xF0, 0x80, 0, 'x'), 253},
      {"GetSNCode", Chunk(0xE6, 5, 8, 's'), 0, SET(std::memset(o.buf + 30, 's', 6))},
      {"GetSNCode", Chunk(0xE6, 6, 8, 's'), 0},
      {"GetSNCode", Chunk(0xE6, 4, 10, 's'), 0, SET(std::memset(o.buf + 32, 's', 4))},
      {"GetSNCode", Chunk(0xE6, 5, 64, 's'), 0},  // offset 310, computed at full width
      {"GetSNCode", Chunk(0xE6, 0, 64, 's'), 0, SET(std::memset(o.buf, 's', 36))},
      {"GetSNCode", Chunk(0xE6, 255, 255, 's'), 0},
      {"GetSNCode", Chunk(0xE6, 0, 1, 's'), 253},
  };
  for (const Case& c : cases) {
    // Several rows share a parser, so the trace adds the code, the index byte and the length to
    // tell which row failed.
    SCOPED_TRACE(std::string(c.parser) + " " + std::to_string(c.frame.data[0]) + "/" +
                 std::to_string(c.frame.data[1]) + " len " + std::to_string(c.frame.len));
    uint16_t reply_id = 0;
    Outs got = Outs::Canary();
    EXPECT_EQ(ParserNamed(c.parser)(c.frame, &reply_id, got), c.result);
    // Checked for rejected frames as well: the identifier is reported whatever the result.
    EXPECT_EQ(reply_id, static_cast<uint16_t>(c.frame.id));
    Outs want = Outs::Canary();
    // The expectation edits a fresh canary record, so bytes it does not name must still hold the
    // canary in the parser's output.
    if (c.expect) c.expect(want);
    EXPECT_TRUE(got == want) << Diff(got, want);
  }
}

// These parsers have no value to hand over, so data[1] alone decides: 1 is success and 0 is a
// refusal.
TEST(DeviceParsers, StatusOnlyParsersJudgeDataOne) {
  // clang-format off
  const std::pair<const char*, uint8_t> status_only[] = {
      {"SetRigidity", 0xA3}, {"ClearFault", 0xA5}, {"SetStroke", 0xAC},
      {"SetStroke_H", 0xAF}, {"SetStroke_L", 0xB1}, {"SetSNCode", 0xE5},
      {"SetTime", 0xE8},     {"Reset", 0xEB},      {"SetCanFDBaudRate", 0xEC},
      {"SetRS485BaudRate", 0xED}, {"SetMotionMute", 0xEF},
  };
  // clang-format on
  for (const auto& [name, code] : status_only) {
    SCOPED_TRACE(name);
    uint16_t reply_id = 0;
    Outs o = Outs::Canary();
    EXPECT_EQ(ParserNamed(name)(Frame({code, 0x01}), &reply_id, o), 0);
    // A refusal is 251 here, while the value-carrying parsers in the table above answer 253 to a
    // zero status, as SetPosition does. Callers cannot treat the two codes as one.
    EXPECT_EQ(ParserNamed(name)(Frame({code, 0x00}), &reply_id, o), 251);
    EXPECT_TRUE(o == Outs::Canary());
  }
}

// --- the simulated hand's own replies -------------------------------------------------------

using Send = std::function<uint8_t(JxCanServoBus*, Outs&)>;
// clang-format off
#define SEND(expr) [](JxCanServoBus* b, Outs& o) -> uint8_t { (void)o; return expr; }
// clang-format on

struct Pair {
  // Looked up through ParserNamed, so it must match a name in AllParsers exactly.
  const char* parser;
  // Must equal the motor number written inside the send expression, since the reply's identifier
  // is checked against it.
  uint8_t motor;
  // The record passed in also supplies inputs: SetProtectionCfg, for instance, has o.w set to
  // 0x1234 before the call. Such comma expressions need their own parentheses to count as one
  // macro argument.
  Send send;  // the command, sent with time-out 0
  // Describes what the parser writes; the record the command was given is not compared.
  std::function<void(Outs&)> expect;
  bool refusable;  // the controller has a refusal form that the parser must see as one
};

class ParsersOnSimReplies : public DeviceBus {};

// What the controller sends is what the parser reads: success for every modelled answer, and a
// refusal wherever both the waiting command and the parser can tell one.
TEST_F(ParsersOnSimReplies, SuccessAndRefusalShapesReadTheSameBothWays) {
  // Expected values have two sources. Some follow from the request: 8 bytes written at 100 are
  // answered with 108, and a position of 1234 is echoed. Others, such as the rigidity of 50 or the
  // stroke of 10000, are the simulated hand's own defaults, so changing those defaults means
  // changing these rows.
  const Pair pairs[] = {
      {"SetRigidity", 1, SEND(JxParam_SetRigidity(b, 1, 9, 0)), {}, true},
      {"ClearFault", 2, SEND(JxParam_ClearFault(b, 2, 0)), {}, true},
      {"SetStroke", 3, SEND(JxParam_SetStroke(b, 3, 5, 0)), {}, true},
      {"SetStroke_H", 4, SEND(JxParam_SetStroke_H(b, 4, 5, 0)), {}, true},
      {"SetStroke_L", 5, SEND(JxParam_SetStroke_L(b, 5, 5, 0)), {}, true},
      {"SetSNCode", 6, SEND(JxFunc_SetSNCode(b, 6, o.buf, 0)), {}, true},
      {"SetTime", 1, SEND(JxParam_SetTime(b, 1, 0x1122334455667700ull, 0)), {}, true},
      {"Reset", 2, SEND(JxFunc_Reset(b, 2, 0)), {}, true},
      {"SetCanFDBaudRate", 3, SEND(JxParam_SetCanFDBaudRate(b, 3, 1, 2, 0)), {}, true},
      {"SetRS485BaudRate", 4, SEND(JxParam_SetRS485BaudRate(b, 4, 9600, 0)), {}, true},
      {"SetMotionMute", 5, SEND(JxParam_SetMotionMute(b, 5, 1, 0)), {}, true},
      {"SetUpateRate", 6, SEND(JxParam_SetUpateRate(b, 6, 100, &o.info, 0)),
       SET(std::memset(o.info.data, 0, 64); o.info.data[0] = 0xEE; o.info.data[1] = 1;
           o.info.data[3] = 0x08),
       false},
      {"GetRigidity", 1, SEND(JxParam_GetRigidity(b, 1, &o.b1, 0)), SET(o.b1 = 50), false},
      {"SetPosition", 2, SEND(JxParam_SetPosition(b, 2, 1234, &o.w, 0)), SET(o.w = 1234), true},
      {"GetProtectionCfg", 3, SEND(JxParam_GetProtectionCfg(b, 3, &o.w, 0)), SET(o.w = 0x0F0F),
       true},
      {"SetProtectionCfg", 4, SEND((o.w = 0x1234, JxParam_SetProtectionCfg(b, 4, &o.w, 0))),
       SET(o.w = 0x1234), true},
      {"GetStroke", 5, SEND(JxParam_GetStroke(b, 5, &o.l1, 0)), SET(o.l1 = 10000), false},
      {"GetStroke_H", 6, SEND(JxParam_GetStroke_H(b, 6, &o.l1, 0)), SET(o.l1 = 4000), false},
      {"GetStroke_L", 1, SEND(JxParam_GetStroke_L(b, 1, &o.l1, 0)), SET(o.l1 = 100), false},
      {"SetID", 2, SEND((o.l1 = 0, JxParam_SetID(b, 2, 2, &o.l1, 0))), SET(o.l1 = 0), true},
      {"Recover", 3, SEND((o.l1 = 77, JxParam_Recover(b, 3, &o.l1, 0))), SET(o.l1 = 77), true},
      {"GetSNCode", 4, SEND(JxFunc_GetSNCode(b, 4, o.buf, 0)),
       [](Outs& o) {
         // A single reply is parsed, so just the 6 serial bytes it carries are expected and the
         // rest of buf keeps the canary.
         const auto sn = sim::DefaultSerialNumber();
         std::memcpy(o.buf, sn.data(), 6);
       },
       false},
      {"StartUpgrade", 5,
       SEND((o.w = 1, o.b1 = 64, JxFunc_StartUpgrade(b, 5, 0, &o.w, &o.b1, &o.b2, 0))),
       SET(o.w = 0x0400; o.b1 = 60; o.b2 = 5), false},
      {"WriteUpgradeData", 6, SEND(JxFunc_WriteUpgradeData(b, 6, 100, o.buf, 8, &o.l1, 0)),
       SET(o.l1 = 108), false},
      {"FinishUpgrade", 1, SEND((o.l1 = 0, JxFunc_FinishUpgrade(b, 1, &o.l1, &o.l2, 0))),
       SET(o.l1 = 0; o.b1 = 0), false},
  };
  for (const Pair& p : pairs) {
    for (bool refuse : {false, true}) {
      if (refuse && !p.refusable) continue;
      SCOPED_TRACE(std::string(p.parser) + (refuse ? " refused" : ""));
      // Has to come before AddFault, because it clears faults. It also empties the journal, so the
      // single reply expected below belongs to this command.
      ResetHand();
      if (refuse) hand_.AddFault({.kind = sim::FaultKind::kRefuse});
      Outs sent = Outs::Canary();
      // With time-out 0 the command returns 0 even when the hand refuses; the refusal becomes
      // visible only when the reply is parsed below.
      ASSERT_EQ(p.send(&bus_, sent), 0);
      const auto replies = hand_.Replies();
      // Fatal on purpose, as replies[0] is read next.
      ASSERT_EQ(replies.size(), 1u);
      uint16_t reply_id = 0;
      Outs got = Outs::Canary();
      const uint8_t result = ParserNamed(p.parser)(ToCan(replies[0]), &reply_id, got);
      // The hand answers under 0x100 plus the motor number, so motor 3 replies as 0x103.
      EXPECT_EQ(reply_id, 0x100 + p.motor);
      if (refuse) {
        // Checked only as non-zero because the refusal code depends on the parser: 251 from the
        // status-only ones, 253 from those that carry a value.
        EXPECT_NE(result, 0);
        EXPECT_TRUE(got == Outs::Canary()) << Diff(got, Outs::Canary());
        continue;
      }
      EXPECT_EQ(result, 0);
      Outs want = Outs::Canary();
      if (p.expect) p.expect(want);
      EXPECT_TRUE(got == want) << Diff(got, want);
    }
  }
}

// The parser places every chunk, the last one too, at its own index times its own length, so
// a host gets the whole text back when the chunks are of equal length (as the table's frame
// {F0 82 47 48} shows, a shorter last chunk lands by its own length).
TEST_F(ParsersOnSimReplies, VersionFramesParsedInOrderGiveTheText) {
  sim::DeviceState d;
  d.version = "JXH-M6 FW 3.2.1 (250318)";
  d.version_chunk = 6;
  hand_.SetDevice(3, d);
  // Zeroed because the parser copies chunk bytes without adding a terminator; the zeros after the
  // 24th character end the string compared below.
  uint8_t text[32] = {};
  ASSERT_EQ(JxFunc_GetVersion(&bus_, 3, text, 0), 0);
  const auto replies = hand_.Replies();
  ASSERT_EQ(replies.size(), 4u);  // 24 characters in chunks of 6
  // With 6 characters per chunk the offsets are 0, 6, 12 and 18. The last index byte is 0x83, and
  // its top bit must not count towards the offset.
  for (const sim::Frame& f : replies) {
    uint16_t reply_id = 0;
    EXPECT_EQ(AsynParse_JxFunc_GetVersion(ToCan(f), &reply_id, text), 0);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), d.version);
  // The top bit of the index byte marks the final chunk.
  EXPECT_TRUE(replies.back().data[1] & 0x80);
}

// --- where a parser and its waiting command differ on purpose ----------------------------

struct Disagreement {
  const char* name;
  uint8_t motor;
  sim::Frame reply;
  Send wait;  // the waiting command, answered by `reply`
  int wait_result;
  std::function<void(Outs&)> wait_outs;
  const char* parser;
  int parse_result;
  std::function<void(Outs&)> parse_outs;
};

class WaitAndParse : public DeviceBus {};

// The canary doubles as input in some rows. For the upgrade block size, the waiting command starts
// with b1 at 0x5C (92) and is offered 0x7F (127); that would raise it, so b1 stays, while the
// parser stores 0x7F. For protection values, 0x1234 becomes 0x0034 when waiting: the high byte is
// cleared, not left at the canary.
TEST_F(WaitAndParse, ReadTheSameReplyAsSpecified) {
  // clang-format off
  const Disagreement cases[] = {
      {"clock judged by d[2] when waiting, d[1] when parsing", 1, Reply({0xE8, 0x01, 0x00}),
       SEND(JxParam_SetTime(b, 1, 0, 50)), 251, {}, "SetTime", 0, {}},
      {"6-byte ID change reply: refusal with value when waiting, value when parsing", 2,
       Reply({0xE9, 0x01, 0x00, 0x01, 0x00, 0x00}), SEND(JxParam_SetID(b, 2, 4, &o.l1, 50)), 251,
       SET(o.l1 = 256), "SetID", 0, SET(o.l1 = 256)},
      {"ID change with status 0", 2, Reply({0xE9, 0x00, 0x00, 0x01, 0x00, 0x00}),
       SEND(JxParam_SetID(b, 2, 4, &o.l1, 50)), 251, SET(o.l1 = 256), "SetID", 253, {}},
      {"recovery status 0: value with 251 when waiting, 253 when parsing", 3,
       Reply({0xEA, 0x00, 0x01, 0x00, 0x00, 0x00}), SEND(JxParam_Recover(b, 3, &o.l1, 50)), 251,
       SET(o.l1 = 1), "Recover", 253, {}},
      {"recovery accepted: value kept when waiting, handed over when parsing", 3,
       Reply({0xEA, 0x01, 0x05, 0x00, 0x00, 0x00}), SEND(JxParam_Recover(b, 3, &o.l1, 50)), 0, {},
       "Recover", 0, SET(o.l1 = 5)},
      {"protection value: 8 bits when waiting, 16 when parsing", 4,
       Reply({0xA7, 0x01, 0x34, 0x12}), SEND(JxParam_GetProtectionCfg(b, 4, &o.w, 50)), 0,
       SET(o.w = 0x0034), "GetProtectionCfg", 0, SET(o.w = 0x1234)},
      {"protection set: 8 bits when waiting, 16 when parsing", 4,
       Reply({0xA8, 0x01, 0x34, 0x12}), SEND(JxParam_SetProtectionCfg(b, 4, &o.w, 50)), 0,
       SET(o.w = 0x0034), "SetProtectionCfg", 0, SET(o.w = 0x1234)},
      {"upgrade block size: only lowered when waiting, stored when parsing", 5,
       Reply({0xF1, 0x05, 0x00, 0x04, 0x7F}),
       SEND(JxFunc_StartUpgrade(b, 5, 0, &o.w, &o.b1, &o.b2, 50)),
       0, SET(o.w = 0x0400; o.b2 = 5), "StartUpgrade", 0, SET(o.w = 0x0400; o.b1 = 0x7F; o.b2 = 5)},
      {"position refusal: 251 when waiting, 253 when parsing", 6, Reply({0xA4, 0x00, 0x00, 0x08}),
       SEND(JxParam_SetPosition(b, 6, 2048, &o.w, 50)), 251, {}, "SetPosition", 253, {}},
  };
  // clang-format on
  for (const Disagreement& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHand();
    // Scripted under the reply's own first byte, which is the command code, and after the reset,
    // which would drop the script.
    hand_.ScriptReplies(c.motor, c.reply.data[0], {c.reply});
    Outs waited = Outs::Canary();
    // These sends use a time-out of 50 rather than 0, so the command takes the reply itself and
    // its result reflects what the reply said.
    EXPECT_EQ(c.wait(&bus_, waited), c.wait_result);
    Outs want_wait = Outs::Canary();
    if (c.wait_outs) c.wait_outs(want_wait);
    EXPECT_TRUE(waited == want_wait) << Diff(waited, want_wait);

    uint16_t reply_id = 0;
    // A second record, so nothing the waiting command wrote can pass for the parser's output.
    Outs parsed = Outs::Canary();
    CanMsg m = ToCan(c.reply);
    // Reply builds its frames with identifier 0, so the motor's answering identifier is filled in
    // before the frame goes straight to the parser.
    m.id = 0x100 + c.motor;
    EXPECT_EQ(ParserNamed(c.parser)(m, &reply_id, parsed), c.parse_result);
    Outs want_parse = Outs::Canary();
    if (c.parse_outs) c.parse_outs(want_parse);
    EXPECT_TRUE(parsed == want_parse) << Diff(parsed, want_parse);
  }
}

#undef PARSE
#undef SET
#undef SEND

}  // namespace
}  // namespace jx::test
