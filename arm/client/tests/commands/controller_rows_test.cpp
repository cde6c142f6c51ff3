// The single-exchange commands of the controller families as a table, each row transcribed
// from the protocol: the exact request, a good reply and what it fills, a false result (1),
// missing or mistyped members (-3, outputs untouched), and the generation gate. The shared
// paths (no reply, stale reply) run once for the variants these rows add: the long time-out
// of the lists, and the generation-4 gate in thread modes 1 and 0.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "ka_controller.h"
#include "ka_fieldbus.h"
#include "support.h"

using namespace kt;

extern "C" int controller_c_header_calls(ka_robot_handle_t* handle);

namespace {

struct Outputs {
  int i[KA_MODBUS_DATA_MAX];
  int i2;
  bool b;
  ka_program_run_state_t run;
  ka_flowchart_run_state_t flow;
  ka_program_trajectory_list_t plist;
  ka_trajectory_file_list_t flist;
  ka_waypoint_t wp;
  ka_waypoint_list_t wlist;
  ka_fence_config_t fence;
  ka_fence_config_t fences[KA_FENCES_MAX];
  char names[KA_FENCES_MAX][KA_FENCE_NAME_SIZE];
  ka_fence_enable_t en;
  ka_modbus_tcp_master_t m;
  ka_modbus_tcp_master_list_t mlist;
};
using Out = Sentinel<Outputs>;

using Call = std::function<int(ka_robot_handle_t*, Out&)>;

using Row = CommandRow<Out>;

std::string reply_of(const char* request, const std::string& members) {
  return "{\"state\":\"" + request_command(request) + "\"" + (members.empty() ? "" : ",") +
         members + "}";
}

// A set row: one boolean result member (a text there fails as well).
Row set_row(const char* name, Call call, int gen, const char* request, const char* key,
            bool gated = false) {
  Row r{name, std::move(call), request, reply_of(request, std::string("\"") + key + "\":true"),
        key};
  r.mistyped = {key};
  r.generation = gen;
  r.gated = gated;
  return r;
}

// The journaled request with a "time" member masked (it is the local time of the call).
std::string masked(const std::string& raw) {
  cJSON* root = cJSON_Parse(raw.c_str());
  if (!root) return raw;
  if (cJSON_GetObjectItemCaseSensitive(root, "time"))
    cJSON_ReplaceItemInObjectCaseSensitive(root, "time", cJSON_CreateString("T"));
  return print_and_delete(root);
}
Row time_masked(Row r) {
  r.sent = masked;
  return r;
}

ka_modbus_rtu_params_t rtu(int num) {
  return ka_modbus_rtu_params_t{5, 2, 1, num};
}
ka_modbus_rtu_write_t rtu_write(int num) {
  ka_modbus_rtu_write_t w{};
  w.address = 5;
  w.device = 2;
  w.type = 1;
  w.num = num;
  for (int i = 0; i < num; ++i) w.data[i] = 1 - i;
  return w;
}
ka_modbus_tcp_master_t master(const char* name, const char* ip, int port) {
  ka_modbus_tcp_master_t m{};
  std::memcpy(m.master_name, name,
              std::min(std::strlen(name), sizeof m.master_name));  // may fill all 20
  std::strncpy(m.ip, ip, sizeof m.ip - 1);
  m.port = port;
  return m;
}
ka_fence_config_t cube() {
  ka_fence_config_t f{};
  f.form = 1;
  std::strcpy(f.form_name, "cell");
  f.x_min_limit = -0.5f;
  f.x_max_limit = 0.5f;
  f.y_min_limit = -0.0019f;
  f.y_max_limit = 0.0019f;
  f.z_min_limit = -0.2f;
  f.z_max_limit = 0.5f;
  return f;
}
ka_fence_config_t plane() {
  ka_fence_config_t f{};
  f.form = 2;
  std::strcpy(f.form_name, "floor");
  f.x1 = 0.1f, f.y1 = 0.2f, f.z1 = 0.3f, f.x2 = -0.1f, f.y2 = 0, f.z2 = 0, f.x3 = 0, f.y3 = 1,
  f.z3 = 0;
  return f;
}
ka_fence_config_t sphere() {
  ka_fence_config_t f{};
  f.form = 3;
  std::strcpy(f.form_name, "ball");
  f.radius = 0.25f;
  f.x = 0.1f;
  f.y = -0.1f;
  f.z = 0.75f;
  return f;
}
ka_waypoint_t waypoint() {
  ka_waypoint_t p{};
  std::strcpy(p.point_name, "pick");
  const float q[7] = {12.3456f, -0.7f, 90.0f, 0.0f, 1.0f, -179.9991f, 55.0f};
  std::memcpy(p.joint, q, sizeof q);
  p.pose.position[0] = 0.25f;
  p.pose.position[1] = -0.1f;
  p.pose.position[2] = 0.3f;
  p.pose.euler[0] = 3.1415f;
  p.pose.euler[1] = 0.0f;
  p.pose.euler[2] = -1.5f;
  p.pose.quaternion[0] = 7.0f;  // never sent
  std::strcpy(p.work_frame, "World");
  std::strcpy(p.tool_frame, "Arm_Tip");
  std::strcpy(p.time, "not sent");
  return p;
}
ka_fence_enable_t enable() {
  return ka_fence_enable_t{true, 1, 2};
}
dh_params_t dh() {
  dh_params_t d{};
  d.d[0] = 0.2405f;
  d.alpha[0] = 90.0f;
  d.a[1] = 0.256f;
  d.offset[1] = -90.0f;
  for (int j = 6; j < 8; ++j) d.d[j] = 9.0f;  // beyond the dof: zeros on the wire
  return d;
}

const std::string kWaypointJson =
    "\"point_name\":\"pick_and_place_01\",\"joint\":[12345,-700,90000,0,1000,-179999],"
    "\"pose\":[250000,-100000,300000,3141,0,-1500],\"work_frame\":\"World_frame_x\","
    "\"tool_frame\":\"Arm_Tip_long_\",\"time\":\"2026-01-02 10:11:12 and more text here\"";

const Row kRows[] = {
    // ---- stored programs and trajectory files
    set_row(
        "plan_speed", [](auto* h, Out&) { return ka_set_plan_speed(h, 30); }, 3,
        "{\"command\":\"plan_speed\",\"speed\":30}", "plan_state"),
    set_row(
        "delete_program", [](auto* h, Out&) { return ka_delete_program_trajectory(h, 4); }, 3,
        "{\"command\":\"delete_program_trajectory\",\"id\":4}", "delete_state"),
    set_row(
        "update_program",
        [](auto* h, Out&) { return ka_update_program_trajectory(h, 4, 20, "weld"); }, 3,
        "{\"command\":\"update_program_trajectory\",\"id\":4,\"plan_speed\":20,"
        "\"project_name\":\"weld\"}",
        "update_state"),
    set_row(
        "update_program_no_name",
        [](auto* h, Out&) { return ka_update_program_trajectory(h, 4, 20, nullptr); }, 3,
        "{\"command\":\"update_program_trajectory\",\"id\":4,\"plan_speed\":20}", "update_state"),
    set_row(
        "set_default_program", [](auto* h, Out&) { return ka_set_default_run_program(h, 2); }, 3,
        "{\"command\":\"set_default_run_program\",\"id\":2}", "set_state"),
    {"get_default_program",
     [](auto* h, Out& o) { return ka_get_default_run_program(h, &o.i2); },
     "{\"command\":\"get_default_run_program\"}",
     "{\"state\":\"get_default_run_program\",\"id\":6}",
     nullptr,
     {"id"},
     [](const Out& o) { EXPECT_EQ(o.i2, 6); }},
    {.name = "program_run_state",
     .call = [](auto* h, Out& o) { return ka_get_program_run_state(h, &o.run); },
     .request = "{\"command\":\"get_program_run_state\"}",
     .reply = "{\"state\":\"get_program_run_state\",\"run_state\":1,\"id\":3,\"edit_id\":4,\"plan_"
              "num\":5,\"step_mode\":0,\"plan_speed\":50,\"loop_num\":[3,2],\"loop_cont\":[1,0]}",
     .members = {"run_state"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.run.run_state, 1);
           EXPECT_EQ(o.run.id, 3);
           EXPECT_EQ(o.run.edit_id, 4);
           EXPECT_EQ(o.run.plan_num, 5);
           EXPECT_EQ(o.run.plan_speed, 50);
           EXPECT_EQ(o.run.total_loop, 2);
           EXPECT_EQ(o.run.loop_num[1], 2);
           EXPECT_EQ(o.run.loop_cont[0], 1);
         },
     .mistyped = {"loop_num", "loop_cont", "id"},
     .gated = true},
    {.name = "flowchart_run_state",
     .call = [](auto* h, Out& o) { return ka_get_flowchart_program_run_state(h, &o.flow); },
     .request = "{\"command\":\"get_flowchart_program_run_state\"}",
     .reply = "{\"state\":\"get_flowchart_program_run_state\",\"run_state\":2,\"id\":8,\"name\":"
              "\"weld_program_name_longer_than_the_field\",\"plan_speed\":70,\"modal_id\":\"m1\"}",
     .members = {"run_state"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.flow.run_state, 2);
           EXPECT_EQ(o.flow.id, 8);
           EXPECT_EQ(o.flow.step_mode, 0);                                // absent: 0
           EXPECT_STREQ(o.flow.name, "weld_program_name_longer_than_t");  // 31 kept
           EXPECT_STREQ(o.flow.modal_id, "m1");
           EXPECT_EQ(o.flow.modal_id[49], 0);
         },
     .mistyped = {"name", "modal_id"},
     .generation = 4,
     .gated = true},
    {.name = "program_list",
     .call = [](auto* h,
                Out& o) { return ka_get_program_trajectory_list(h, 1, 2, "we", &o.plist); },
     .request = "{\"command\":\"get_program_trajectory_list\",\"vague_search\":\"we\",\"page_num\":"
                "1,\"page_size\":2}",
     .reply = "{\"state\":\"get_program_trajectory_list\",\"page_num\":1,\"page_size\":2,\"total_"
              "size\":3,\"vague_search\":\"we\",\"list\":[{\"id\":1,\"trajectory_name\":\"weld\","
              "\"size\":100,\"speed\":20},{\"id\":2,\"trajectory_name\":\"west\"},{\"id\":3,"
              "\"trajectory_name\":\"w3\"}]}",
     .members = {"list"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.plist.total_size, 3);
           EXPECT_STREQ(o.plist.vague_search, "we");
           EXPECT_EQ(o.plist.list[0].size, 100);
           EXPECT_STREQ(o.plist.list[1].trajectory_name, "west");
           static const Out fresh;  // absent members and entries past page_size stay
           EXPECT_EQ(o.plist.list[1].speed, fresh.plist.list[1].speed);
           EXPECT_EQ(std::memcmp(&o.plist.list[2], &fresh.plist.list[2], sizeof o.plist.list[2]),
                     0);
         },
     .missing = {"page_num", "total_size", "vague_search"},
     .mistyped = {"page_size"}},
    {.name = "trajectory_file_list",
     .call = [](auto* h,
                Out& o) { return ka_get_trajectory_file_list(h, 1, 10, nullptr, &o.flist); },
     .request = "{\"command\":\"get_trajectory_file_list\",\"page_num\":1,\"page_size\":10}",
     .reply = "{\"state\":\"get_trajectory_file_list\",\"get_state\":true,\"page_num\":1,\"page_"
              "size\":10,\"total_size\":1,\"vague_search\":\"\",\"list\":[{\"name\":\"a_trajectory_"
              "name_too_long\",\"create_time\":\"2026-01-02 10:11:12.345\",\"point_num\":77}]}",
     .members = {"list"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.flist.list_len, 1);
           EXPECT_EQ(o.flist.total_size, 1);
           EXPECT_STREQ(o.flist.list[0].name, "a_trajectory_name_t");  // 19
           EXPECT_STREQ(o.flist.list[0].create_time, "2026-01-02 10:11:12");
           EXPECT_EQ(o.flist.list[0].point_num, 77);
         },
     .missing = {"total_size"},
     .mistyped = {"get_state", "page_num", "vague_search"},
     .refused = "get_state",
     .generation = 4,
     .gated = true},
    set_row(
        "run_trajectory_file", [](auto* h, Out&) { return ka_set_run_trajectory(h, "t1"); }, 4,
        "{\"command\":\"set_run_trajectory_file\",\"name\":\"t1\"}", "run_state", true),
    set_row(
        "delete_trajectory_file", [](auto* h, Out&) { return ka_delete_trajectory_file(h, "t1"); },
        4, "{\"command\":\"delete_trajectory_file\",\"name\":\"t1\"}", "delete_state", true),
    set_row(
        "save_trajectory_file", [](auto* h, Out&) { return ka_save_trajectory_file(h, "t1"); }, 4,
        "{\"command\":\"save_trajectory_file\",\"name\":\"t1\"}", "save_state", true),
    // ---- global waypoints
    time_masked(set_row(
        "add_waypoint", [](auto* h, Out&) { return ka_add_global_waypoint(h, waypoint()); }, 3,
        "{\"command\":\"add_global_waypoint\",\"point_name\":\"pick\",\"joint\":[12345,-699,"
        "90000,0,1000,-179999],\"pose\":[250000,-100000,300000,3141,0,-1500],\"work_frame\":"
        "\"World\",\"tool_frame\":\"Arm_Tip\",\"time\":\"T\"}",
        "add_state")),
    time_masked(set_row(
        "update_waypoint", [](auto* h, Out&) { return ka_update_global_waypoint(h, waypoint()); },
        3,
        "{\"command\":\"update_global_waypoint\",\"point_name\":\"pick\",\"joint\":[12345,-699,"
        "90000,0,1000,-179999],\"pose\":[250000,-100000,300000,3141,0,-1500],\"work_frame\":"
        "\"World\",\"tool_frame\":\"Arm_Tip\",\"time\":\"T\"}",
        "update_state")),
    set_row(
        "delete_waypoint", [](auto* h, Out&) { return ka_delete_global_waypoint(h, "pick"); }, 3,
        "{\"command\":\"delete_global_waypoint\",\"point_name\":\"pick\"}", "delete_state"),
    {.name = "given_waypoint",
     .call = [](auto* h, Out& o) { return ka_get_given_global_waypoint(h, "pick", &o.wp); },
     .request = "{\"command\":\"given_global_waypoint\",\"point_name\":\"pick\"}",
     .reply = "{\"state\":\"given_global_waypoint\"," + kWaypointJson + "}",
     .members = {"point_name", "joint", "pose", "time"},
     .check =
         [](const Out& o) {
           EXPECT_STREQ(o.wp.point_name, "pick_and_place_0");  // 16
           EXPECT_FLOAT_EQ(o.wp.joint[0], 12.345f);
           EXPECT_FLOAT_EQ(o.wp.joint[5], -179.999f);
           EXPECT_FLOAT_EQ(o.wp.pose.position[0], 0.25f);
           EXPECT_FLOAT_EQ(o.wp.pose.euler[0], 3.141f);
           EXPECT_FLOAT_EQ(o.wp.pose.euler[2], -1.5f);
           EXPECT_STREQ(o.wp.work_frame, "World_fram");  // 10
           EXPECT_STREQ(o.wp.tool_frame, "Arm_Tip_lo");
           EXPECT_STREQ(o.wp.time, "2026-01-02 10:11:12 and more");  // 28
           static const Out fresh;
           EXPECT_EQ(std::memcmp(o.wp.pose.quaternion, fresh.wp.pose.quaternion,
                                 sizeof o.wp.pose.quaternion),
                     0);
         },
     .missing = {"work_frame", "tool_frame"}},
    {"waypoints_list",
     [](auto* h, Out& o) { return ka_get_global_waypoints_list(h, 1, 1, "pi", &o.wlist); },
     "{\"command\":\"get_global_waypoints_list\",\"vague_search\":\"pi\",\"page_num\":1,\"page_"
     "size\":1}",
     "{\"state\":\"get_global_waypoints_list\",\"total_size\":2,\"list\":[{" + kWaypointJson +
         "},{\"point_name\":\"b\"}]}",
     nullptr,
     {"total_size", "list"},
     [](const Out& o) {
       static const Out fresh;
       EXPECT_EQ(o.wlist.page_num, fresh.wlist.page_num);  // left as the caller set it
       EXPECT_EQ(std::memcmp(o.wlist.vague_search, fresh.wlist.vague_search, 32), 0);
       EXPECT_EQ(o.wlist.total_size, 2);
       EXPECT_EQ(o.wlist.list_len, 2);
       EXPECT_STREQ(o.wlist.points[0].point_name, "pick_and_place_0");
       EXPECT_STREQ(o.wlist.points[0].work_frame, "World_frame");  // 11
       EXPECT_STREQ(o.wlist.points[0].time, "2026-01-02 10:11:12 and more text here");
       EXPECT_FLOAT_EQ(o.wlist.points[0].pose.position[1], -0.1f);
       // The second entry is past page_size: not read, not stored.
       EXPECT_EQ(std::memcmp(&o.wlist.points[1], &fresh.wlist.points[1], sizeof(ka_waypoint_t)), 0);
     }},
    // ---- fences, wall, self-collision
    set_row(
        "add_fence_cube", [](auto* h, Out&) { return ka_add_electronic_fence_config(h, cube()); },
        3,
        "{\"command\":\"add_electronic_fence_config\",\"form\":1,\"form_name\":\"cell\","
        "\"x_max_limit\":500,\"x_min_limit\":-500,\"y_max_limit\":1,\"y_min_limit\":-1,"
        "\"z_max_limit\":500,\"z_min_limit\":-200}",
        "add_config"),
    set_row(
        "update_fence_plane",
        [](auto* h, Out&) { return ka_update_electronic_fence_config(h, plane()); }, 3,
        "{\"command\":\"update_electronic_fence_config\",\"form\":2,\"form_name\":\"floor\","
        "\"x1\":100,\"y1\":200,\"z1\":300,\"x2\":-100,\"y2\":0,\"z2\":0,\"x3\":0,\"y3\":1000,"
        "\"z3\":0}",
        "update_config"),
    set_row(
        "set_fence_plane", [](auto* h, Out&) { return ka_set_electronic_fence_config(h, plane()); },
        3,
        "{\"command\":\"set_electronic_fence_config\",\"form\":2,\"x1\":100,\"y1\":200,"
        "\"z1\":300,\"x2\":-100,\"y2\":0,\"z2\":0,\"x3\":0,\"y3\":1000,\"z3\":0}",
        "set_config"),
    set_row(
        "set_fence_other_form",
        [](auto* h, Out&) {
          ka_fence_config_t f = cube();
          f.form = 7;
          return ka_set_electronic_fence_config(h, f);
        },
        3, "{\"command\":\"set_electronic_fence_config\",\"form\":7}", "set_config"),
    set_row(
        "set_wall_sphere", [](auto* h, Out&) { return ka_set_virtual_wall_config(h, sphere()); }, 3,
        "{\"command\":\"set_virtual_wall_config\",\"form\":3,\"radius\":250,\"x\":100,"
        "\"y\":-100,\"z\":750}",
        "set_config"),
    set_row(
        "delete_fence", [](auto* h, Out&) { return ka_delete_electronic_fence_config(h, "cell"); },
        3, "{\"command\":\"delete_electronic_fence_config\",\"form_name\":\"cell\"}",
        "delete_config"),
    {"fence_names",
     [](auto* h, Out& o) { return ka_get_electronic_fence_list_names(h, o.names, &o.i2); },
     "{\"command\":\"get_electronic_fence_list_names\"}",
     "{\"state\":\"get_electronic_fence_list_names\",\"name_list\":[\"cell\",\"a_long_fence_name\"]"
     "}",
     nullptr,
     {"name_list"},
     [](const Out& o) {
       EXPECT_EQ(o.i2, 2);
       EXPECT_STREQ(o.names[0], "cell");
       EXPECT_STREQ(o.names[1], "a_long_fenc");  // 11
     }},
    {.name = "given_fence",
     .call = [](auto* h,
                Out& o) { return ka_get_given_electronic_fence_config(h, "ball", &o.fence); },
     .request = "{\"command\":\"given_electronic_fence_config\",\"form_name\":\"ball\"}",
     .reply = "{\"state\":\"given_electronic_fence_config\",\"form\":3,\"form_name\":\"ball\","
              "\"radius\":250,\"x\":1,\"y\":-2,\"z\":750}",
     .members = {"form", "form_name"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.fence.form, 3);
           EXPECT_STREQ(o.fence.form_name, "ball");
           EXPECT_FLOAT_EQ(o.fence.radius, 0.25f);
           EXPECT_FLOAT_EQ(o.fence.y, -0.002f);
           static const Out fresh;  // no cube members in a sphere
           EXPECT_EQ(std::memcmp(&o.fence.x_min_limit, &fresh.fence.x_min_limit, sizeof(float)), 0);
         },
     .missing = {"radius", "z"},
     .mistyped = {"x"}},
    {"fence_infos",
     [](auto* h, Out& o) { return ka_get_electronic_fence_list_infos(h, o.fences, &o.i2); },
     "{\"command\":\"get_electronic_fence_list_infos\"}",
     "{\"state\":\"get_electronic_fence_list_infos\",\"info_list\":[{\"form_name\":\"cell\","
     "\"form\":1,\"x_max_limit\":500,\"x_min_limit\":-500,\"y_max_limit\":1,\"y_min_limit\":-1,\"z_"
     "max_limit\":500,\"z_min_limit\":-200},{\"form_name\":\"floor\",\"form\":2,\"x1\":1,\"y1\":2,"
     "\"z1\":3,\"x2\":4,\"y2\":5,\"z2\":6,\"x3\":7,\"y3\":8,\"z3\":9}]}",
     nullptr,
     {"info_list"},
     [](const Out& o) {
       EXPECT_EQ(o.i2, 2);
       EXPECT_STREQ(o.fences[0].form_name, "cell");
       EXPECT_FLOAT_EQ(o.fences[0].z_min_limit, -0.2f);
       EXPECT_FLOAT_EQ(o.fences[1].z3, 0.009f);
     }},
    {.name = "fence_config",
     .call = [](auto* h, Out& o) { return ka_get_electronic_fence_config(h, &o.fence); },
     .request = "{\"command\":\"get_electronic_fence_config\"}",
     .reply = "{\"state\":\"get_electronic_fence_config\",\"form\":2,\"x1\":1,\"y1\":2,\"z1\":3,"
              "\"x2\":4,\"y2\":5,\"z2\":6,\"x3\":7,\"y3\":8,\"z3\":-9}",
     .members = {"form"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.fence.form, 2);
           EXPECT_FLOAT_EQ(o.fence.x1, 0.001f);
           EXPECT_FLOAT_EQ(o.fence.z3, -0.009f);
         },
     .missing = {"x1", "z3"},
     .mistyped = {"y2"}},
    {.name = "wall_config",
     .call = [](auto* h, Out& o) { return ka_get_virtual_wall_config(h, &o.fence); },
     .request = "{\"command\":\"get_virtual_wall_config\"}",
     .reply = "{\"state\":\"get_virtual_wall_config\",\"form\":3,\"radius\":100,\"x\":1,\"y\":2,"
              "\"z\":3}",
     .members = {"form"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.fence.form, 3);
           EXPECT_FLOAT_EQ(o.fence.radius, 0.1f);
           EXPECT_FLOAT_EQ(o.fence.z, 0.003f);
         },
     .missing = {"radius"},
     .mistyped = {"x"}},
    set_row(
        "fence_enable", [](auto* h, Out&) { return ka_set_electronic_fence_enable(h, enable()); },
        3,
        "{\"command\":\"set_electronic_fence_enable\",\"set_enable\":true,\"in_out_side\":1,"
        "\"effective_region\":2}",
        "set_state"),
    set_row(
        "wall_enable", [](auto* h, Out&) { return ka_set_virtual_wall_enable(h, enable()); }, 3,
        "{\"command\":\"set_virtual_wall_enable\",\"set_enable\":true,\"in_out_side\":1,"
        "\"effective_region\":2}",
        "set_state"),
    {.name = "get_fence_enable",
     .call = [](auto* h, Out& o) { return ka_get_electronic_fence_enable(h, &o.en); },
     .request = "{\"command\":\"get_electronic_fence_enable\"}",
     .reply = "{\"state\":\"get_electronic_fence_enable\",\"enable_state\":true,\"in_out_side\":0,"
              "\"effective_region\":1}",
     .members = {"enable_state", "in_out_side"},
     .check =
         [](const Out& o) {
           EXPECT_TRUE(o.en.enable_state);
           EXPECT_EQ(o.en.in_out_side, 0);
           EXPECT_EQ(o.en.effective_region, 1);
         },
     .missing = {"effective_region"}},
    {.name = "get_wall_enable",
     .call = [](auto* h, Out& o) { return ka_get_virtual_wall_enable(h, &o.en); },
     .request = "{\"command\":\"get_virtual_wall_enable\"}",
     .reply = "{\"state\":\"get_virtual_wall_enable\",\"enable_state\":false,\"in_out_side\":1,"
              "\"effective_region\":0}",
     .members = {"enable_state"},
     .check =
         [](const Out& o) {
           EXPECT_FALSE(o.en.enable_state);
           EXPECT_EQ(o.en.in_out_side, 1);
         },
     .missing = {"effective_region"}},
    set_row(
        "self_collision", [](auto* h, Out&) { return ka_set_self_collision_enable(h, false); }, 3,
        "{\"command\":\"set_self_collision_enable\",\"set_enable\":false}", "set_state"),
    {"get_self_collision",
     [](auto* h, Out& o) { return ka_get_self_collision_enable(h, &o.b); },
     "{\"command\":\"get_self_collision_enable\"}",
     "{\"state\":\"get_self_collision_enable\",\"enable_state\":true}",
     nullptr,
     {"enable_state"},
     [](const Out& o) { EXPECT_TRUE(o.b); }},
    // ---- DH and run mode
    set_row(
        "set_DH", [](auto* h, Out&) { return ka_set_DH_data(h, dh()); }, 3,
        "{\"command\":\"set_DH_data\",\"joint_1\":[90000,0,240500,0],\"joint_2\":[0,256000,0,"
        "-90000],\"joint_3\":[0,0,0,0],\"joint_4\":[0,0,0,0],\"joint_5\":[0,0,0,0],"
        "\"joint_6\":[0,0,0,0],\"joint_7\":[0,0,0,0]}",
        "set_state"),
    set_row(
        "set_DH_default", [](auto* h, Out&) { return ka_set_DH_data_default(h); }, 3,
        "{\"command\":\"set_DH_data_default\"}", "set_state"),
    set_row(
        "set_run_mode", [](auto* h, Out&) { return ka_set_arm_run_mode(h, 5); }, 3,
        "{\"command\":\"set_arm_run_mode\",\"mode\":1}", "mode"),
    {"get_run_mode",
     [](auto* h, Out& o) { return ka_get_arm_run_mode(h, &o.i2); },
     "{\"command\":\"get_arm_run_mode\"}",
     "{\"state\":\"get_arm_run_mode\",\"mode\":1}",
     nullptr,
     {"mode"},
     [](const Out& o) { EXPECT_EQ(o.i2, 1); }},
    // ---- generation-4 RS485, Modbus RTU, emergency stop, Modbus TCP masters
    {.name = "controller_rs485",
     .call = [](auto* h, Out& o) { return ka_get_controller_rs485_mode_v4(h, &o.i[0], &o.i2); },
     .request = "{\"command\":\"get_controller_rs485_mode\"}",
     .reply = "{\"state\":\"get_controller_rs485_mode\",\"controller_rs485_mode\":2,\"baudrate\":"
              "115200}",
     .members = {"baudrate"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.i[0], 2);
           EXPECT_EQ(o.i2, 115200);
         },
     .missing = {"controller_rs485_mode"},
     .generation = 4,
     .gated = true},
    {.name = "tool_rs485",
     .call = [](auto* h, Out& o) { return ka_get_tool_rs485_mode_v4(h, &o.i[0], &o.i2); },
     .request = "{\"command\":\"get_tool_rs485_mode\"}",
     .reply = "{\"state\":\"get_tool_rs485_mode\",\"tool_rs485_mode\":1,\"baudrate\":9600}",
     .members = {"tool_rs485_mode"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.i[0], 1);
           EXPECT_EQ(o.i2, 9600);
         },
     .generation = 4,
     .gated = true},
    set_row(
        "set_controller_rs485",
        [](auto* h, Out&) { return ka_set_controller_rs485_mode(h, 1, 38400); }, 4,
        "{\"command\":\"set_controller_rs485_mode\",\"mode\":1,\"baudrate\":38400}", "set_state",
        true),
    set_row(
        "set_tool_rs485", [](auto* h, Out&) { return ka_set_tool_rs485_mode(h, 0, 9600); }, 4,
        "{\"command\":\"set_tool_rs485_mode\",\"mode\":0,\"baudrate\":9600}", "set_state", true),
    {.name = "rtu_coils",
     .call = [](auto* h, Out& o) { return ka_read_modbus_rtu_coils(h, rtu(3), o.i); },
     .request =
         "{\"command\":\"read_modbus_rtu_coils\",\"address\":5,\"device\":2,\"num\":3,\"type\":1}",
     .reply = "{\"state\":\"read_modbus_rtu_coils\",\"data\":[1,0,1]}",
     .members = {"data"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.i[0], 1);
           EXPECT_EQ(o.i[1], 0);
           EXPECT_EQ(o.i[2], 1);
           static const Out fresh;
           EXPECT_EQ(o.i[3], fresh.i[3]);
         },
     .generation = 4,
     .gated = true},
    {.name = "rtu_input_status",
     .call = [](auto* h, Out& o) { return ka_read_modbus_rtu_input_status(h, rtu(1), o.i); },
     .request = "{\"command\":\"read_modbus_rtu_input_status\",\"address\":5,\"device\":2,\"num\":"
                "1,\"type\":1}",
     .reply = "{\"state\":\"read_modbus_rtu_input_status\",\"data\":[1]}",
     .check = [](const Out& o) { EXPECT_EQ(o.i[0], 1); },
     .missing = {"data"},
     .generation = 4,
     .gated = true},
    {.name = "rtu_holding",
     .call = [](auto* h, Out& o) { return ka_read_modbus_rtu_holding_registers(h, rtu(2), o.i); },
     .request = "{\"command\":\"read_modbus_rtu_holding_registers\",\"address\":5,\"device\":2,"
                "\"num\":2,\"type\":1}",
     .reply = "{\"state\":\"read_modbus_rtu_holding_registers\",\"data\":[65535,-1]}",
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.i[0], 65535);
           EXPECT_EQ(o.i[1], -1);
         },
     .missing = {"data"},
     .generation = 4,
     .gated = true},
    {.name = "rtu_input_registers",
     .call = [](auto* h, Out& o) { return ka_read_modbus_rtu_input_registers(h, rtu(1), o.i); },
     .request = "{\"command\":\"read_modbus_rtu_input_registers\",\"address\":5,\"device\":2,"
                "\"num\":1,\"type\":1}",
     .reply = "{\"state\":\"read_modbus_rtu_input_registers\",\"data\":[12]}",
     .check = [](const Out& o) { EXPECT_EQ(o.i[0], 12); },
     .missing = {"data"},
     .generation = 4,
     .gated = true},
    set_row(
        "rtu_write_coils", [](auto* h, Out&) { return ka_write_modbus_rtu_coils(h, rtu_write(3)); },
        4,
        "{\"command\":\"write_modbus_rtu_coils\",\"address\":5,\"device\":2,\"type\":1,"
        "\"data\":[1,0,-1]}",
        "write_state", true),
    set_row(
        "rtu_write_registers",
        [](auto* h, Out&) { return ka_write_modbus_rtu_registers(h, rtu_write(1)); }, 4,
        "{\"command\":\"write_modbus_rtu_registers\",\"address\":5,\"device\":2,\"type\":1,"
        "\"data\":[1]}",
        "write_state", true),
    set_row(
        "emergency_stop", [](auto* h, Out&) { return ka_set_arm_emergency_stop(h, true); }, 4,
        "{\"command\":\"set_arm_emergency_stop\",\"emergency_stop\":1}", "set_state", true),
    set_row(
        "add_tcp_master",
        [](auto* h, Out&) {
          return ka_add_modbus_tcp_master(h, master("plc_name_of_20_chars", "10.0.0.2", 502));
        },
        4,
        "{\"command\":\"add_modbus_tcp_master\",\"master_name\":\"plc_name_of_20_chars\","
        "\"ip\":\"10.0.0.2\",\"port\":502}",
        "add_state", true),
    set_row(
        "update_tcp_master",
        [](auto* h, Out&) {
          return ka_update_modbus_tcp_master(h, "plc", master("plc2", "10.0.0.3", 503));
        },
        4,
        "{\"command\":\"update_modbus_tcp_master\",\"master_name\":\"plc\",\"new_name\":"
        "\"plc2\",\"ip\":\"10.0.0.3\",\"port\":503}",
        "update_state", true),
    set_row(
        "delete_tcp_master", [](auto* h, Out&) { return ka_delete_modbus_tcp_master(h, "plc"); }, 4,
        "{\"command\":\"delete_modbus_tcp_master\",\"master_name\":\"plc\"}", "delete_state", true),
    {.name = "given_tcp_master",
     .call = [](auto* h, Out& o) { return ka_get_modbus_tcp_master(h, "plc", &o.m); },
     .request = "{\"command\":\"given_modbus_tcp_master\",\"master_name\":\"plc\"}",
     .reply = "{\"state\":\"given_modbus_tcp_master\",\"master_name\":\"plc\",\"ip\":\"192.168.100."
              "200\",\"port\":502}",
     .members = {"ip", "port"},
     .check =
         [](const Out& o) {
           EXPECT_STREQ(o.m.master_name, "plc");
           EXPECT_STREQ(o.m.ip, "192.168.100.200");
           EXPECT_EQ(o.m.port, 502);
         },
     .missing = {"master_name"},
     .generation = 4,
     .gated = true},
    {.name = "tcp_master_list",
     .call = [](auto* h,
                Out& o) { return ka_get_modbus_tcp_master_list(h, 2, 5, nullptr, &o.mlist); },
     .request = "{\"command\":\"get_modbus_tcp_master_list\",\"page_num\":2,\"page_size\":5}",
     .reply = "{\"state\":\"get_modbus_tcp_master_list\",\"page_num\":2,\"page_size\":5,\"total_"
              "size\":6,\"list\":[{\"master_name\":\"plc\",\"ip\":\"10.0.0.2\",\"port\":502}]}",
     .members = {"list"},
     .check =
         [](const Out& o) {
           EXPECT_EQ(o.mlist.page_num, 2);
           EXPECT_EQ(o.mlist.total_size, 6);
           EXPECT_EQ(o.mlist.list_len, 1);
           EXPECT_STREQ(o.mlist.masters[0].ip, "10.0.0.2");
           static const Out fresh;  // absent: left alone
           EXPECT_EQ(std::memcmp(o.mlist.vague_search, fresh.mlist.vague_search, 32), 0);
         },
     .missing = {"total_size"},
     .mistyped = {"page_num"},
     .refused = "get_state",
     .generation = 4,
     .gated = true},
};

