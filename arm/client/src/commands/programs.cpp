// Projects, stored programs and trajectory files. The upload and the program-run wait are
// written out; the other commands are one exchange each on the one exchange path.
//
// An upload is two exchanges: the announcement ("run_project", after whose reply the
// controller reads file_size raw bytes) and the acknowledgement ("download_project"). The
// arm's send lock is held from the announcement's send to the file's last byte, so no other
// request on the arm can land inside the byte stream; the file is checked whole (size, NUL
// bytes, name) before anything is announced.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "family_names.h"
#include "ka_controller.h"
#include "log.h"
#include "motion_wait.h"
#include "platform.h"
#include "util.h"

namespace {

// Queue name of the upload acknowledgement. Both upload functions use it for the exchange lock,
// the purge and the final wait, so one upload cannot take the other's acknowledgement.
constexpr const char* kDownload = "download_project";
constexpr const char* kRunFinish = "program_run_finish";
// Piece size and pause of ka_send_project's stream. A file of 250 bytes goes as 100, 100 and 50
// with 2 ms after each piece; 1,000,000 bytes take 10,000 pieces and so at least 20 s, all of it
// under the arm's send lock.
constexpr int kPieceBytes = 100;
constexpr int kPiecePauseMs = 2;
// Both acknowledgement time-outs count from the end of the byte stream, not from the start of the
// upload, so the file's size need not be allowed for here.
constexpr int kAckTimeoutMs = 2000;
constexpr int kLockAckTimeoutMs = 10000;
// Least time between two run-state queries of the program wait.
constexpr int kMinQueryIntervalMs = 20;

// The parts of a project path: the name without its extension and the directory (with its
// separator; empty when the path has none).
struct ProjectPath {
  std::string path;
  // Keeps its trailing separator, so dir + file name is a usable path, and an empty dir means the
  // current directory.
  std::string dir;
  std::string name;
};

// The text need not be NUL-terminated: its length is the smaller of the bounded length and
// project_path_len, a negative one counting as 0. For example "/home/a/demo.v1.txt" gives dir
// "/home/a/" and name "demo.v1".
ProjectPath split_path(const ka_send_project_t& p) {
  ProjectPath out;
  const size_t len = std::min(ka::bounded_len(p.project_path, KA_PROJECT_PATH_SIZE),
                              size_t(std::max(p.project_path_len, 0)));
  out.path.assign(p.project_path, len);
  size_t cut = out.path.rfind('/');
  // A backslash separates only when the path has no slash at all, so "a/b\c.txt" keeps "b\c" as
  // its name.
  if (cut == std::string::npos) cut = out.path.rfind('\\');
  const std::string base = cut == std::string::npos ? out.path : out.path.substr(cut + 1);
  out.dir = cut == std::string::npos ? std::string() : out.path.substr(0, cut + 1);
  // Searched in the base name, not in the path, so that a dot in a directory name cannot cut the
  // name. Only the last extension goes, and ".txt" alone leaves an empty name for the callers'
  // name_ok to judge.
  const size_t dot = base.rfind('.');
  out.name = dot == std::string::npos ? base : base.substr(0, dot);
  return out;
}

// Lines as the controller counts them: reads of up to 1023 characters up to a newline.
int count_lines(std::string_view text) {
  long lines = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    const size_t len = end - at;
    // Rounds up, with the newline counted in len: 1023 characters are one read, 1024 are two. An
    // empty line still has its newline and counts as one, and so does a last line without a
    // newline; empty text gives 0.
    lines += long((len + 1022) / 1023);
    at = end;
  }
  return int(std::min<long>(lines, INT_MAX));
}

// The wrapped copy of src: the two header lines, then src unchanged.
std::string wrapped(int dof, std::string_view src) {
  char head[160];
  // The fixed text is under 90 characters and each number at most 11, so the header cannot be cut
  // off in 160 bytes. "type" carries the line count of src alone, without these two header lines:
  // a three-line program for a six-joint arm gets "file":6 and "type":3.
  std::snprintf(head, sizeof head,
                "{\"file\":%d}\r\n{\"name\":\"Folder\",\"num\":1,\"type\":%d,\"enabled\":true,"
                "\"parent_number\":0}\r\n",
                dof, count_lines(src));
  std::string out(head);
  out.append(src);
  return out;
}

