// Installation pose and software versions against the simulated controller: requests and
// replies transcribed from the protocol, the re-read of the setter, the version lists'
// slots and dof, and the tool version's generation split.
#include <cstring>
#include <string>

#include "support.h"

using namespace kt;

namespace {

// Runs the pose and version functions against a simulated controller and compares requests, return
// codes, caller buffers and the handle's record. The kRows table feeds the generic suites, while
// the Installation fixtures script single replies for cases a row cannot express. Outputs is
// wrapped in Sentinel, which fills it with a known byte pattern, so untouched() or a comparison
// with a fresh Out shows which slots a call wrote. Several tests also depend on the record
// starting with a dof of 6 and changing only after a valid reply.
struct Outputs {
  float x, y, z;
  int tool;
  // The four bytes past the capacity catch a write beyond the end of the text.
  char tool_text[KA_TOOL_VERSION_TEXT + 4];
  // Two slots more than the function may fill, here and in text, so an overrun lands in memory the
  // tests can inspect.
  int version[KA_VERSION_JOINTS + 2];
  char text[KA_VERSION_JOINTS + 2][KA_VERSION_TEXT];
};
using Out = Sentinel<Outputs>;

using Row = CommandRow<Out>;

// The pose tests below call kRows[0] directly, so get_install_pose has to stay the first row. Rows
// without designators rely on the member order of CommandRow: name, call, request, reply, result,
// members, check.
const Row kRows[] = {
    {.name = "get_install_pose",
     .call = [](ka_robot_handle_t* h, Out& o) { return ka_get_install_pose(h, &o.x, &o.y, &o.z); },
     .request = R"({"command":"get_install_pose"})",
     .reply = R"({"state":"install_pose","pose":[0,90,-45]})",
     .members = {"pose"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.x, 0.0f);
           EXPECT_EQ(o.y, 90.0f);
           EXPECT_EQ(o.z, -45.0f);
         },
     .nested = true},
    {.name = "set_install_pose",
     .call = [](ka_robot_handle_t* h, Out&) { return ka_set_install_pose(h, 0.0f, 90.7f, -45.2f); },
     .request = R"({"command":"set_install_pose","pose":[0,90,-45]})",
     .reply = R"({"command":"set_install_pose","set_state":true})",
     .result = "set_state",
     .readback = "get_install_pose",
     .long_wait = true},
    {"get_joint_software_version",
     [](ka_robot_handle_t* h, Out& o) {
       return ka_get_joint_software_version(h, o.version, o.text);
     },
     R"({"command":"get_joint_software_version"})",
     R"({"state":"joint_software_version","version":[11,12,13,14,15,16]})",
     nullptr,
     {"version"},
     [](const Out& o) {
       // Six numbers land in slots 0 to 5, so slot 0 holds 11 and slot 5 holds 16.
       for (int i = 0; i < 6; ++i) EXPECT_EQ(o.version[i], 11 + i);
     }},
    {.name = "get_tool_software_version",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_tool_software_version(h, &o.tool, o.tool_text); },
     .request = R"({"command":"get_tool_software_version"})",
     .reply = R"({"state":"tool_software_version","version":310})",
     .members = {"version"},
     .check = [](const Out& o) { EXPECT_EQ(o.tool, 310); },
     .on_other_generation = -3},
    // Generation 4 gives the tool version as a text.
    {.name = "get_tool_software_version_gen4",
     .call = [](ka_robot_handle_t* h,
                Out& o) { return ka_get_tool_software_version(h, &o.tool, o.tool_text); },
     .request = R"({"command":"get_tool_software_version"})",
     .reply = R"({"state":"tool_software_version","version":"t-1.2.3"})",
     .members = {"version"},
     .check = [](const Out& o) { EXPECT_STREQ(o.tool_text, "t-1.2.3"); },
     .generation = 4,
     .on_other_generation = -3},
};

class InstallationRow : public RowTest<Row> {};
KT_ROW_TESTS(InstallationRow, kRows);

class InstallationNested : public RowTest<Row> {};
KT_NESTED_ROW_TESTS(InstallationNested, kRows);

// Both tool version rows send the same command and expect -3 on the generation they were not
// written for.
class InstallationOtherGeneration : public OtherGenerationRowTest<Row> {};
KT_OTHER_GENERATION_TESTS(InstallationOtherGeneration, kRows);

KT_REPLY_TIME_OUT_TEST(InstallationTimeOuts, kRows);

