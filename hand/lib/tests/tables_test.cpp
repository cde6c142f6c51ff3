// Bus object set-up, the hook and listen tables, and the matching rules of received frames.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bus_fixture.hpp"

namespace jx::test {
namespace {

// Init refuses a null transmit function, so the tests here need one to hand over even though none
// of them sends a frame.
uint8_t NoSend(CanMsg) {
  return 0;
}

// --- set-up and tear-down ----------------------------------------------------------------

TEST(BusInit, RefusesMissingArgumentsAndLeavesTheObjectAlone) {
  uint16_t tick = 0;
  JxCanServoBus bus{};
  // A count other than the default, so that a refused call which had already resized or cleared
  // the object would show up in the comparison below.
  bus.hook_count = 3;
  const JxCanServoBus before = bus;
  EXPECT_EQ(JxCanServoBusInit(nullptr, NoSend, &tick, 1000), 255);
  EXPECT_EQ(JxCanServoBusInit(&bus, nullptr, &tick, 1000), 255);
  EXPECT_EQ(JxCanServoBusInit(&bus, NoSend, nullptr, 1000), 255);
  EXPECT_EQ(JxCanServoBusInit(&bus, NoSend, &tick, 0), 255);  // every wait divides by it
  EXPECT_EQ(0, std::memcmp(&bus, &before, sizeof bus));
}

TEST(BusInit, SizesTablesAndZeroesHandedOverOnes) {
  uint16_t tick = 0;
  JxCanServoBus bus{};
  ASSERT_EQ(JxCanServoBusInit(&bus, NoSend, &tick, 1000), 0);
  // No size was preset: a hook count of 0 is raised to 1, while a listen count of 0 stays 0 and
  // gets no table, which is why the AddListen below returns -1.
  EXPECT_EQ(bus.hook_count, 1);
  EXPECT_NE(bus.hooks, nullptr);
  EXPECT_EQ(bus.listens, nullptr);
  CanMsg p{};
  EXPECT_EQ(AddListen(&bus, &p, nullptr), -1);
  JxCanServoBusDeInit(&bus);
  // DeInit leaves the whole object zero, and this lets the same object be given new sizes and set
  // up again below.
  const JxCanServoBus zero{};
  EXPECT_EQ(0, std::memcmp(&bus, &zero, sizeof bus));

  // Host tables, dirty: kept in place and zeroed.
  auto* hooks = static_cast<HookItem*>(std::malloc(4 * sizeof(HookItem)));
  // Both tables are heap blocks because ownership passes to the bus: DeInit frees them, so the
  // test must not free them itself.
  auto* listens = static_cast<ListenItem*>(std::malloc(2 * sizeof(ListenItem)));
  // The 0xFF fill makes active, ttl and servo_data non-zero in each entry, so the zero checks
  // after Init can pass only if Init cleared the handed-over memory.
  std::memset(static_cast<void*>(hooks), 0xFF, 4 * sizeof(HookItem));
  std::memset(static_cast<void*>(listens), 0xFF, 2 * sizeof(ListenItem));
  bus.hook_count = 4;
  bus.listen_count = 2;
  bus.hooks = hooks;
  bus.listens = listens;
  ASSERT_EQ(JxCanServoBusInit(&bus, NoSend, &tick, 1000), 0);
  EXPECT_EQ(bus.hooks, hooks);
  EXPECT_EQ(bus.listens, listens);
  EXPECT_EQ(bus.tick, &tick);
  EXPECT_EQ(bus.tick_period, 1000);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hooks[i].active | hooks[i].ttl, 0);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(listens[i].servo_data[63], 0);
  JxCanServoBusDeInit(&bus);  // frees the handed-over tables (ASan checks it)

