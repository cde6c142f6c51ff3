// Start-up, thread modes, the arm table, handle creation and its synchronisation.
#include <atomic>
#include <cmath>
#include <cstring>
#include <future>

#include "support.h"

using namespace kt;

namespace {

// A refused mode must leave the library unstarted, or the valid start that follows would fail.
// Once started, a further start is refused whatever mode it asks for, until ka_destory.
TEST(ArmInit, RefusesUnknownModesAndASecondStart) {
  EXPECT_EQ(ka_init(3), -1);
  EXPECT_EQ(ka_init(-1), -1);
  ASSERT_EQ(ka_init(KA_DUAL_THREAD_MODE), 0);
  EXPECT_EQ(ka_init(KA_DUAL_THREAD_MODE), -1);
  EXPECT_EQ(ka_init(KA_SINGLE_THREAD_MODE), -1);
  EXPECT_EQ(ka_destory(), 0);
  // Restartable, in any mode; destroying twice is harmless.
  ASSERT_EQ(ka_init(KA_SINGLE_THREAD_MODE), 0);
  EXPECT_EQ(ka_destory(), 0);
  EXPECT_EQ(ka_destory(), 0);
  EXPECT_STREQ(ka_api_version(), "1.1.0");
}

// There is deliberately no Library object here. The accepted count shows that create gives up
// before it dials, not after.
TEST(ArmInit, CreateBeforeInitGivesNull) {
  FakeController fc;
  EXPECT_EQ(create(fc), nullptr);
  EXPECT_EQ(fc.connections_accepted(), 0);
}

// The parameter is the ka_init thread mode, so creation has to give the same record whichever
// thread reads the replies.
class ArmCreateInMode : public ::testing::TestWithParam<int> {};

TEST_P(ArmCreateInMode, SynchronisesTheTenQueriesInOrderAndFillsTheRecord) {
  Library lib(GetParam());
  Profile p;
  p.product_version = "QuellC-SXP-01";
  // The record holds scaled values: a payload of 1500 becomes 1.5, and a centre of mass of -1000
  // becomes -0.001.
  p.tool_payload = 1500;
  p.tool_com = {0, -1000, 20000};  // a centre of mass on the negative side is a valid tool
  p.install_pose = {0, 90, -45};
  FakeController fc(p);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id, 1);
  EXPECT_EQ(commands(fc), sync_queries());
  // Each query is the bare command with no other member, so an extra parameter in a request fails
  // here.
  for (const auto& e : fc.journal()) EXPECT_EQ(e.raw, "{\"command\":\"" + e.command + "\"}");

  ka_handle_t* rec = ka_get_ka_handle_by_robot_handle(h);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->model, KA_MODEL_QUELLC);
  EXPECT_EQ(rec->dof, 6);
  EXPECT_EQ(rec->force_type, KA_FORCE_SIXP);
  EXPECT_EQ(rec->generation, 3);
  EXPECT_EQ(rec->push_port, p.push_port);
  EXPECT_STREQ(rec->tool_frame.name, "Arm_Tip");
  EXPECT_FLOAT_EQ(rec->tool_frame.payload, 1.5f);
  EXPECT_FLOAT_EQ(rec->tool_frame.y, -0.001f);
  EXPECT_FLOAT_EQ(rec->tool_frame.pose.position[2], 0.1f);
  EXPECT_STREQ(rec->work_frame.name, "World");
  EXPECT_FLOAT_EQ(rec->install_angle[1], 90.0f);
  EXPECT_FLOAT_EQ(rec->install_angle[2], -45.0f);
  EXPECT_FLOAT_EQ(rec->joint_max_pos[0], 178.0f);
  EXPECT_FLOAT_EQ(rec->joint_min_pos[1], -130.0f);
  EXPECT_FLOAT_EQ(rec->joint_max_speed[0], 180.0f);  // 30000 x 6 / 1000
  EXPECT_FLOAT_EQ(rec->joint_max_acc[0], 600.0f);
  EXPECT_FLOAT_EQ(rec->dh.d[0], 0.2405f);
  EXPECT_FLOAT_EQ(rec->dh.alpha[1], 90.0f);
  EXPECT_FLOAT_EQ(rec->dh.a[2], 0.256f);
  EXPECT_FLOAT_EQ(rec->dh.offset[2], 90.0f);
  // Beyond the dof the record keeps what the scratch record held: zeros.
  EXPECT_EQ(rec->joint_max_pos[6], 0.0f);
  EXPECT_EQ(rec->dh.d[6], 0.0f);
  int dof = 0;
  EXPECT_EQ(ka_get_arm_dof(h, &dof), 0);
  EXPECT_EQ(dof, 6);
  // The model was loaded into the algorithm library: QuellC is the library's type 10.
  EXPECT_EQ(libalgo_get_robot_type(), 10);
  EXPECT_EQ(ka_delete_robot_arm(h), 0);
}

