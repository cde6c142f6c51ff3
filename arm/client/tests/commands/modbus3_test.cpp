// Generation-3 Modbus against the simulated controller, its one transcription: every row from
// the protocol (exact request with its members in order, a good reply, the values read), the
// data counts of coils and registers, the reader's fallback on "read_state", the caller
// arrays' capacity, the generation gate and the process-wide Modbus time-out.
#include <cstring>
#include <string>

#include "support.h"

using namespace kt;

namespace {

// Drives each generation-3 Modbus function through a table of exact requests and replies, then
// probes counts, malformed data and waiting times with scripted replies. The time-out used by
// transfers is shared by the whole process and changes with each opened mode, so the fixtures that
// transfer data set it again in SetUp through modbus_timeout(). Sentinel fills the outputs with
// 0xAB bytes, which lets the tests see that a failed read wrote nothing and a good one stopped at
// the expected count.
struct Outputs {
  int one;
  // Two ints beyond the largest transfer act as guards, so index 250 can be inspected after a full
  // read of 250 values.
  int data[KA_MAX_MODBUS_DATA + 2];
};
using Out = Sentinel<Outputs>;

constexpr ka_modbus_params_t kP{1, 10, 2, 10};  // port, address, device, num
// Changes just the count, so requests built from it keep the port, address and device of kP.
constexpr ka_modbus_params_t with_num(int num) {
  return {1, 10, 2, num};
}
const int kTen[2] = {165, 3};  // ten coils: 1010 0101, then 11
// Each register takes two entries of one byte, so these four entries go with a num of 2.
const int kTwoRegisters[4] = {1, 2, 255, 0};

using Row = CommandRow<Out>;

// Setters and writers name the boolean reply member that decides their result, while readers have
// nullptr there. That nullptr also selects a row for the ModbusRead suite below, so a new reader
// must leave it null to get the fallback checks.
const Row kRows[] = {
    {"set_modbus_mode",
     [](ka_robot_handle_t* h, Out&) { return ka_set_modbus_mode(h, 1, 115200, 3); },
     R"({"command":"set_modbus_mode","port":1,"baudrate":115200,"timeout":3})",
     R"({"command":"set_modbus_mode","set_state":true})", "set_state"},
    {"close_modbus_mode", [](ka_robot_handle_t* h, Out&) { return ka_close_modbus_mode(h, 1); },
     R"({"command":"close_modbus_mode","port":1})",
     R"({"command":"close_modbus_mode","set_state":true})", "set_state"},
    {"set_modbustcp_mode",
     [](ka_robot_handle_t* h, Out&) { return ka_set_modbustcp_mode(h, "192.168.1.5", 502, 300); },
     R"({"command":"set_modbustcp_mode","ip":"192.168.1.5","port":502,"timeout":300})",
     R"({"command":"set_modbustcp_mode","set_state":true})", "set_state"},
    {"close_modbustcp_mode", [](ka_robot_handle_t* h, Out&) { return ka_close_modbustcp_mode(h); },
     R"({"command":"close_modbustcp_mode"})",
     R"({"command":"close_modbustcp_mode","set_state":true})", "set_state"},
    {"write_single_coil", [](ka_robot_handle_t* h, Out&) { return ka_write_single_coil(h, kP, 1); },
     R"({"command":"write_single_coil","port":1,"address":10,"data":1,"device":2})",
     R"({"command":"write_single_coil","write_state":true})", "write_state"},
    {"write_single_register",
     [](ka_robot_handle_t* h, Out&) { return ka_write_single_register(h, kP, 1000); },
     R"({"command":"write_single_register","port":1,"address":10,"data":1000,"device":2})",
     R"({"command":"write_single_register","write_state":true})", "write_state"},
    // Ten coils travel as two bytes.
    {"write_coils", [](ka_robot_handle_t* h, Out&) { return ka_write_coils(h, kP, kTen); },
     R"({"command":"write_coils","port":1,"address":10,"num":10,"data":[165,3],"device":2})",
     R"({"command":"write_coils","write_state":true})", "write_state"},
    // Two registers as four bytes.
    {"write_registers",
     [](ka_robot_handle_t* h, Out&) { return ka_write_registers(h, with_num(2), kTwoRegisters); },
     R"({"command":"write_registers","port":1,"address":10,"num":2,"data":[1,2,255,0],"device":2})",
     R"({"command":"write_registers","write_state":true})", "write_state"},
    {"read_coils",
     [](ka_robot_handle_t* h, Out& o) { return ka_read_coils(h, with_num(1), &o.one); },
     R"({"command":"read_coils","port":1,"address":10,"num":1,"device":2})",
     R"({"state":"read_coils","data":1})",
     nullptr,
     {"data"},
     [](const Out& o) { EXPECT_EQ(o.one, 1); }},
    {"read_input_status",
     [](ka_robot_handle_t* h, Out& o) { return ka_read_input_status(h, with_num(1), &o.one); },
     R"({"command":"read_input_status","port":1,"address":10,"num":1,"device":2})",
     R"({"state":"read_input_status","data":0})",
     nullptr,
     {"data"},
     [](const Out& o) { EXPECT_EQ(o.one, 0); }},
    // The single register readers carry no "num".
    {"read_holding_registers",
     [](ka_robot_handle_t* h, Out& o) { return ka_read_holding_registers(h, kP, &o.one); },
     R"({"command":"read_holding_registers","port":1,"address":10,"device":2})",
     R"({"state":"read_holding_registers","data":4660})",
     nullptr,
     {"data"},
     [](const Out& o) { EXPECT_EQ(o.one, 4660); }},
    {"read_input_registers",
     [](ka_robot_handle_t* h, Out& o) { return ka_read_input_registers(h, kP, &o.one); },
     R"({"command":"read_input_registers","port":1,"address":10,"device":2})",
     R"({"state":"read_input_registers","data":-2})",
     nullptr,
     {"data"},
     [](const Out& o) { EXPECT_EQ(o.one, -2); }},
    {"read_multiple_coils",
     [](ka_robot_handle_t* h, Out& o) { return ka_read_multiple_coils(h, kP, o.data); },
     R"({"command":"read_multiple_coils","port":1,"address":10,"num":10,"device":2})",
     R"({"state":"read_multiple_coils","data":[255,1]})",
     nullptr,
     {"data"},
     [](const Out& o) {
       EXPECT_EQ(o.data[0], 255);
       EXPECT_EQ(o.data[1], 1);
       // Ten coils need two values; the third int must still be four fill bytes.
       EXPECT_EQ(o.data[2], int(0xABABABAB));
     }},
    // Three registers: six bytes.
    {"read_multiple_holding_registers",
     [](ka_robot_handle_t* h, Out& o) {
       return ka_read_multiple_holding_registers(h, with_num(3), o.data);
     },
     R"({"command":"read_multiple_holding_registers","port":1,"address":10,"num":3,"device":2})",
     R"({"state":"read_multiple_holding_registers","data":[1,2,3,4,5,6]})",
     nullptr,
     {"data"},
     [](const Out& o) {
       for (int i = 0; i < 6; ++i) EXPECT_EQ(o.data[i], i + 1);
       // Slot 6 is the first one past the six bytes of three registers.
       EXPECT_EQ(o.data[6], int(0xABABABAB));
     }},
    {"read_multiple_input_registers",
     [](ka_robot_handle_t* h, Out& o) {
       return ka_read_multiple_input_registers(h, with_num(1), o.data);
     },
     R"({"command":"read_multiple_input_registers","port":1,"address":10,"num":1,"device":2})",
     R"({"state":"read_multiple_input_registers","data":[18,52]})",
     nullptr,
     {"data"},
     [](const Out& o) {
       // The bytes are handed over separately and not joined: 18 and 52 would make 18 * 256 + 52 =
       // 4660 as one register value, which is the form the single register readers return.
       EXPECT_EQ(o.data[0], 18);
       EXPECT_EQ(o.data[1], 52);
     }},
};
// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so a
// failure shows the row's name and not a dump of its bytes.
void PrintTo(const Row& r, std::ostream* os) {
  *os << r.name;
}

// Puts the process-wide Modbus time-out at ms by opening a TCP mode (answered at once).
void modbus_timeout(FakeController& fc, ka_robot_handle_t* h, int ms) {
  fc.set_rule("set_modbustcp_mode",
              Rule{{Action::reply(R"({"command":"set_modbustcp_mode","set_state":true})")}, 1});
  ASSERT_EQ(ka_set_modbustcp_mode(h, "10.0.0.1", 502, ms), 0);
  // Drops the opener's own request, so that a test's checks of the journal see just its own
  // traffic.
  fc.clear_journal();
}

class Modbus : public RowTest<Row> {
 protected:
  void SetUp() override {
    // Has to come first, because the helper needs the connected handle. Setting 300 ms again is
    // needed because the value outlives a test: another one may have left it at 40 ms.
    RowTest::SetUp();
    modbus_timeout(fc_, h_, 300);
  }
  void answer(const std::string& reply) {
    // The command name is taken from the row's request, so the same test body serves every row.
    fc_.set_rule(request_command(GetParam().request), Rule{{Action::reply(reply)}, 1});
  }
};
KT_ROW_TESTS(Modbus, kRows);

// Readers beyond their members: the fallback on "read_state".
class ModbusRead : public Modbus {};

TEST_P(ModbusRead, WithoutUsableDataTheReadStateDecides) {
  const Row& r = GetParam();
  const std::string name = request_command(r.request);
  // The object is left open on purpose; each case below appends its members and the closing brace.
  const std::string head = R"({"state":")" + name + R"(")";
  cJSON* good = cJSON_Parse(r.reply.c_str());
  // The row's good reply tells whether the reader expects a list, since a list length makes sense
  // only for those rows.
  const bool array = cJSON_IsArray(cJSON_GetObjectItemCaseSensitive(good, "data"));
  cJSON_Delete(good);
  struct Case {
    std::string reply;
    int want;
  };
  // Usable data is looked for first, and only without it does read_state count. An explicit false
  // gives 1, and anything else gives -3. In the last case the text "1" is not a number, so it
  // counts as no data and the false decides.
  std::vector<Case> cases = {
      {head + R"(,"read_state":false})", 1},  // the Modbus transaction failed
      {head + R"(,"read_state":true})", -3},  // success claimed, no value given
      {head + "}", -3},
      {head + R"(,"data":"1","read_state":false})", 1},
  };
  // The array rows expect 2, 6 and 2 values, so one is too short and eight are too long for each
  // of them. A new array row that expects exactly 1 or 8 values would make one of these replies
  // valid and break the case.
  if (array) {
    cases.push_back({head + R"(,"data":[1],"read_state":false})", 1});                // too short
    cases.push_back({head + R"(,"data":[1,2,3,4,5,6,7,8],"read_state":true})", -3});  // too long
  }
  for (const Case& c : cases) {
    answer(c.reply);
    Out o;
    EXPECT_EQ(r.call(h_, o), c.want) << c.reply;
    // A list of the wrong length must not be copied in part either.
    EXPECT_TRUE(o.untouched()) << c.reply;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, ModbusRead,
                         ::testing::ValuesIn(rows_where(kRows,
                                                        [](const Row& r) { return !r.result; })),
                         command_row_name<Out>);

class ModbusFlow : public ClientTest<> {
 protected:
  void SetUp() override {
    start(KA_DUAL_THREAD_MODE, 300);
    modbus_timeout(fc_, h_, 300);
  }
  void answer(const char* command, const std::string& reply, Millis delay = Millis(0)) {
    fc_.set_rule(command, Rule{{Action::reply(reply, delay)}, 1});
  }
  // Returns the data member of the last request as compact JSON, so it can be compared with a list
  // written without spaces. The member belongs to root, so it is printed before root is deleted,
  // and the printed text is a separate allocation with its own release.
  std::string data_sent() const {
    cJSON* root = cJSON_Parse(fc_.journal().back().raw.c_str());
    char* t = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(root, "data"));
    std::string s = t ? t : "";
    cJSON_free(t);
    cJSON_Delete(root);
    return s;
  }
};

// Coils are packed eight to a value and rounded up: 8 need 1, 9 and 10 need 2, and 2000 need 250.
// A register takes two values, so 3 need 6 and 125 need 250. Both upper limits therefore meet at
// 250 values.
TEST_F(ModbusFlow, CoilsTravelEightToAValueAndRegistersAsTwo) {
  struct Case {
    int num;
    bool coils;
    int values;
  };
  for (const Case& c : {Case{10, true, 2}, Case{8, true, 1}, Case{3, true, 1}, Case{9, true, 2},
                        Case{2000, true, 250}, Case{3, false, 6}, Case{125, false, 250}}) {
    SCOPED_TRACE(testing::Message() << c.num << (c.coils ? " coils" : " registers"));
    // The reply holds exactly the expected count, which is copied and nothing beyond.
    std::string list = "[";
    // For two values this builds "[1,2]", the text that data_sent() returns for the matching
    // write.
    for (int i = 0; i < c.values; ++i) list += (i ? "," : "") + std::to_string(i + 1);
    list += "]";
    const char* name = c.coils ? "read_multiple_coils" : "read_multiple_input_registers";
    answer(name, std::string(R"({"state":")") + name + R"(","data":)" + list + "}");
    Out o;
    const int rc = c.coils ? ka_read_multiple_coils(h_, with_num(c.num), o.data)
                           : ka_read_multiple_input_registers(h_, with_num(c.num), o.data);
    ASSERT_EQ(rc, 0);
    // The values count up from 1, so the last one equals the count, and a shifted or shortened
    // copy would show.
    EXPECT_EQ(o.data[c.values - 1], c.values);
    EXPECT_EQ(o.data[c.values], int(0xABABABAB));
    // The writer sends the same count of the caller's values.
    int in[KA_MAX_MODBUS_DATA];
    // Entries past c.values stay uninitialised, and the comparison below shows that the request
    // ends before them.
    for (int i = 0; i < c.values; ++i) in[i] = i + 1;
    const char* wname = c.coils ? "write_coils" : "write_registers";
    answer(wname, std::string(R"({"command":")") + wname + R"(","write_state":true})");
    ASSERT_EQ(c.coils ? ka_write_coils(h_, with_num(c.num), in)
                      : ka_write_registers(h_, with_num(c.num), in),
              0);
    EXPECT_EQ(data_sent(), list);
  }
}

TEST_F(ModbusFlow, CountsBeyondTheCallersArrayAndMissingDataSendNothing) {
  Out o;
  int in[KA_MAX_MODBUS_DATA] = {};
  // 2001 coils would need 251 values, one more than the limit. INT32_MAX checks that rounding up
  // to whole bytes does not overflow into a small count that passes.
  for (int num : {0, -1, 2001, INT32_MAX}) {
    EXPECT_EQ(ka_read_multiple_coils(h_, with_num(num), o.data), -1) << num;
    EXPECT_EQ(ka_write_coils(h_, with_num(num), in), -1) << num;
  }
  // 126 registers would need 252 values. INT32_MAX / 2 + 1 is 1073741824, and twice that no longer
  // fits an int, so the limit has to hold before the count is doubled.
  for (int num : {0, 126, INT32_MAX / 2 + 1}) {
    EXPECT_EQ(ka_read_multiple_holding_registers(h_, with_num(num), o.data), -1) << num;
    EXPECT_EQ(ka_write_registers(h_, with_num(num), in), -1) << num;
  }
  // Missing input, a null address text and unusable time-outs are refused with -1 like the counts,
  // before a request is formed.
  EXPECT_EQ(ka_write_coils(h_, kP, nullptr), -1);
  EXPECT_EQ(ka_write_registers(h_, kP, nullptr), -1);
  EXPECT_EQ(ka_set_modbustcp_mode(h_, nullptr, 502, 100), -1);
  EXPECT_EQ(ka_set_modbus_mode(h_, 1, 9600, -1), -1);
  EXPECT_EQ(ka_set_modbus_mode(h_, 1, 9600, INT32_MAX), -1);  // x 100 ms beyond int
  EXPECT_EQ(ka_set_modbustcp_mode(h_, "10.0.0.1", 502, -5), -1);
  EXPECT_TRUE(o.untouched());
  expect_nothing_sent(fc_, h_);
}

TEST_F(ModbusFlow, TheRtuTimeoutCountsInTenthsAndHoldsForLaterTransfers) {
  // Timeout 5: the reply after 380 ms is still taken (the 300 ms in force would miss it).
  answer("set_modbus_mode", R"({"command":"set_modbus_mode","set_state":true})", Millis(380));
  // The new time-out of 5 * 100 = 500 ms already covers the wait for this command's own reply, not
  // just later transfers.
  ASSERT_EQ(ka_set_modbus_mode(h_, 1, 9600, 5), 0);
  // A later transfer without reply waits the same 500 ms.
  fc_.set_rule("read_coils", Rule{{}, 1});
  int v = 0;
  const double waited = elapsed_ms([&] { EXPECT_EQ(ka_read_coils(h_, with_num(1), &v), -2); });
  // The limit sits 20 ms below the nominal 500 to allow for timer granularity, yet well above the
  // 300 ms set in SetUp.
  EXPECT_GE(waited, 480.0);
  // The TCP mode's time-out is in milliseconds, and the last opened mode wins.
  answer("set_modbustcp_mode", R"({"command":"set_modbustcp_mode","set_state":true})");
  ASSERT_EQ(ka_set_modbustcp_mode(h_, "10.0.0.1", 502, 40), 0);
  // A rule with no actions leaves the request unanswered, which the reader reports as -2 once its
  // wait is over.
  fc_.set_rule("read_coils", Rule{{}, 1});
  const double short_wait = elapsed_ms([&] { EXPECT_EQ(ka_read_coils(h_, with_num(1), &v), -2); });
  EXPECT_GE(short_wait, 38.0);
  // Together with the lower bound this shows that 40 ms replaced the 500 ms of the serial mode;
  // the two modes do not keep separate values.
  EXPECT_LT(short_wait, waited);
}

class ModbusGen4 : public ClientTest<> {
 protected:
  // Does not call modbus_timeout() as the other fixtures do: it opens a TCP mode, which generation
  // 4 refuses, so its assertion would fail.
  void SetUp() override {
    fc_.set_profile(Profile::gen4());
    start(KA_DUAL_THREAD_MODE, 300);
  }
};

TEST_F(ModbusGen4, EveryFunctionIsRefusedWithNothingSent) {
  // Runs over the table itself, so a row added there is covered here too. The refusal has its own
  // code, -4, distinct from -1 for bad arguments and -3 for a malformed reply.
  for (const Row& r : kRows) {
    Out o;
    EXPECT_EQ(r.call(h_, o), -4) << r.name;
    EXPECT_TRUE(o.untouched()) << r.name;
  }
  expect_nothing_sent(fc_, h_);
}

// The shared paths: the guard on every row; no reply and a stale reply once for the Modbus
// time-out class (a reader in each thread mode, a writer) and the mode opener.
class ModbusGuard : public GuardTest {};

TEST_F(ModbusGuard, AnUnknownHandleSendsNothingInEveryRow) {
  expect_unknown_handle_sends_nothing<Out>(kRows, fc_, h_);
}

class ModbusShared : public SharedRowTest<kRows> {
 protected:
  void SetUp() override {
    SharedRowTest::SetUp();
    // A short time-out, since shared cases without a reply have to wait it out. It is set after
    // the base SetUp, which provides the handle.
    modbus_timeout(fc_, h_, 60);
  }
};

// Each name must match a row of kRows. close_modbus_mode is listed because it waits by the Modbus
// time-out too, although it transfers no data.
const SharedCase kSharedCases[] = {
    {"read_multiple_coils", KA_DUAL_THREAD_MODE},
    {"read_holding_registers", KA_SINGLE_THREAD_MODE},
    {"write_registers", KA_DUAL_THREAD_MODE},
    {"close_modbus_mode", KA_SINGLE_THREAD_MODE},
};
KT_SHARED_PATH_TESTS(ModbusShared, kSharedCases);

// The time-out class of the table: unanswered, each waits the process-wide Modbus time-out
// the last opened mode set, not the reply time-out.
TEST_P(ModbusShared, NoReplyWaitsTheModbusTimeOutNotTheReplyTimeOut) {
  // Overrides the 60 ms of SetUp with a value far enough from the 20 ms below to tell the two
  // time-outs apart.
  modbus_timeout(fc_, h_, 250);
  // If the call used the reply time-out, it would return after about 20 ms and miss the lower
  // bound of 245.
  ka_set_timeout(20);
  fc_.set_rule(request_command(row().request), Rule{{}, 1});
  Out o;
  const double ms = elapsed_ms([&] { EXPECT_EQ(row().call(h_, o), -2); });
  EXPECT_GE(ms, 245);
  // The upper bound is loose, so that a busy machine does not fail the test; the lower bound is
  // what separates the two time-outs.
  EXPECT_LT(ms, 250 + 2000);
  EXPECT_TRUE(o.untouched());
}

}  // namespace