class Installation : public ClientTest<> {
 protected:
  void SetUp() override { start(KA_DUAL_THREAD_MODE, 300); }
  // The tests install a rule before each call that is meant to reach the controller, even when the
  // reply is the same as before.
  void answer(const char* command, const std::string& reply) {
    fc_.set_rule(command, Rule{{Action::reply(reply)}, 1});
  }
  // Looks the record up at each call, so it shows the value after the latest reply.
  int dof() const { return ka_get_ka_handle_by_robot_handle(h_)->dof; }
};

// Truncation goes toward zero: 90.7 is sent as 90 and -45.2 as -45, where rounding down would give
// -46. The scripted re-read of 1, 91 and -44 differs from both the arguments and the sent values,
// so the record can match only if it was filled from the reply.
TEST_F(Installation, TheSetterTruncatesAndTheRecordHoldsTheAnglesReadBack) {
  answer("set_install_pose", R"({"command":"set_install_pose","set_state":true})");
  // The controller reports its own values: the record takes those, not the ones sent.
  answer("get_install_pose", R"({"state":"install_pose","arm_state":{"pose":[1,91,-44]}})");
  ASSERT_EQ(ka_set_install_pose(h_, 0.0f, 90.7f, -45.2f), 0);
  // The order matters as well as the set: a read before the write would return the old pose.
  EXPECT_EQ(commands(fc_), (std::vector<std::string>{"set_install_pose", "get_install_pose"}));
  EXPECT_EQ(fc_.journal()[0].raw, R"({"command":"set_install_pose","pose":[0,90,-45]})");
  const ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  EXPECT_EQ(rec->install_angle[0], 1.0f);
  EXPECT_EQ(rec->install_angle[1], 91.0f);
  EXPECT_EQ(rec->install_angle[2], -44.0f);
  // A failing re-read is the setter's result.
  answer("set_install_pose", R"({"command":"set_install_pose","set_state":true})");
  answer("get_install_pose", R"({"state":"install_pose","pose":[1,2]})");
  // The controller has already acknowledged the new pose here, so a -3 from the setter does not
  // mean that the old pose is still in force.
  EXPECT_EQ(ka_set_install_pose(h_, 1, 2, 3), -3);
}

TEST_F(Installation, TheReaderKeepsTheAnglesInTheRecord) {
  answer("get_install_pose", R"({"state":"install_pose","pose":[0,90,-45]})");
  Out o;
  // Uses the table's own call, which passes the three output floats of o.
  ASSERT_EQ(kRows[0].call(h_, o), 0);
  const ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  EXPECT_EQ(rec->install_angle[0], 0.0f);
  EXPECT_EQ(rec->install_angle[1], 90.0f);
  EXPECT_EQ(rec->install_angle[2], -45.0f);
}

TEST_F(Installation, TheSetterAnsweredFalseIsOneWithoutReRead) {
  const char* good = R"({"command":"set_install_pose","set_state":true})";
  answer("set_install_pose", edit(good, "set_state", "false"));
  EXPECT_EQ(ka_set_install_pose(h_, 1, 2, 3), 1);
  // A refusal leaves nothing new to read, so get_install_pose must not appear in the journal.
  EXPECT_EQ(commands(fc_), std::vector<std::string>{"set_install_pose"});
  // A set_state that is absent or not a boolean is a malformed reply and gives -3, unlike an
  // explicit false, which gives 1.
  for (const char* how : {"delete", "number"}) {
    answer("set_install_pose", edit(good, "set_state", how));
    EXPECT_EQ(ka_set_install_pose(h_, 1, 2, 3), -3) << how;
  }
  // Angles that cannot go on the wire send nothing.
  fc_.clear_journal();
  // NaN has no integer value, so it has to be caught before the conversion to the integers of the
  // request.
  EXPECT_EQ(ka_set_install_pose(h_, 1, std::numeric_limits<float>::quiet_NaN(), 3), -1);
  // 3e9 is above the largest 32-bit int, 2147483647, and converting it would be undefined
  // behaviour in C++.
  EXPECT_EQ(ka_set_install_pose(h_, 3e9f, 0, 0), -1);
  expect_nothing_sent(fc_, h_);
}

// The pose must be an array of exactly three elements. Two, four, a text holding three numbers and
// a missing member are all rejected before the outputs or the record change.
TEST_F(Installation, AnInstallPoseOfAnotherShapeIsMinusThreeAndLeavesTheRecord) {
  const ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h_);
  const float before = rec->install_angle[0];
  for (const char* bad :
       {R"({"state":"install_pose","pose":[1,2]})", R"({"state":"install_pose","pose":[1,2,3,4]})",
        R"({"state":"install_pose","pose":"1,2,3"})", R"({"state":"install_pose"})"}) {
    answer("get_install_pose", bad);
    Out o;
    EXPECT_EQ(kRows[0].call(h_, o), -3) << bad;
    EXPECT_TRUE(o.untouched()) << bad;
  }
  EXPECT_EQ(rec->install_angle[0], before);
}