INSTANTIATE_TEST_SUITE_P(AllModes, ArmCreateInMode,
                         ::testing::Values(KA_SINGLE_THREAD_MODE, KA_DUAL_THREAD_MODE,
                                           KA_TRIPLE_THREAD_MODE));

// Ids are slot numbers counted from 1, so deleting h[2] frees id 3 and the next create has to
// receive exactly that id while the other arms keep theirs.
TEST(ArmTable, SixthArmIsRefusedAndAFreedSlotIsReused) {
  Library lib;
  FakeController fc;
  ka_robot_handle_t* h[KA_MAX_ARMS];
  for (int i = 0; i < KA_MAX_ARMS; ++i) {
    h[i] = create(fc);
    ASSERT_NE(h[i], nullptr);
    EXPECT_EQ(h[i]->id, i + 1);
  }
  // Clearing first ties the message checked below to the refused create.
  LogCapture::get().clear();
  EXPECT_EQ(create(fc), nullptr);
  EXPECT_TRUE(LogCapture::get().contains("[ka_create_robot_arm] robot num is max"));
  EXPECT_EQ(ka_delete_robot_arm(h[2]), 0);
  ka_robot_handle_t* again = create(fc);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->id, 3);
  float q[KA_MAX_DOF];
  EXPECT_EQ(ka_get_joint_degree(again, q), 0);
  // The last arm still answers, so freeing a slot in the middle does not move or drop the ones
  // behind it.
  EXPECT_EQ(ka_get_joint_degree(h[4], q), 0);
}

TEST(ArmTable, DeletingAnUnknownHandleFails) {
  Library lib;
  ka_robot_handle_t bogus{1};
  LogCapture::get().clear();
  EXPECT_EQ(ka_delete_robot_arm(&bogus), -1);
  EXPECT_TRUE(LogCapture::get().contains("not find handle\n"));
  EXPECT_EQ(ka_delete_robot_arm(nullptr), -1);
}

// A handle that is not null does not mean a connected arm. After a failed connect the id is -1,
// commands fail with -1, and the handle still has to be deleted to give its slot back.
TEST(ArmTable, RefusedConnectionKeepsItsSlotAndSendsNothing) {
  Library lib;
  jx::sim::RefusingPort dead;
  ASSERT_NE(dead.port(), 0);
  ka_robot_handle_t* h = ka_create_robot_arm("127.0.0.1", dead.port());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id, -1);
  EXPECT_TRUE(LogCapture::get().contains("[ka_create_robot_arm] socket connect err!\n"));
  float q[KA_MAX_DOF] = {};
  EXPECT_EQ(ka_get_joint_degree(h, q), -1);
  int dof = 0;
  EXPECT_EQ(ka_get_arm_dof(h, &dof), -1);
  EXPECT_EQ(ka_delete_robot_arm(h), 0);
}