  // A second set-up without presetting the sizes again.
  ASSERT_EQ(JxCanServoBusInit(&bus, NoSend, &tick, 1000), 0);
  // The earlier counts of 4 and 2 went with DeInit, so the defaults of 1 and 0 apply again. A host
  // that wants other sizes has to preset them before each Init.
  EXPECT_EQ(bus.hook_count, 1);
  EXPECT_EQ(bus.listen_count, 0);
  JxCanServoBusDeInit(&bus);
  JxCanServoBusDeInit(nullptr);
}

// The text fills bytes 0 to 23 and zeros fill bytes 24 to 29, so a caller must provide at least 30
// bytes. The '#' fill reveals a write that runs on to byte 30.
TEST(Version, WritesExactlyThirtyBytes) {
  char text[40];
  std::memset(text, '#', sizeof text);
  GetJxCanServoLibVersion(text);
  EXPECT_EQ(std::string(text, 24), "JxCanServoLib-2025.04.03");
  for (int i = 24; i < 30; ++i) EXPECT_EQ(text[i], 0);
  EXPECT_EQ(text[30], '#');
}

// --- registration ------------------------------------------------------------------------

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.hook_count = 3;
    bus_.listen_count = 3;
    ASSERT_EQ(JxCanServoBusInit(&bus_, NoSend, &tick_, 1000), 0);
  }
  void TearDown() override { JxCanServoBusDeInit(&bus_); }

  // Init stores the address of the tick, not its value, so the counter has to live as long as the
  // bus is set up.
  uint16_t tick_ = 0;
  JxCanServoBus bus_{};
  // One record more than either table has slots, so a test can try to register into a full table.
  // The tables keep pointers to these records, which therefore must outlive their registrations.
  CanMsg p_[4] = {};
};

TEST_F(Tables, AddTakesTheLowestFreeSlot) {
  // The same steps run on both tables. The braced list compiles only while AddHook and AddListen
  // share one signature.
  for (auto add : {AddHook, AddListen}) {
    auto del = add == AddHook ? DeleteHook : DeleteListen;
    EXPECT_EQ(add(&bus_, &p_[0], nullptr), 0);
    EXPECT_EQ(add(&bus_, &p_[1], nullptr), 1);
    EXPECT_EQ(add(&bus_, &p_[2], nullptr), 2);
    EXPECT_EQ(add(&bus_, &p_[3], nullptr), -1);  // full: nothing changes
    // Slot 1 becomes a gap between two used slots, so the next add must return 1 rather than
    // append.
    EXPECT_EQ(del(&bus_, &p_[1]), 0);
    EXPECT_EQ(add(&bus_, &p_[3], nullptr), 1);
    EXPECT_EQ(add(&bus_, nullptr, nullptr), -1);
    EXPECT_EQ(add(nullptr, &p_[0], nullptr), -1);
    // Empties the table. The result is ignored because p_[1] is already out and its delete returns
    // -1.
    for (auto& p : p_) del(&bus_, &p);
  }
  // Slot 0 was released above, but a delete clears active and leaves ttl, so the 255 set by
  // AddHook is still there.
  EXPECT_EQ(bus_.hooks[0].ttl, 255);
}

TEST_F(Tables, DeleteMatchesByIdentity) {
  p_[0] = Msg(0x103, {0xA0});
  p_[1] = p_[0];  // equal content, another record
  ASSERT_EQ(AddHook(&bus_, &p_[0], nullptr), 0);
  EXPECT_EQ(DeleteHook(&bus_, &p_[1]), -1);
  ASSERT_EQ(AddHook(&bus_, &p_[0], nullptr), 1);  // the same pattern twice
  // With one pattern in slots 0 and 1, a delete releases just the lowest active match. A pattern
  // registered twice needs two deletes.
  EXPECT_EQ(DeleteHook(&bus_, &p_[0]), 0);
  EXPECT_EQ(bus_.hooks[0].active, 0);
  EXPECT_EQ(bus_.hooks[1].active, 1);
  EXPECT_EQ(bus_.hooks[0].msg, &p_[0]);  // ttl and msg stay
  EXPECT_EQ(bus_.hooks[0].ttl, 255);
  EXPECT_EQ(DeleteHook(&bus_, &p_[0]), 0);
  EXPECT_EQ(DeleteHook(&bus_, &p_[0]), -1);  // no longer active
  EXPECT_EQ(DeleteHook(nullptr, &p_[0]), -1);
}

// --- matching rules, one table of cases --------------------------------------------------

struct Entry {
  bool hook;
  uint32_t id;
  uint8_t code;
};