TEST_F(Installation, SevenTextsSetTheDofAndFillSevenSlotsCutToNineCharacters) {
  answer(
      "get_joint_software_version",
      R"({"state":"joint_software_version","version":["V1.0","V1.1","V1.2","V1.3","V1.4","V1.5","V2.0-long-name"]})");
  Out o;
  ASSERT_EQ(ka_get_joint_software_version(h_, o.version, o.text), 0);
  // The record starts with six joints, so 7 can only come from the length of the list.
  EXPECT_EQ(dof(), 7);
  EXPECT_STREQ(o.text[0], "V1.0");
  EXPECT_STREQ(o.text[5], "V1.5");
  // The reply holds "V2.0-long-name"; nine characters are kept and the terminator takes the tenth
  // byte of the slot.
  EXPECT_STREQ(o.text[6], "V2.0-long");
  const Out fresh;
  // Slot 7 lies just past the seven elements and must still hold the fill pattern.
  EXPECT_EQ(std::memcmp(o.text[7], fresh.text[7], KA_VERSION_TEXT), 0);
  EXPECT_EQ(std::memcmp(o.version, fresh.version, sizeof o.version), 0);  // no numbers
}

// Element i goes to version[i] if it is a number and to text[i] if it is a text, and slot i of the
// other array is left alone. Fractions are dropped, so 103.9 is stored as 103. The list is found
// inside arm_state too.
TEST_F(Installation, NumbersAndTextsMixByIndex) {
  answer(
      "get_joint_software_version",
      R"({"state":"joint_software_version","arm_state":{"version":[101,"B2",103.9,"D4",-5,6]}})");
  Out o;
  ASSERT_EQ(ka_get_joint_software_version(h_, o.version, o.text), 0);
  EXPECT_EQ(dof(), 6);
  EXPECT_EQ(o.version[0], 101);
  EXPECT_STREQ(o.text[1], "B2");
  EXPECT_EQ(o.version[2], 103);
  EXPECT_EQ(o.version[4], -5);
  EXPECT_EQ(o.version[5], 6);
  const Out fresh;
  // Element 1 was the text "B2", so its number slot keeps the fill pattern; a caller has to preset
  // the arrays to tell the two kinds apart.
  EXPECT_EQ(std::memcmp(&o.version[1], &fresh.version[1], sizeof(int)), 0);
  EXPECT_EQ(std::memcmp(o.text[0], fresh.text[0], KA_VERSION_TEXT), 0);
  // Either array may be left out.
  answer("get_joint_software_version",
         R"({"state":"joint_software_version","version":[1,"B",3,4,5,6]})");
  EXPECT_EQ(ka_get_joint_software_version(h_, nullptr, nullptr), 0);
}

TEST_F(Installation, AnEmptyListWritesNothingAndALongOneStopsAtTheCapacity) {
  // The later checks that the dof is kept mean something only if it is known to be 6 here.
  ASSERT_EQ(dof(), 6);
  answer("get_joint_software_version", R"({"state":"joint_software_version","version":[]})");
  Out o;
  ASSERT_EQ(ka_get_joint_software_version(h_, o.version, o.text), 0);
  // An empty list is a success, not an error, so a return of 0 alone does not tell the caller that
  // a slot was filled.
  EXPECT_TRUE(o.untouched());
  EXPECT_EQ(dof(), 6);
  // Twelve elements: ten slots, the dof kept.
  answer("get_joint_software_version",
         R"({"state":"joint_software_version","version":[1,2,3,4,5,6,7,8,9,10,11,12]})");
  // Reuses o, which the empty list left untouched, so its guard slots still hold the fill pattern
  // for the comparison below.
  ASSERT_EQ(ka_get_joint_software_version(h_, o.version, o.text), 0);
  EXPECT_EQ(dof(), 6);
  for (int i = 0; i < KA_VERSION_JOINTS; ++i) EXPECT_EQ(o.version[i], i + 1);
  const Out fresh;
  // Elements 11 and 12 of the reply would fall into these two slots if the copy did not stop at
  // KA_VERSION_JOINTS.
  EXPECT_EQ(std::memcmp(&o.version[KA_VERSION_JOINTS], &fresh.version[KA_VERSION_JOINTS],
                        2 * sizeof(int)),
            0);
  // Exactly ten sets the dof.
  answer("get_joint_software_version",
         R"({"state":"joint_software_version","version":[1,2,3,4,5,6,7,8,9,10]})");
  ASSERT_EQ(ka_get_joint_software_version(h_, o.version, o.text), 0);
  // Ten is the longest list that still counts as a joint count; the twelve elements above filled
  // the slots but left the dof at 6.
  EXPECT_EQ(dof(), 10);
}