TEST(ArmTable, MalformedAddressesDialNothing) {
  Library lib;
  for (const char* ip :
       {"", "1.2.3", "999.1.1.1", "localhost", "127.0.0.1 ", "127.000.000.001.5"}) {
    ka_robot_handle_t* h = ka_create_robot_arm(ip, 8080);
    // Either a null or a handle with id -1 is accepted for a malformed address. The delete
    // matters: there are six addresses and five slots, so kept handles would fill the table and
    // the null checks below would pass for the wrong reason.
    if (h) {
      EXPECT_EQ(h->id, -1) << ip;
      EXPECT_EQ(ka_delete_robot_arm(h), 0);
    }
  }
  EXPECT_EQ(ka_create_robot_arm("127.0.0.1234567890123", 8080),
            nullptr);  // longer than any address
  EXPECT_EQ(ka_create_robot_arm(nullptr, 8080), nullptr);
  EXPECT_EQ(ka_create_robot_arm("127.0.0.1", 0), nullptr);
  // These 21 characters cannot fit the 20 bytes that ka_socket_handle_t has between ip and port.
  EXPECT_EQ(ka_socket_handle_init("123456789012345678901", 1), nullptr);
  ka_socket_handle_t* s = ka_socket_handle_init("", 1);
  ASSERT_NE(s, nullptr);
  // An empty address passes the initialisation and is refused only when connecting, with its own
  // code -3.
  EXPECT_EQ(s->connect(s), -3);
  EXPECT_EQ(ka_socket_handle_destroy(s), 0);
}

TEST(ArmTable, UnreachableArmDelaysNobodyElse) {
  Library lib;
  jx::sim::HangingListener hang;
  if (!hang.ok()) GTEST_SKIP() << "the loopback accept queue could not be filled";
  FakeController fc;
  ka_robot_handle_t* good = create(fc);
  ASSERT_NE(good, nullptr);
  ASSERT_EQ(good->id, 1);
  // This create blocks until its connect deadline, so it runs on its own thread and brings back
  // both the handle and the time it took.
  auto pending = std::async(std::launch::async, [&] {
    const auto t0 = Clock::now();
    ka_robot_handle_t* h = ka_create_robot_arm("127.0.0.1", hang.port());
    return std::make_pair(h, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  });
  // The pause gives the other thread time to reach its connect; without it the loop could finish
  // before there is anything to wait behind.
  std::this_thread::sleep_for(Millis(100));
  // While the other create waits for its connect, this arm's commands go through.
  float q[KA_MAX_DOF];
  for (int i = 0; i < 20; ++i) {
    const double ms = elapsed_ms([&] { EXPECT_EQ(ka_get_joint_degree(good, q), 0); });
    EXPECT_LT(ms, 1500.0);  // far below the other arm's connect deadline
  }
  auto [h, ms] = pending.get();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id, -1);
  // The lower bound proves that the create really waited for the deadline, less 50 ms of timer
  // tolerance; the upper one leaves 2 s for a busy machine.
  EXPECT_GE(ms, KA_CONNECT_TIMEOUT_MS - 50);
  EXPECT_LT(ms, KA_CONNECT_TIMEOUT_MS + 2000);
  EXPECT_EQ(ka_delete_robot_arm(h), 0);
}