class ControllerCommand : public RowTest<Row> {};
KT_ROW_TESTS(ControllerCommand, kRows);

// The guards before the exchange, on every row: an unknown handle, and the generation gate
// (-4 on the other generation, nothing sent, the arm still usable after it).
TEST(ControllerCommandGuard, UnknownHandlesAndRefusedGenerationsSendNothing) {
  for (int gen : {3, 4}) {
    SCOPED_TRACE(gen);
    Library lib(KA_DUAL_THREAD_MODE, 300);
    FakeController fc(gen == 4 ? Profile::gen4() : Profile{});
    ka_robot_handle_t* h = create(fc);
    ASSERT_NE(h, nullptr);
    fc.clear_journal();
    EXPECT_EQ(controller_c_header_calls(nullptr), -2);  // the C callers' view of the guard
    expect_unknown_handle_sends_nothing<Out>(kRows, fc, h, gen);
    float q[KA_MAX_DOF];
    EXPECT_EQ(ka_get_joint_degree(h, q), 0);
  }
}

// The shared paths, once per variant these rows add.
class ControllerShared : public SharedRowTest<kRows> {};

const SharedCase kSharedCases[] = {
    {"waypoints_list", KA_DUAL_THREAD_MODE},  // long time-out
    {"rtu_coils", KA_DUAL_THREAD_MODE},       // generation-4 gate
    {"rtu_coils", KA_SINGLE_THREAD_MODE},
    {"given_waypoint", KA_TRIPLE_THREAD_MODE},
};
KT_SHARED_PATH_TESTS(ControllerShared, kSharedCases);