// Loads the whole file into out, so that the announced size and the streamed bytes come from the
// same buffer even if the file changes meanwhile. The causes of failure differ only in the log;
// the caller gets -5 for each.
int read_project(const char* func, const char* path, std::string& out) {
  switch (ka::os::read_file(path, size_t(KA_PROJECT_MAX_BYTES), out)) {
    case 0:
      return 0;
    case -2:
      ka_log_error("[%s] project file larger than %ld bytes: %s\n", func, KA_PROJECT_MAX_BYTES,
                   path);
      return -5;
    case -3:
      ka_log_error("Failed to read entire file\n");
      return -5;
    default:
      ka_log_error("File open failed\n");
      return -5;
  }
}

// Parses the acknowledgement of an upload.
int upload_result(const char* func, const std::string& reply, int* err_line) {
  // The reply is judged by "project_state" first, and only a failed one is parsed again for its
  // line number. On success *err_line becomes -1; on failure without an integer "err_line" the
  // caller's value stays as it was, which is why the number is read into a local first.
  const int rc = parse_ka_set_command(func, reply.c_str(), "project_state");
  if (rc == 0) {
    if (err_line) *err_line = -1;
    return 0;
  }
  ka::JsonPtr root = ka::parse_json(reply);
  int32_t line = 0;
  if (root && err_line && ka::read_int(root.get(), "err_line", line) == 0) *err_line = line;
  return rc;
}

// Sends bytes in pieces under the held send lock; -1 (the connection given up) on failure.
int stream_bytes(const char* func, ka::ArmRecord& rec, std::string_view bytes, int piece,
                 int pause_ms) {
  // at advances only after a piece has gone out, so it is also the count of sent bytes in the
  // error log. The last piece may be shorter than piece.
  for (size_t at = 0; at < bytes.size(); at += size_t(piece)) {
    const int n = int(std::min(bytes.size() - at, size_t(piece)));
    // Checked before every piece, so a connection lost midway ends the stream at once instead of
    // after the remaining pieces.
    if (rec.dead() || rec.c.socket->block_send(rec.c.socket, bytes.data() + at, n) != 0) {
      // The controller counts bytes: a stream cut short leaves it out of step for good.
      rec.mark_dead(nullptr);
      ka_log_error("[%s] project send error after %zu of %zu bytes\n", func, at, bytes.size());
      return -1;
    }
    if (pause_ms > 0) ka::os::sleep_ms(pause_ms);
  }
  return 0;
}

// Name and size come as arguments rather than from p because the wrapped copy of an upload has a
// different name and is longer than the project file.
Request announcement(const ka_send_project_t& p, const char* name, int file_size) {
  Request req("run_project");
  req.add_string("project_name", name)
      .add_int("file_size", file_size)
      .add_int("plan_speed", p.plan_speed)
      .add_int("step_flag", p.step_flag)
      .add_int("only_save", p.only_save)
      .add_int("save_id", p.save_id);
  return req;
}

const CommandSpec kRunProject{"run_project", "run_project"};

// Creates the wrapped copy beside the project under a name no file or link has yet; the
// project name becomes the copy's file name.
int write_wrapped_copy(const char* func, const ProjectPath& pp, int dof, const std::string& source,
                       std::string& name, std::string& copy) {
  copy = wrapped(dof, source);
  // At 14:05:09 project "demo" is tried as "demo14_05_09.txt", then "demo14_05_09_1.txt" and on to
  // "_99". The time holds no date, so the same second of another day meets the older copy; the
  // suffix resolves that.
  const std::string stem = pp.name + ka_get_cur_times();
  for (int n = 0; n < 100; ++n) {
    name = stem + (n ? "_" + std::to_string(n) : std::string()) + ".txt";
    const std::string target = pp.dir + name;
    const int rc = ka::os::create_new_file(target.c_str(), copy);
    if (rc == 0) {
      ka_log_debug("Save As: [%s]\n", target.c_str());
      return 0;
    }
    // Only a name already taken can be cured by another suffix; any other failure would repeat for
    // each name. errno must be read directly after create_new_file, before another call can change
    // it.
    if (rc != -1 || errno != EEXIST) break;
  }
  ka_log_error("[%s] Error opening file: the wrapped copy of %s cannot be created\n", func,
               pp.path.c_str());
  return -5;
}

}  // namespace