TEST(ArmCreate, FailedQueryStopsTheSynchronisationThereAndStillLoadsTheModel) {
  // The queries before the silent one must be answered within the time-out on a busy
  // machine too; each row costs one time-out.
  Library lib(KA_DUAL_THREAD_MODE, 250);
  const auto& q = sync_queries();
  // Row k silences query k, so k + 1 commands must have been sent: one for k = 0, and the whole
  // list for the last row.
  for (size_t k = 0; k < q.size(); ++k) {
    Profile p;
    p.product_version = "Nimbo-P";
    FakeController fc(p);
    fc.set_rule(q[k], Rule{});  // silence: the query times out
    // The type outlives each row, so it is reset here; otherwise the check below could pass on
    // what the previous row loaded.
    libalgo_set_robot_and_sensor_type(0, 0);
    ka_robot_handle_t* h = create(fc);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->id, -1) << q[k];
    const auto sent = commands(fc);
    EXPECT_EQ(sent, std::vector<std::string>(q.begin(), q.begin() + long(k) + 1)) << q[k];
    EXPECT_TRUE(LogCapture::get().contains("[ka_create_robot_arm] get robot info err!\n"));
    // In row 0 the first query already goes unanswered, so no reply has named a model yet.
    if (k > 0) {
      EXPECT_EQ(libalgo_get_robot_type(), KA_MODEL_NIMBO) << q[k];
    }
    // A half-synchronised arm occupies a slot too. Without this delete the table would be full
    // after five rows.
    EXPECT_EQ(ka_delete_robot_arm(h), 0);
  }
}

TEST(ArmHandle, DofBoundaries) {
  Library lib;
  FakeController fc;
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  // No call here yields -7, so finding it later shows that the output was left untouched.
  int dof = -7;
  // The accepted range is 1 to 10, both included. A value outside gives -2, which callers can tell
  // from the -1 of an unknown handle.
  EXPECT_EQ(ka_set_robot_dof(h, 0), -2);
  EXPECT_EQ(ka_set_robot_dof(h, 11), -2);
  EXPECT_EQ(ka_set_robot_dof(h, 1), 0);
  EXPECT_EQ(ka_get_arm_dof(h, &dof), 0);
  EXPECT_EQ(dof, 1);
  EXPECT_EQ(ka_set_robot_dof(h, 10), 0);
  EXPECT_EQ(ka_get_arm_dof(h, &dof), 0);
  EXPECT_EQ(dof, 10);
  // The id equals that of the live arm h, yet the handle is refused: a matching id alone does not
  // identify an arm.
  ka_robot_handle_t bogus{1};
  EXPECT_EQ(ka_set_robot_dof(&bogus, 5), -1);
  dof = -7;
  EXPECT_EQ(ka_get_arm_dof(&bogus, &dof), -1);
  EXPECT_EQ(dof, -7);
}

TEST(ArmHandle, ArmWithoutInformationHasDofZero) {
  Library lib(KA_DUAL_THREAD_MODE, 40);
  FakeController fc;
  fc.set_rule("get_arm_software_info", Rule{});
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id, -1);
  int dof = -7;
  EXPECT_EQ(ka_get_arm_dof(h, &dof), -1);
  EXPECT_EQ(dof, -7);
  ka_robot_info_t info;
  // The fill pattern makes the zero in arm_dof meaningful. Unlike ka_get_arm_dof, which leaves its
  // output alone on failure, this call writes the dof even when it returns -2.
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(ka_get_robot_info(h, &info), -2);
  EXPECT_EQ(info.arm_dof, 0);
}

// Callbacks write these on a library thread while the test polls them, hence the atomics. The 99
// is no result of the calls, so it would reveal a callback that never stored one.
std::atomic<int> g_events{0};
std::atomic<int> g_reentrant_rc{99};
std::atomic<int> g_reentrant_delete_rc{99};
// A plain pointer: it has to be set before reentrant_callback is installed, because that callback
// reads it on another thread.
ka_robot_handle_t* g_handle = nullptr;
void counting_callback(ka_event_data_t) {
  ++g_events;
}
// The count goes up last. The test waits on g_events alone, so both results must be stored before
// it changes.
void reentrant_callback(ka_event_data_t) {
  float q[KA_MAX_DOF];
  g_reentrant_rc = ka_get_joint_degree(g_handle, q);
  g_reentrant_delete_rc = ka_delete_robot_arm(g_handle);
  ++g_events;
}