// The whole list is checked before anything is stored. The row with true at index 2 has seven
// elements, so a dof set ahead of the check would show as 7, and an early copy would leave 1 and 2
// in the slots. 3e12 is a number but does not fit an int.
TEST_F(Installation, AVersionListOfAnotherShapeIsMinusThreeWithNothingWritten) {
  for (const char* bad : {R"({"state":"joint_software_version"})",
                          R"({"state":"joint_software_version","version":"V1"})",
                          R"({"state":"joint_software_version","version":[1,2,true,4,5,6,7]})",
                          R"({"state":"joint_software_version","version":["a",null,"c"]})",
                          R"({"state":"joint_software_version","version":[1,2,3e12]})"}) {
    answer("get_joint_software_version", bad);
    Out o;
    EXPECT_EQ(ka_get_joint_software_version(h_, o.version, o.text), -3) << bad;
    EXPECT_TRUE(o.untouched()) << bad;
    EXPECT_EQ(dof(), 6) << bad;
  }
}

// The fixture's default profile is generation 3, where a text and a missing member both give -3
// and neither the number nor the text is written.
TEST_F(Installation, TheToolVersionIsANumberOnGenerationThree) {
  answer("get_tool_software_version", R"({"state":"tool_software_version","version":"T1.2"})");
  Out o;
  EXPECT_EQ(ka_get_tool_software_version(h_, &o.tool, o.tool_text), -3);
  EXPECT_TRUE(o.untouched());
  answer("get_tool_software_version", R"({"state":"tool_software_version"})");
  EXPECT_EQ(ka_get_tool_software_version(h_, &o.tool, o.tool_text), -3);
  EXPECT_TRUE(o.untouched());
}

class InstallationGen4 : public Installation {
 protected:
  // Replaces the base SetUp instead of calling it, because that would start with the default
  // profile. The profile has to be in place before start(), since the generation comes from the
  // controller's version reply.
  void SetUp() override {
    fc_.set_profile(Profile::gen4());
    start(KA_DUAL_THREAD_MODE, 300);
  }
};

TEST_F(InstallationGen4, TheToolVersionIsATextCutToItsCapacity) {
  answer("get_tool_software_version", R"({"state":"tool_software_version","version":"T4.0.1"})");
  Out o;
  ASSERT_EQ(ka_get_tool_software_version(h_, &o.tool, o.tool_text), 0);
  EXPECT_STREQ(o.tool_text, "T4.0.1");
  const Out fresh;
  // The text form leaves the number output alone, so a generation 4 caller must not read it.
  EXPECT_EQ(std::memcmp(&o.tool, &fresh.tool, sizeof o.tool), 0);
  answer("get_tool_software_version",
         R"({"state":"tool_software_version","version":"0123456789abcdefghijKLMN"})");
  ASSERT_EQ(ka_get_tool_software_version(h_, &o.tool, o.tool_text), 0);
  // The reply has 24 characters, of which 19 are kept, followed by the terminator.
  EXPECT_STREQ(o.tool_text, "0123456789abcdefghi");
  // The first guard byte still has the fill value, so the terminator was written inside the
  // capacity.
  EXPECT_EQ(static_cast<unsigned char>(o.tool_text[KA_TOOL_VERSION_TEXT]), 0xAB);
  // An integer is the other kind here.
  Out p;
  answer("get_tool_software_version", R"({"state":"tool_software_version","version":40})");
  // p is a new Out because o already holds the texts of the earlier calls and could no longer pass
  // untouched().
  EXPECT_EQ(ka_get_tool_software_version(h_, &p.tool, p.tool_text), -3);
  EXPECT_TRUE(p.untouched());
}

// The shared paths: the guard on every row; no reply and a stale reply for the long
// time-out class (the setter) and the written-out readers.
class InstallationGuard : public GuardTest {};

TEST_F(InstallationGuard, AnUnknownHandleSendsNothingInEveryRow) {
  expect_unknown_handle_sends_nothing<Out>(kRows, fc_, h_);
}

class InstallationShared : public SharedRowTest<kRows> {};

// The names must match rows of kRows.
const SharedCase kSharedCases[] = {
    {"set_install_pose", KA_DUAL_THREAD_MODE},
    {"get_joint_software_version", KA_DUAL_THREAD_MODE},
    {"get_tool_software_version", KA_SINGLE_THREAD_MODE},
};
KT_SHARED_PATH_TESTS(InstallationShared, kSharedCases);

}  // namespace