extern "C" {

// The text lives in a buffer of the calling thread: it is not to be freed, and the same thread's
// next call overwrites it. Other threads have their own buffer.
KA_API const char* ka_get_cur_times(void) {
  thread_local char text[16];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::snprintf(text, sizeof text, "%02d_%02d_%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// Reads the file under the same size limit as an upload, so a file above KA_PROJECT_MAX_BYTES
// gives -1 like one that cannot be opened. An empty file gives 0.
KA_API int countLinesInFile(const char* path) {
  std::string text;
  if (!path || ka::os::read_file(path, size_t(KA_PROJECT_MAX_BYTES), text) != 0) {
    ka_log_error("Failed to open file: %s\n", path ? path : "(null)");
    return -1;
  }
  return count_lines(text);
}

// Writes the wrapped form of src to dst without uploading it. The arm is asked for its joint count
// first, so the handle must be connected; each failure gives -1.
KA_API int add_lines_to_file(ka_robot_handle_t* handle, const char* src, const char* dst) {
  ka_robot_info_t info{};
  if (ka_get_robot_info(handle, &info) != 0) {
    ka_log_error("Failed to get robot info");
    return -1;
  }
  if (info.arm_dof < 1 || info.arm_dof > KA_MAX_DOF) {
    ka_log_error("Invalid degree of freedom");
    return -1;
  }
  std::string text;
  // src is read completely before dst is created, so an unreadable source leaves no new file
  // behind. dst must not exist yet, which also rules out wrapping a file onto itself.
  if (!src || !dst || ka::os::read_file(src, size_t(KA_PROJECT_MAX_BYTES), text) != 0) {
    ka_log_error("Failed to open file: %s\n", src ? src : "(null)");
    return -1;
  }
  if (ka::os::create_new_file(dst, wrapped(info.arm_dof, text)) != 0) {
    ka_log_error("Error opening file: %s\n", dst);
    return -1;
  }
  return 0;
}

// Sends the announcement alone; file_size is the caller's figure and no bytes are streamed here.
// Unlike ka_send_project it passes project_path whole as the project name, with directory and
// extension kept.
KA_API int ka_run_project(ka_robot_handle_t* handle, int file_size, ka_send_project_t project) {
  static const char* const func = "ka_run_project";
  const size_t len = std::min(ka::bounded_len(project.project_path, KA_PROJECT_PATH_SIZE),
                              size_t(std::max(project.project_path_len, 0)));
  const std::string name(project.project_path, len);
  if (!ka::rows::name_ok(func, name.c_str())) return -1;
  return set_row(func, handle, kRunProject, announcement(project, name.c_str(), file_size),
                 "project_state");
}

// Order matters here: generation, name and file are checked first, then the optional wrapped copy
// is written, then the locks are taken. A refusal up to that point has sent no upload request. -6
// means the controller generation, -5 a file problem.
KA_API int ka_send_project(ka_robot_handle_t* handle, ka_send_project_t project, int* err_line) {
  static const char* const func = "ka_send_project";
  ka::ArmPtr rec = ka::checked_arm(func, handle);
  if (!rec) return -1;
  if (rec->load(rec->c.generation) == 4) {
    ka_log_error("[%s] project download is not supported by controller generation 4\n", func);
    return -6;
  }
  const ProjectPath pp = split_path(project);
  if (!ka::rows::name_ok(func, pp.name.c_str())) return -1;
  std::string bytes;
  if (int rc = read_project(func, pp.path.c_str(), bytes); rc != 0) return rc;
  // The protocol is text: a NUL byte would end the controller's reading of the stream early.
  if (bytes.find('\0') != std::string::npos) {
    ka_log_error("[%s] project file holds a NUL byte: %s\n", func, pp.path.c_str());
    return -5;
  }
  std::string name = pp.name;
  // A non-zero type uploads the wrapped copy instead of the file. Both name and bytes are
  // replaced, so the announcement carries the copy's file name (with its time and ".txt") and a
  // size that includes the header lines. The copy stays on disk whatever the upload returns.
  if (project.project_type != 0) {
    int dof = 0;
    if (ka::checked_dof(func, *rec, dof) != 0) return -1;
    std::string copy;
    if (int rc = write_wrapped_copy(func, pp, dof, bytes, name, copy); rc != 0) return rc;
    bytes = std::move(copy);
  }
  // One upload of this arm at a time; an acknowledgement left from an earlier one is dropped.
  std::lock_guard upload(rec->exchange_lock(kDownload));
  // In thread mode 0 an old acknowledgement may still sit unread in the socket. It has to be
  // pumped into the queue before the purge; the other way round it would survive and pass for this
  // upload's result.
  if (ka::thread_mode() == KA_SINGLE_THREAD_MODE) ka::pump_socket(*rec, false);
  rec->fifo.purge(kDownload);
  std::string reply;
  {
    // Receives the arm's send lock from exchange_holding_send and keeps it until this block ends.
    // The acknowledgement is awaited outside the block, so other requests can go out during that
    // wait, and an early return releases the lock too.
    std::unique_lock<std::recursive_mutex> wire;
    const Request req = announcement(project, name.c_str(), int(bytes.size()));
    int rc = ka::exchange_holding_send(func, *rec, kRunProject, req, reply, wire);
    // A controller that refuses the announcement does not read raw bytes, so the stream starts
    // only after "project_state" has been confirmed.
    if (rc == 0) rc = parse_ka_set_command(func, reply.c_str(), "project_state");
    if (rc != 0) {
      ka_log_error("[ka_run_project] failed\n");
      return rc;
    }
    if (stream_bytes(func, *rec, bytes, kPieceBytes, kPiecePauseMs) != 0) return -1;
  }
  const int rc = ka::await_reply(func, *rec, kDownload, kAckTimeoutMs, reply);
  if (rc != 0) return rc;
  return upload_result(func, reply, err_line);
}

// Streams text from memory with no announcement before it; only the acknowledgement is the same as
// in ka_send_project. err_line is filled as upload_result does it.
KA_API int ka_send_project_lock(ka_robot_handle_t* handle, const char* text, int len,
                                int* err_line) {
  static const char* const func = "ka_send_project_lock";
  ka::ArmPtr rec = ka::checked_arm(func, handle);
  if (!rec) return -1;
  if (!text || len <= 0) {
    ka_log_error("[%s] no project text\n", func);
    return -1;
  }
  // len is an upper limit: the text ends at the first NUL or after len bytes, whichever comes
  // first. "abc", NUL, "def" with len 7 sends three bytes.
  const std::string_view bytes(text, ::strnlen(text, size_t(len)));
  std::lock_guard upload(rec->exchange_lock(kDownload));
  if (ka::thread_mode() == KA_SINGLE_THREAD_MODE) ka::pump_socket(*rec, false);
  rec->fifo.purge(kDownload);
  {
    // There is no request here whose exchange could hand over the send lock, so it is taken
    // directly, and released before the wait for the acknowledgement.
    std::lock_guard wire(rec->send_mutex);
    if (stream_bytes(func, *rec, bytes, 10, 0) != 0) return -1;
  }
  std::string reply;
  const int rc = ka::await_reply(func, *rec, kDownload, kLockAckTimeoutMs, reply);
  if (rc != 0) return rc;
  return upload_result(func, reply, err_line);
}

}  // extern "C"

// ---- stored programs ----------------------------------------------------------------------

namespace {

using ka::cmd::run;

const ka::cmd::Row kPlanSpeed{
    "ka_set_plan_speed", {"plan_speed", "plan_speed"}, Ask::Int, "speed", Give::Result,
    "plan_state"};
const ka::cmd::Row kDeleteProgram{"ka_delete_program_trajectory",
                                  {"delete_program_trajectory", "delete_program_trajectory"},
                                  Ask::Int,
                                  "id",
                                  Give::Result,
                                  "delete_state"};
const ka::cmd::Row kSetDefault{"ka_set_default_run_program",
                               {"set_default_run_program", "set_default_run_program"},
                               Ask::Int,
                               "id",
                               Give::Result,
                               "set_state"};
const ka::cmd::Row kGetDefault{"ka_get_default_run_program",
                               {"get_default_run_program", "get_default_run_program"},
                               Ask::None,
                               nullptr,
                               Give::Int,
                               "id"};
const CommandSpec kUpdateProgram{"update_program_trajectory", "update_program_trajectory"};
// The two run-state queries are gated to opposite controller generations, so a caller has to
// choose by generation, as query_run_state does.
const CommandSpec kRunState{"get_program_run_state", "get_program_run_state", TimeoutClass::Default,
                            0, Gate::Gen3Only};
const CommandSpec kFlowState{"get_flowchart_program_run_state", "get_flowchart_program_run_state",
                             TimeoutClass::Default, 0, Gate::Gen4Only};
const CommandSpec kProgramList{"get_program_trajectory_list", "get_program_trajectory_list"};
const CommandSpec kProgramStart{"set_program_id_start", "set_program_id_start"};

// Reads an optional integer member: absent leaves out; present of another type fails.
bool optional_int(const cJSON* obj, const char* key, int32_t& out) {
  if (!cJSON_GetObjectItem(obj, key)) return true;
  return ka::read_int(obj, key, out) == 0;
}

int parse_run_state(const char* func, const std::string& reply, ka_program_run_state_t* state) {
  ka::JsonPtr root = ka::parse_json(reply);
  // Parsing starts from the caller's values and works on a copy: an optional member absent from
  // the reply keeps what the caller had, and a reply that fails halfway changes nothing in *state.
  // Only "run_state" is required.
  ka_program_run_state_t s = state ? *state : ka_program_run_state_t{};
  const cJSON* o = root.get();
  bool ok = o && ka::read_int(o, "run_state", s.run_state) == 0 &&
            optional_int(o, "edit_id", s.edit_id) && optional_int(o, "step_mode", s.step_mode) &&
            optional_int(o, "plan_speed", s.plan_speed) && optional_int(o, "id", s.id) &&
            optional_int(o, "plan_num", s.plan_num);
  // Both loop arrays take the same path; only "loop_num" also sets a count. An absent array leaves
  // its values and total_loop as they were, while a member that is not an array fails the whole
  // reply.
  for (const auto& [key, values, count] :
       {std::tuple{"loop_num", s.loop_num, &s.total_loop},
        std::tuple{"loop_cont", s.loop_cont, (int32_t*)nullptr}}) {
    if (!ok) break;
    const cJSON* a = cJSON_GetObjectItem(o, key);
    if (!a) continue;
    if (!cJSON_IsArray(a)) {
      ok = false;
      break;
    }
    // Extra elements are dropped, so total_loop is the number of values stored, which can be
    // smaller than the array in the reply.
    const int n = std::min(cJSON_GetArraySize(a), KA_PROGRAM_LOOPS_MAX);
    for (int i = 0; i < n && ok; ++i) ok = ka::array_int(a, i, values[i]);
    if (count) *count = n;
  }
  if (!ok) {
    ka_log_error("[%s] get program run state parser error!\n", func);
    return -3;
  }
  if (state) *state = s;
  return 0;
}

int parse_flow_state(const char* func, const std::string& reply, ka_flowchart_run_state_t* state) {
  ka::JsonPtr root = ka::parse_json(reply);
  ka_flowchart_run_state_t s = state ? *state : ka_flowchart_run_state_t{};
  const cJSON* o = root.get();
  // These three do not carry over from the caller's record: absent from the reply they read as 0
  // or empty. plan_speed and id, by contrast, keep the caller's values when absent.
  s.step_mode = 0;
  std::memset(s.modal_id, 0, sizeof s.modal_id);
  std::memset(s.name, 0, sizeof s.name);
  const bool ok = o && ka::read_int(o, "run_state", s.run_state) == 0 &&
                  optional_int(o, "step_mode", s.step_mode) &&
                  optional_int(o, "plan_speed", s.plan_speed) && optional_int(o, "id", s.id) &&
                  (!cJSON_GetObjectItem(o, "modal_id") ||
                   ka::read_string(o, "modal_id", s.modal_id, sizeof s.modal_id - 1) == 0) &&
                  (!cJSON_GetObjectItem(o, "name") ||
                   ka::read_string(o, "name", s.name, sizeof s.name - 1) == 0);
  if (!ok) {
    ka_log_error("[%s] get flowchart run state parser error!\n", func);
    return -3;
  }
  if (state) *state = s;
  return 0;
}

// One run-state query of the program wait: 0 with run_state, or the query's code.
int query_run_state(ka_robot_handle_t* handle, int generation, int& run_state) {
  // Each query is refused for the other generation, so the wrong choice would only collect
  // failures. On a failed query run_state holds nothing useful; the code must be looked at first.
  if (generation == 4) {
    ka_flowchart_run_state_t s{};
    const int rc = ka_get_flowchart_program_run_state(handle, &s);
    run_state = s.run_state;
    return rc;
  }
  ka_program_run_state_t s{};
  const int rc = ka_get_program_run_state(handle, &s);
  run_state = s.run_state;
  return rc;
}

// Waits for the finish message of program id: 0 it came for id, 1 for another program, -4
// none in time or unreadable.
int await_finish(const char* func, ka::ArmRecord& rec, int id, int timeout_ms) {
  std::string reply;
  // A time-out, a lost connection and an unreadable message all come back as -4, so the caller
  // cannot tell them apart.
  if (ka::await_reply(func, rec, kRunFinish, timeout_ms, reply) != 0) return -4;
  ka::JsonPtr root = ka::parse_json(reply);
  int32_t finished = 0;
  if (!root || ka::read_int(root.get(), "finish_id", finished) != 0) return -4;
  return finished == id ? 0 : 1;
}

// Polls the run state until the program has been seen running or has stayed idle long enough, then
// waits for its finish message. There is no overall time limit: the loop ends with a finish
// message for id, a missing or unreadable one, six failed queries or the loss of the arm.
int wait_program(const char* func, ka_robot_handle_t* handle, ka::ArmRecord& rec, int generation,
                 int id) {
  int failures = 0;
  int idle = 0;
  bool seen_running = false;
  // Set back by one interval so that the first query goes out without a pause.
  auto last_query = ka::Clock::now() - std::chrono::milliseconds(kMinQueryIntervalMs);
  for (;;) {
    // A controller that keeps answering with a state this loop does not know must not be
    // queried back to back.
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(ka::Clock::now() - last_query);
    if (since.count() < kMinQueryIntervalMs &&
        !ka::motion::pause(rec, kMinQueryIntervalMs - int(since.count())))
      return -1;
    last_query = ka::Clock::now();
    int run_state = 0;
    const int rc = query_run_state(handle, generation, run_state);
    if (rc != 0) {
      // Failures add up over the whole wait and are not reset by a good query; the sixth ends it
      // with that query's own code.
      if (++failures >= 6) return rc;
      continue;
    }
    if (run_state == 1) {
      seen_running = true;
      if (!ka::motion::pause(rec, 1000)) return -1;
    } else if (run_state == 0 && !seen_running && ++idle < 10) {
      if (!ka::motion::pause(rec, 100)) return -1;
    } else if (run_state == 0) {
      const int f = await_finish(func, rec, id, ka::timeout_default_ms());
      // A result of 1 is the finish of another program: the message is used up and the loop
      // queries again. By then the idle allowance is spent or running was seen, so the next idle
      // answer leads straight back to the finish wait.
      if (f <= 0) return f;
    }
  }
}

}  // namespace

extern "C" {

KA_API int ka_set_plan_speed(ka_robot_handle_t* handle, int speed) {
  return run(kPlanSpeed, handle, {.value = speed});
}
KA_API int ka_delete_program_trajectory(ka_robot_handle_t* handle, int id) {
  return run(kDeleteProgram, handle, {.value = id});
}
KA_API int ka_update_program_trajectory(ka_robot_handle_t* handle, int id, int plan_speed,
                                        const char* name) {
  return set_row("ka_update_program_trajectory", handle, kUpdateProgram,
                 Request(kUpdateProgram.name)
                     .add_int("id", id)
                     .add_int("plan_speed", plan_speed)
                     .add_string("project_name", name),
                 "update_state");
}
KA_API int ka_set_default_run_program(ka_robot_handle_t* handle, int id) {
  return run(kSetDefault, handle, {.value = id});
}
KA_API int ka_get_default_run_program(ka_robot_handle_t* handle, int* id) {
  return run(kGetDefault, handle, {}, id);
}

// state may be null, in which case the reply is still fetched and checked. *state is written only
// when the whole reply parsed.
KA_API int ka_get_program_run_state(ka_robot_handle_t* handle, ka_program_run_state_t* state) {
  static const char* const func = "ka_get_program_run_state";
  std::string reply;
  const int rc = ka::exchange(func, handle, kRunState, Request(kRunState.name), reply);
  return rc != 0 ? rc : parse_run_state(func, reply, state);
}

KA_API int ka_get_flowchart_program_run_state(ka_robot_handle_t* handle,
                                              ka_flowchart_run_state_t* state) {
  static const char* const func = "ka_get_flowchart_program_run_state";
  std::string reply;
  const int rc = ka::exchange(func, handle, kFlowState, Request(kFlowState.name), reply);
  return rc != 0 ? rc : parse_flow_state(func, reply, state);
}

KA_API int ka_get_program_trajectory_list(ka_robot_handle_t* handle, int page_num, int page_size,
                                          const char* vague_search,
                                          ka_program_trajectory_list_t* list) {
  static const char* const func = "ka_get_program_trajectory_list";
  ka::JsonPtr root;
  if (int rc = ka::rows::list_exchange(func, handle, kProgramList, page_num, page_size,
                                       vague_search, root);
      rc != 0)
    return rc;
  const cJSON* o = root.get();
  // Working copy of the caller's list, stored back at the very end, so an error in a late entry
  // leaves *list untouched. Optional members missing from an entry keep what the caller's slot
  // held.
  auto l =
      std::make_unique<ka_program_trajectory_list_t>(list ? *list : ka_program_trajectory_list_t{});
  char search[32] = {};
  if (!o || ka::read_int(o, "page_num", l->page_num) != 0 ||
      ka::read_int(o, "page_size", l->page_size) != 0 ||
      ka::read_int(o, "total_size", l->total_size) != 0 ||
      ka::read_string(o, "vague_search", search, 28) != 0)
    return -3;
  // Copies all 32 bytes of search, so the member must be at least that large. The echo is stored
  // only if the caller gave a search text, yet the reply must carry "vague_search" in either case.
  if (vague_search) std::memcpy(l->vague_search, search, sizeof search);
  const cJSON* a = cJSON_GetObjectItem(o, "list");
  if (!cJSON_IsArray(a)) {
    ka_log_error("[%s] get program trajectory list parser error!\n", func);
    return -3;
  }
  // Bounded by the reply, the requested page and the fixed array: 12 entries for a page_size of 10
  // store 10. A negative page_size stores none. Slots from n on keep the caller's contents, and
  // total_size is the controller's figure.
  const int n = std::min({cJSON_GetArraySize(a), std::max(page_size, 0), KA_PROGRAM_LIST_MAX});
  for (int i = 0; i < n; ++i) {
    const cJSON* e = cJSON_GetArrayItem(a, i);
    ka_program_trajectory_t& t = l->list[i];
    if (!optional_int(e, "id", t.id) || !optional_int(e, "size", t.size) ||
        !optional_int(e, "speed", t.speed) ||
        (cJSON_GetObjectItem(e, "trajectory_name") &&
         ka::read_string(e, "trajectory_name", t.trajectory_name, sizeof t.trajectory_name - 1) !=
             0)) {
      ka_log_error("[%s] get program trajectory list parser error!\n", func);
      return -3;
    }
  }
  if (list) *list = *l;
  return 0;
}

// block means different things by thread mode: in mode 0 it is the wait in seconds, in the other
// modes any non-zero value just asks to wait for the end.
KA_API int ka_set_program_id_run(ka_robot_handle_t* handle, int id, int speed, int block) {
  static const char* const func = "ka_set_program_id_run";
  ka::ArmPtr rec = ka::checked_arm(func, handle);
  if (!rec) return -1;
  const int generation = rec->load(rec->c.generation);
  Request req(kProgramStart.name);
  req.add_int("id", id);
  // A speed of 0 is left out of the request instead of being sent as 0.
  if (speed != 0) req.add_int("speed", speed);
  // Finish messages from earlier runs are dropped before the start, never after it.
  std::lock_guard finish(rec->exchange_lock(kRunFinish));
  if (block != 0) {
    if (ka::thread_mode() == KA_SINGLE_THREAD_MODE) ka::pump_socket(*rec, false);
    rec->fifo.purge(kRunFinish);
  }
  std::string reply;
  int rc = ka::exchange(func, *rec, kProgramStart, req, reply);
  if (rc == 0) rc = parse_ka_set_command(func, reply.c_str(), "start_state");
  if (rc != 0 || block == 0) return rc;
  if (ka::thread_mode() == KA_SINGLE_THREAD_MODE) {
    // block 30 waits up to 30,000 ms; a negative value becomes 0 and large ones stop at INT_MAX.
    // In this mode the first finish message decides: one for another program gives -4, where
    // wait_program would read on.
    const long ms = std::clamp<long>(long(block) * 1000L, 0L, long(INT_MAX));
    return await_finish(func, *rec, id, int(ms)) == 0 ? 0 : -4;
  }
  return wait_program(func, handle, *rec, generation, id);
}

}  // extern "C"

// ---- generation-4 trajectory files ----------------------------------------------------------

namespace {

const CommandSpec kFileList{"get_trajectory_file_list", "get_trajectory_file_list",
                            TimeoutClass::List, 0, Gate::Gen4Only};
const CommandSpec kRunFile{"set_run_trajectory_file", "set_run_trajectory_file",
                           TimeoutClass::Default, 0, Gate::Gen4Only};
const CommandSpec kDeleteFile{"delete_trajectory_file", "delete_trajectory_file",
                              TimeoutClass::Default, 0, Gate::Gen4Only};
const CommandSpec kSaveFile{"save_trajectory_file", "save_trajectory_file", TimeoutClass::Default,
                            0, Gate::Gen4Only};

// The shared form of the file commands that take just a name: key is the member of the reply
// holding the result, and the spec's name also names the request.
int name_row(const char* func, ka_robot_handle_t* handle, const CommandSpec& spec, const char* name,
             const char* key) {
  return set_row(func, handle, spec, Request(spec.name).add_string("name", name), key);
}

}  // namespace

extern "C" {

KA_API int ka_get_trajectory_file_list(ka_robot_handle_t* handle, int page_num, int page_size,
                                       const char* vague_search, ka_trajectory_file_list_t* list) {
  static const char* const func = "ka_get_trajectory_file_list";
  ka::JsonPtr root;
  std::unique_ptr<ka_trajectory_file_list_t> l;
  const cJSON* a = nullptr;
  // list_reply does the shared part: it delivers the working copy l and the entry array a, which
  // belongs to root, so root has to live until the loop is done.
  if (int rc = ka::rows::list_reply(func, handle, kFileList, page_num, page_size, vague_search,
                                    list, root, l, a);
      rc != 0)
    return rc;
  const int n = std::min(l->list_len, KA_TRAJECTORY_FILES_MAX);
  for (int i = 0; i < n; ++i) {
    const cJSON* e = cJSON_GetArrayItem(a, i);
    ka_trajectory_file_t& t = l->list[i];
    // Every member is required here, unlike in the program list: one incomplete entry fails the
    // call with -3, and *list stays as it was.
    if (ka::read_string(e, "name", t.name, sizeof t.name - 1) != 0 ||
        ka::read_string(e, "create_time", t.create_time, sizeof t.create_time - 1) != 0 ||
        ka::read_int(e, "point_num", t.point_num) != 0)
      return -3;
  }
  if (list) *list = *l;
  return 0;
}

KA_API int ka_set_run_trajectory(ka_robot_handle_t* handle, const char* name) {
  return name_row("ka_set_run_trajectory", handle, kRunFile, name, "run_state");
}
KA_API int ka_delete_trajectory_file(ka_robot_handle_t* handle, const char* name) {
  return name_row("ka_delete_trajectory_file", handle, kDeleteFile, name, "delete_state");
}
KA_API int ka_save_trajectory_file(ka_robot_handle_t* handle, const char* name) {
  // Only saving checks the name beforehand, since it is the call that introduces a name; running
  // and deleting pass theirs on unchecked by this function's test.
  if (!ka::rows::name_ok("ka_save_trajectory_file", name)) return -1;
  return name_row("ka_save_trajectory_file", handle, kSaveFile, name, "save_state");
}

}  // extern "C"