TEST(ArmCallbacks, NullKeepsThePreviousOne) {
  Library lib;
  FakeController fc;
  g_handle = create(fc);
  ASSERT_NE(g_handle, nullptr);
  g_events = 0;
  ka_get_arm_event_call_back(&counting_callback);
  // Null does not unregister: the event pushed next still has to reach counting_callback.
  ka_get_arm_event_call_back(nullptr);
  fc.push("{\"state\":\"current_trajectory_state\",\"trajectory_state\":true,\"device\":0}\r\n");
  // Waits up to 1000 x 5 ms = 5 s, but ends at the first event.
  for (int i = 0; i < 1000 && g_events == 0; ++i) std::this_thread::sleep_for(Millis(5));
  EXPECT_EQ(g_events, 1);
  ka_realtime_arm_state_call_back(nullptr);
}

// A command issued on the receive thread would wait for a reply that this same thread has to read,
// so it must fail at once instead of blocking.
TEST(ArmCallbacks, CallingBackIntoTheLibraryFromItsThreadIsRefused) {
  Library lib;
  FakeController fc;
  g_handle = create(fc);
  ASSERT_NE(g_handle, nullptr);
  g_events = 0;
  ka_get_arm_event_call_back(&reentrant_callback);
  fc.push("{\"state\":\"program_run_finish\",\"finish_id\":3}\r\n");
  for (int i = 0; i < 1000 && g_events == 0; ++i) std::this_thread::sleep_for(Millis(5));
  EXPECT_EQ(g_events, 1);
  EXPECT_EQ(g_reentrant_rc, -1);
  EXPECT_EQ(g_reentrant_delete_rc, -1);
  // The receive thread is still serving.
  float q[KA_MAX_DOF];
  // This also shows that the refused delete left the arm in the table.
  EXPECT_EQ(ka_get_joint_degree(g_handle, q), 0);
  // Null would keep the old callback, so replacing it is the way to stop later events from using
  // g_handle.
  ka_get_arm_event_call_back(&counting_callback);
}

TEST(ArmResources, CreateAndDeleteLeaveNoDescriptorBehind) {
  Library lib;
  FakeController fc;
  // The simulator closes its end of a connection only once it has seen the client go, on
  // its own thread: every count is taken with no connection of the simulator left open.
  const auto simulator_settled = [&] {
    for (int i = 0; i < 1000 && fc.open_connections() > 0; ++i)
      std::this_thread::sleep_for(Millis(5));
    return fc.open_connections() == 0;
  };
  // Warm up once: the library's own descriptors (wake-up event) exist from the first use.
  ka_delete_robot_arm(create(fc));
  ASSERT_TRUE(simulator_settled());
  // The simulator runs in this process, so its descriptors are counted too.
  const int before = jx::sim::open_fd_count();
  for (int i = 0; i < 30; ++i) {
    ka_robot_handle_t* h = create(fc);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->id, 1);
    ASSERT_EQ(ka_delete_robot_arm(h), 0);
  }
  ASSERT_TRUE(simulator_settled());
  // A record the receive thread still held at the delete closes its socket when that thread
  // lets go of it: allow for that, with a deadline.
  int after = 0;
  for (int i = 0; i < 1000; ++i) {
    after = jx::sim::open_fd_count();
    if (after == before) break;
    std::this_thread::sleep_for(Millis(5));
  }
  EXPECT_EQ(after, before);
}

TEST(ArmResources, DestroyReleasesEveryArmAndTheTableStartsEmpty) {
  FakeController fc;
  ka_robot_handle_t* old = nullptr;
  {
    // The inner scope ends the first run with the arm still in the table; the test never deletes
    // old itself.
    Library lib;
    old = create(fc);
    ASSERT_NE(old, nullptr);
  }
  Library lib;
  float q[KA_MAX_DOF];
  // Must come before the next create, since a new handle may get the same address and old would
  // then match it.
  EXPECT_EQ(ka_get_joint_degree(old, q), -1);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->id, 1);
}

}  // namespace