// ---- variants a row cannot hold ---------------------------------------------------------

class ControllerVariant : public ClientTest<> {
 protected:
  void SetUp() override { start(KA_DUAL_THREAD_MODE, 300); }
};

TEST_F(ControllerVariant, RefusedFenceFormsSendNothing) {
  ka_fence_config_t f = cube();
  f.form = 4;
  EXPECT_EQ(ka_add_electronic_fence_config(h_, f), -4);
  EXPECT_EQ(ka_update_electronic_fence_config(h_, f), -4);
  EXPECT_EQ(ka_set_electronic_fence_config(h_, sphere()), -4);
  EXPECT_EQ(ka_set_virtual_wall_config(h_, plane()), -1);
  f.form = 0;
  EXPECT_EQ(ka_set_virtual_wall_config(h_, f), -1);
  ka_fence_config_t nan = cube();
  nan.z_min_limit = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(ka_add_electronic_fence_config(h_, nan), -1);
  EXPECT_EQ(ka_save_trajectory_file(h_, ".."), -1);
  EXPECT_EQ(ka_save_trajectory_file(h_, ""), -1);
  EXPECT_EQ(ka_save_trajectory_file(h_, "a\nb"), -1);
  expect_nothing_sent(fc_, h_);
}

TEST_F(ControllerVariant, UnknownNamesAnswerGivenStateFalse) {
  const struct {
    const char* command;
    std::function<int(Out&)> call;
  } cases[] = {
      {"given_global_waypoint",
       [&](Out& o) { return ka_get_given_global_waypoint(h_, "x", &o.wp); }},
      {"given_electronic_fence_config",
       [&](Out& o) { return ka_get_given_electronic_fence_config(h_, "x", &o.fence); }},
      {"get_electronic_fence_config",
       [&](Out& o) { return ka_get_electronic_fence_config(h_, &o.fence); }},
      {"get_virtual_wall_config", [&](Out& o) { return ka_get_virtual_wall_config(h_, &o.fence); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    fc_.set_rule(c.command, Rule{{Action::reply(std::string("{\"state\":\"") + c.command +
                                                "\",\"given_state\":false}")},
                                 1});
    Out o;
    EXPECT_EQ(c.call(o), 1);
    EXPECT_TRUE(o.untouched());
  }
}

TEST_F(ControllerVariant, ListEdges) {
  // An empty waypoint list; an element with a seventh joint on a six-joint arm.
  fc_.set_rule("get_global_waypoints_list",
               Rule{{Action::reply("{\"state\":\"get_global_waypoints_list\",\"total_size\":0,"
                                   "\"list\":[]}")},
                    1});
  Out o;
  ASSERT_EQ(ka_get_global_waypoints_list(h_, 1, 10, nullptr, &o.wlist), 0);
  EXPECT_EQ(o.wlist.list_len, 0);
  fc_.set_rule(
      "get_global_waypoints_list",
      Rule{{Action::reply(
               "{\"state\":\"get_global_waypoints_list\",\"total_size\":1,"
               "\"list\":[{" +
               std::string(kWaypointJson).replace(kWaypointJson.find("-179999]"), 8, "-179999,1]") +
               "}]}")},
           1});
  Out bad;
  EXPECT_EQ(ka_get_global_waypoints_list(h_, 1, 10, nullptr, &bad.wlist), -3);
  EXPECT_TRUE(bad.untouched());
  // More fence names than the caller's array holds: KA_FENCES_MAX stored, no more.
  std::string names = "{\"state\":\"get_electronic_fence_list_names\",\"name_list\":[";
  for (int i = 0; i < KA_FENCES_MAX + 5; ++i)
    names += (i ? ",\"f" : "\"f") + std::to_string(i) + "\"";
  fc_.set_rule("get_electronic_fence_list_names", Rule{{Action::reply(names + "]}")}, 1});
  Out n;
  ASSERT_EQ(ka_get_electronic_fence_list_names(h_, n.names, &n.i2), 0);
  EXPECT_EQ(n.i2, KA_FENCES_MAX);
  EXPECT_STREQ(n.names[KA_FENCES_MAX - 1], ("f" + std::to_string(KA_FENCES_MAX - 1)).c_str());
}

TEST(ControllerVariants, SevenJointArmsSendSevenDhJointsAndWaypointJoints) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  Profile p;
  p.product_version = "Velto-P";
  p.dof = 7;
  FakeController fc(p);
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  fc.clear_journal();
  fc.set_rule("set_DH_data",
              Rule{{Action::reply("{\"state\":\"set_DH_data\",\"set_state\":true}")}, 1});
  dh_params_t d = dh();
  d.offset[6] = 0.5f;
  ASSERT_EQ(ka_set_DH_data(h, d), 0);
  fc.set_rule("add_global_waypoint",
              Rule{{Action::reply("{\"state\":\"add_global_waypoint\",\"add_state\":true}")}, 1});
  ASSERT_EQ(ka_add_global_waypoint(h, waypoint()), 0);
  const auto j = fc.journal();
  ASSERT_EQ(j.size(), 2u);
  EXPECT_NE(j[0].raw.find("\"joint_7\":[0,0,9000000,500]"), std::string::npos) << j[0].raw;
  EXPECT_NE(j[1].raw.find("\"joint\":[12345,-699,90000,0,1000,-179999,55000]"), std::string::npos)
      << j[1].raw;
  // The time member is the local time, year-month-day hour:minute:second.
  cJSON* root = cJSON_Parse(j[1].raw.c_str());
  const std::string t = cJSON_GetObjectItem(root, "time")->valuestring;
  cJSON_Delete(root);
  ASSERT_EQ(t.size(), 19u);
  EXPECT_EQ(t[4], '-');
  EXPECT_EQ(t[10], ' ');
  EXPECT_EQ(t[13], ':');
}

TEST(ControllerVariants, GenerationFourFallbacks) {
  Library lib(KA_DUAL_THREAD_MODE, 300);
  FakeController fc(Profile::gen4());
  ka_robot_handle_t* h = create(fc);
  ASSERT_NE(h, nullptr);
  fc.set_rule("read_modbus_rtu_coils",
              Rule{{Action::reply("{\"state\":\"read_modbus_rtu_coils\",\"data\":[1,1,1,1,1,1,1],"
                                  "\"read_state\":false}")},
                   1});
  int data[8];
  std::fill(std::begin(data), std::end(data), 5);
  EXPECT_EQ(ka_read_modbus_rtu_coils(h, rtu(8), data), 1);
  EXPECT_EQ(data[0], 5);
  // No data but read_state true: nothing was read, so -3, and nothing written.
  fc.set_rule(
      "read_modbus_rtu_input_registers",
      Rule{{Action::reply("{\"state\":\"read_modbus_rtu_input_registers\",\"read_state\":true}")},
           1});
  EXPECT_EQ(ka_read_modbus_rtu_input_registers(h, rtu(2), data), -3);
  EXPECT_EQ(data[0], 5);
  fc.set_rule(
      "given_modbus_tcp_master",
      Rule{{Action::reply("{\"state\":\"given_modbus_tcp_master\",\"given_state\":false}")}, 1});
  ka_modbus_tcp_master_t m = master("keep", "1.1.1.1", 1);
  EXPECT_EQ(ka_get_modbus_tcp_master(h, "x", &m), 1);
  EXPECT_STREQ(m.master_name, "keep");
}

}  // namespace