// What one case works on. The bus points into the pattern arrays, so they live beside it and the
// callbacks get the World by reference. Expectations use the same index for pattern and slot,
// which holds because the entries are added in order to empty tables.
struct World {
  JxCanServoBus bus{};
  uint16_t tick = 0;
  CanMsg hook_pattern[3] = {};
  CanMsg listen_pattern[3] = {};
  std::vector<int> results;  // JxCanServoLibRcvMsg's MatchHook result per frame (0 hook, 1 not)
};

struct MatchCase {
  const char* name;
  std::vector<Entry> entries;
  std::function<std::vector<CanMsg>()> frames;
  std::function<void(World&)> expect;
  // Runs after the entries are registered and before the first frame, for state that registration
  // cannot produce. Left empty, it is skipped.
  std::function<void(World&)> prepare = {};
};

std::vector<CanMsg> Repeat(CanMsg m, int n) {
  return std::vector<CanMsg>(n, m);
}

// Puts the frame of interest last: Then(Repeat(kForeign, 254), kReply103) yields 255 frames, and
// results.back() is then the outcome for the reply.
std::vector<CanMsg> Then(std::vector<CanMsg> a, CanMsg b) {
  a.push_back(b);
  return a;
}

// Eight bytes give len 8, while a pattern built from a lone code has len 1. The cases below use
// this to tell whether a frame was written into a pattern: 1 means untouched, 8 means overwritten.
const CanMsg kReply103 = Msg(0x103, {0xA0, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
// Neither its identifier nor its code occurs in an entry below, so it matches nothing, not even a
// hook for 0x100, and serves to age entries.
const CanMsg kForeign = Msg(0x7F0, {0x11});

const MatchCase kMatchCases[] = {
    {"a hook takes the frame; the equal listener does not see it",
     {{true, 0x103, 0xA0}, {false, 0x103, 0xA0}},
     [] { return std::vector<CanMsg>{kReply103}; },
     [](World& w) {
       EXPECT_EQ(w.results[0], 0);
       EXPECT_EQ(w.bus.hooks[0].active, 0);
       EXPECT_EQ(w.bus.hooks[0].ttl, 255);
       // The frame's fields, whole; the byte after data is the hook's outcome.
       EXPECT_EQ(w.hook_pattern[0].id, kReply103.id);
       EXPECT_EQ(w.hook_pattern[0].len, kReply103.len);
       EXPECT_EQ(0, std::memcmp(w.hook_pattern[0].data, kReply103.data, 64));
       EXPECT_EQ(reinterpret_cast<const uint8_t*>(&w.hook_pattern[0])[JX_PATTERN_OUTCOME_BYTE],
                 JX_HOOK_ANSWERED);
       EXPECT_EQ(w.listen_pattern[0].len, 1);
       EXPECT_EQ(w.bus.listens[0].servo_data[0], 0);
     }},
    {"only the first of two equal listeners is served",
     {{false, 0x103, 0xA0}, {false, 0x103, 0xA0}},
     [] { return std::vector<CanMsg>{kReply103}; },
     [](World& w) {
       EXPECT_EQ(w.results[0], 1);
       EXPECT_EQ(0, std::memcmp(w.bus.listens[0].servo_data, kReply103.data, 64));
       EXPECT_EQ(w.bus.listens[0].ttl, 255);
       EXPECT_EQ(w.listen_pattern[0].len, 8);
       EXPECT_EQ(w.bus.listens[1].servo_data[0], 0);
       // The walk goes on after the match: slot 1 is not served, yet it is aged from 255 to 254.
       EXPECT_EQ(w.bus.listens[1].ttl, 254);
       EXPECT_EQ(w.listen_pattern[1].len, 1);
     }},
    {"a hook for 0x100 takes the code from any identifier",
     {{true, 0x100, 0xE9}},
     [] {
       return std::vector<CanMsg>{Msg(0x105, {0xE9, 0x01})};
     },
     [](World& w) {
       EXPECT_EQ(w.results[0], 0);
       // The frame's identifier replaces the 0x100 in the pattern, which tells the caller who
       // answered. Registering the record again without restoring 0x100 would match 0x105 alone.
       EXPECT_EQ(w.hook_pattern[0].id, 0x105u);
     }},
    {"a listener for 0x100 takes only identifier 0x100",
     {{false, 0x100, 0xE9}},
     [] {
       return std::vector<CanMsg>{Msg(0x105, {0xE9, 0x01}), Msg(0x100, {0xE9, 0x02})};
     },
     [](World& w) {
       // The value 0x02 comes from the second frame; the first, from 0x105, would have left 0x01.
       EXPECT_EQ(w.listen_pattern[0].data[1], 0x02);
       EXPECT_EQ(w.bus.listens[0].ttl, 255);
     }},
    {"a lone hook expires on the 255th foreign frame",
     {{true, 0x103, 0xA0}},
     [] { return Then(Repeat(kForeign, 255), kReply103); },
     [](World& w) {
       EXPECT_EQ(w.bus.hooks[0].active, 0);
       // A hook starts at 255 and loses one per foreign frame, so the 255th brings it to 0 and
       // frees the slot. The reply, as frame 256, comes too late.
       EXPECT_EQ(w.bus.hooks[0].ttl, 0);
       EXPECT_EQ(w.results.back(), 1);  // the late reply found no hook
       EXPECT_EQ(w.hook_pattern[0].len, 1);
     }},
    {"254 foreign frames and then the reply still answer the hook",
     {{true, 0x103, 0xA0}},
     [] { return Then(Repeat(kForeign, 254), kReply103); },
     [](World& w) {
       EXPECT_EQ(w.results.back(), 0);
       // 255 - 254 = 1, so the hook is still armed. A match does not refresh a hook's ttl, whereas
       // a listener's is back at 255 after one.
       EXPECT_EQ(w.bus.hooks[0].ttl, 1);
       EXPECT_EQ(w.hook_pattern[0].len, 8);
     }},
    {"a match in slot 0 does not age slot 1",
     {{true, 0x103, 0xA0}, {true, 0x104, 0xA0}},
     [] { return std::vector<CanMsg>{kReply103}; },
     [](World& w) {
       // For hooks the walk ends at the match, so slot 1 keeps its 255. Listeners differ: there
       // the later entries are aged.
       EXPECT_EQ(w.bus.hooks[1].active, 1);
       EXPECT_EQ(w.bus.hooks[1].ttl, 255);
     }},
    {"a foreign frame ages every armed hook",
     {{true, 0x103, 0xA0}, {true, 0x104, 0xA0}},
     [] { return Repeat(kForeign, 3); },
     [](World& w) {
       EXPECT_EQ(w.bus.hooks[0].ttl, 252);
       EXPECT_EQ(w.bus.hooks[1].ttl, 252);
     }},
    {"a listener match ages every later entry, registered or not",
     {{false, 0x103, 0xA0}, {false, 0x104, 0xA0}},
     [] { return std::vector<CanMsg>{kReply103}; },
     [](World& w) {
       EXPECT_EQ(w.bus.listens[0].ttl, 255);
       EXPECT_EQ(w.bus.listens[1].ttl, 254);
       EXPECT_EQ(w.bus.listens[2].active, 0);
       // Slot 2 was not registered; prepare gave it a ttl of 9, and one frame takes it to 8
       // although active is 0.
       EXPECT_EQ(w.bus.listens[2].ttl, 8);
     },
     [](World& w) { w.bus.listens[2].ttl = 9; }},
    {"code 0xA2 updates the pattern, not servo_data",
     {{false, 0x103, 0xA2}},
     [] {
       return std::vector<CanMsg>{Msg(0x103, {0xA2, 0x07})};
     },
     [](World& w) {
       EXPECT_EQ(w.listen_pattern[0].data[1], 0x07);
       EXPECT_EQ(w.bus.listens[0].servo_data[0], 0);
     }},
    {"a listener outlives its ttl",
     {{false, 0x103, 0xA0}},
     [] { return Then(Repeat(kForeign, 300), kReply103); },
     [](World& w) {
       // 300 foreign frames exceed the 255 that end a hook, and the listener still receives the
       // reply.
       EXPECT_EQ(w.bus.listens[0].active, 1);
       EXPECT_EQ(w.bus.listens[0].servo_data[2], 0x22);
     }},
    {"a received len above 64 is taken as 64",
     {{true, 0x103, 0xA0}, {false, 0x103, 0xA0}},
     [] {
       CanMsg m = kReply103;
       m.len = 200;
       // The frame is sent twice because the hook takes the first copy and is then free, so the
       // second reaches the listener.
       return std::vector<CanMsg>{m, m};
     },
     [](World& w) {
       EXPECT_EQ(w.hook_pattern[0].len, 64);
       EXPECT_EQ(w.listen_pattern[0].len, 64);
     }},
    {"nothing but id and data[0] is compared",
     {{true, 0x103, 0xA0}},
     [] {
       return std::vector<CanMsg>{Msg(0x103, {0xA1}), Msg(0x102, {0xA0}), Msg(0x103, {0xA0})};
     },
     [](World& w) {
       EXPECT_EQ(w.results, (std::vector<int>{1, 1, 0}));
       // The first frame has the wrong code and the second the wrong identifier; both age the
       // hook, 255 - 2 = 253, before the third matches.
       EXPECT_EQ(w.bus.hooks[0].ttl, 253);
     }},
};

class MatchRules : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchRules, Hold) {
  const MatchCase& c = GetParam();
  World w;
  w.bus.hook_count = 3;
  w.bus.listen_count = 3;
  ASSERT_EQ(JxCanServoBusInit(&w.bus, NoSend, &w.tick, 1000), 0);
  int h = 0, l = 0;
  for (const Entry& e : c.entries) {
    // Hooks and listeners are counted separately, so a case may list at most three of each kind.
    // The reference matters: the table must store the address of the record in w, not that of a
    // local copy.
    CanMsg& p = e.hook ? w.hook_pattern[h++] : w.listen_pattern[l++];
    p = Msg(e.id, {e.code});
    ASSERT_GE(e.hook ? AddHook(&w.bus, &p, nullptr) : AddListen(&w.bus, &p, nullptr), 0);
  }
  if (c.prepare) c.prepare(w);
  for (const CanMsg& m : c.frames()) {
    // The two steps are called directly because JxCanServoLibRcvMsg returns 0 whether a hook or a
    // listener took the frame, which would hide the result that the cases check.
    w.results.push_back(MatchHook(&w.bus, m));
    if (w.results.back() != 0) MatchListen(&w.bus, m);
  }
  c.expect(w);
  JxCanServoBusDeInit(&w.bus);
}

// Test names may not contain the spaces found in the case names, so the index is used. A case
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, MatchRules, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The dispatch entry point itself, and the calls around the tables.
TEST_F(Tables, DispatchRunsListenersOnlyWithoutAHookMatch) {
  p_[0] = Msg(0x103, {0xA0});
  p_[1] = Msg(0x103, {0xA0});
  ASSERT_EQ(AddHook(&bus_, &p_[0], nullptr), 0);
  ASSERT_EQ(AddListen(&bus_, &p_[1], nullptr), 0);
  EXPECT_EQ(JxCanServoLibRcvMsg(&bus_, kReply103), 0);
  EXPECT_EQ(p_[1].len, 1);
  // The first frame used up the hook, so an identical second one passes on to the listener.
  EXPECT_EQ(JxCanServoLibRcvMsg(&bus_, kReply103), 0);
  EXPECT_EQ(p_[1].len, 8);
  EXPECT_EQ(JxCanServoLibRcvMsg(nullptr, kReply103), 255);
  EXPECT_EQ(MatchHook(nullptr, kReply103), -1);
  EXPECT_EQ(MatchListen(nullptr, kReply103), -1);
}

// Callbacks receive just the frame and the table entry, so the bus, the record to work on and the
// observations travel through statics, which a test must set before it registers a callback.
struct CallbackLog {
  static inline JxCanServoBus* bus = nullptr;
  // OnHook registers this record; OnListen removes it, so there it must be the listener's own
  // pattern.
  static inline CanMsg* rearm = nullptr;
  static inline int calls = 0;
  // AddHook returns -1 or a slot number, so -2 still standing means that the callback did not run.
  static inline int rearm_slot = -2;
  static inline uint8_t active_seen = 0xFF;
  static void OnHook(CanMsg msg, void* entry) {
    ++calls;
    // Read before AddHook, which takes this very slot and would set active again.
    active_seen = static_cast<HookItem*>(entry)->active;  // already free
    EXPECT_EQ(msg.id, 0x103u);
    rearm_slot = AddHook(bus, rearm, nullptr);
  }
  static void OnListen(CanMsg msg, void* entry) {
    ++calls;
    EXPECT_EQ(static_cast<ListenItem*>(entry)->servo_data[0], msg.data[0]);
    EXPECT_EQ(DeleteListen(bus, rearm), 0);  // a callback may remove its own listener
  }
};

TEST_F(Tables, CallbacksRunAfterTheEntryIsUpdated) {
  CallbackLog::calls = 0;  // the log outlives a test: repeated runs start from scratch
  CallbackLog::rearm_slot = -2;
  CallbackLog::active_seen = 0xFF;
  CallbackLog::bus = &bus_;
  CallbackLog::rearm = &p_[1];
  p_[0] = Msg(0x103, {0xA0});
  ASSERT_EQ(AddHook(&bus_, &p_[0], CallbackLog::OnHook), 0);
  JxCanServoLibRcvMsg(&bus_, kReply103);
  EXPECT_EQ(CallbackLog::calls, 1);
  EXPECT_EQ(CallbackLog::active_seen, 0);
  EXPECT_EQ(CallbackLog::rearm_slot, 0);  // the slot the callback's own hook just left
  EXPECT_EQ(bus_.hooks[0].msg, &p_[1]);
  // The hook has to go before p_[1] is rewritten: the table compares through its pointer, so an
  // armed hook would take the next reply and the listener would get nothing.
  ASSERT_EQ(DeleteHook(&bus_, &p_[1]), 0);

  p_[1] = Msg(0x103, {0xA0});
  ASSERT_EQ(AddListen(&bus_, &p_[1], CallbackLog::OnListen), 0);
  JxCanServoLibRcvMsg(&bus_, kReply103);
  EXPECT_EQ(CallbackLog::calls, 2);
  EXPECT_EQ(bus_.listens[0].active, 0);
}

TEST_F(Tables, GetServoUpdateInfoComparesTheFullIdentifier) {
  p_[0] = Msg(0x101, {0xA0});
  p_[1] = Msg(0x42, {0xA0});
  ASSERT_EQ(AddListen(&bus_, &p_[0], nullptr), 0);
  EXPECT_EQ(GetServoUpdateInfo(&bus_, 1), 1);  // motor 1's listener sits at 0x101
  EXPECT_EQ(GetServoUpdateInfo(&bus_, 0x42), 1);
  ASSERT_EQ(AddListen(&bus_, &p_[1], nullptr), 1);
  EXPECT_EQ(GetServoUpdateInfo(&bus_, 0x42), 0);
  ASSERT_EQ(DeleteListen(&bus_, &p_[1]), 0);
  // The record p_[1] still holds 0x42, so it is the registration that counts, not the content of
  // the record.
  EXPECT_EQ(GetServoUpdateInfo(&bus_, 0x42), 1);
  EXPECT_EQ(GetServoUpdateInfo(nullptr, 1), 255);
}

TEST(GetMsgListenCall, CopiesOnlyFramesOfAtLeastEightBytes) {
  ListenItem item{};
  CanMsg m = kReply103;
  // Byte 63 lies far beyond a len of 8; finding it in servo_data shows that the copy covers 64
  // bytes whatever len says.
  m.data[63] = 0x99;
  m.len = 7;
  EXPECT_EQ(GetMsgListen(&item, m), -1);
  EXPECT_EQ(item.servo_data[0], 0);
  m.len = 8;
  EXPECT_EQ(GetMsgListen(&item, m), 0);
  EXPECT_EQ(0, std::memcmp(item.servo_data, m.data, 64));
  // The copy leaves ttl alone; the 255 seen after a listener match is set outside this function.
  EXPECT_EQ(item.ttl, 0);
  EXPECT_EQ(GetMsgListen(nullptr, m), 0);
}

}  // namespace
}  // namespace jx::test
