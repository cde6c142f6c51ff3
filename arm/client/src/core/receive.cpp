// Receive side: reading a connection, framing its stream, queueing replies, raising pushed
// events; and the C transport functions built on the one exchange path.
#include <cerrno>
#include <cstring>
#include <vector>

#include "drag.h"
#include "exchange.h"
#include "log.h"
#include "platform.h"
#include "util.h"

namespace ka {

DragTeachSave& drag_teach_save() {
  return forever<DragTeachSave>();
}

// Takes a line that has neither state nor command as one point of a running drag-teach save.
// on_save_answer opens the stream by setting accepting; lines outside it are dropped, and inside
// it a line without a point array only sets state to 1 and is not counted.
void on_keyless_message(std::string_view line, bool has_point_array) {
  DragTeachSave& d = drag_teach_save();
  if (!has_point_array) {
    {
      std::lock_guard lock(d.mutex);
      if (d.accepting) d.state = 1;
    }
    log_json(KA_LOG_ERROR, "Error: 'point' is not an array. %s\n", line);
    return;
  }
  std::lock_guard lock(d.mutex);
  if (!d.accepting) {
    log_json(KA_LOG_DEBUG, "point outside a save's stream dropped: %s\n", line);
    return;
  }
  d.start = 1;
  if (d.file) {
    std::fwrite(line.data(), 1, line.size(), d.file);
    std::fputs("\r\n", d.file);
    std::fflush(d.file);
  } else {
    d.state = 1;
  }
  ++d.count;
  ka_log_debug("drag_teach_count:  %d  drag_teach_total_num: %d\n", d.count, d.total_num);
  if (d.count != 0 && d.count == d.total_num) d.complete = 1;
}

void on_save_answer(const cJSON* reply) {
  const cJSON* saved = cJSON_GetObjectItem(reply_container(reply), "save_state");
  DragTeachSave& d = drag_teach_save();
  std::lock_guard lock(d.mutex);
  // Needs both an open file and a true save_state; a missing member counts as a refusal, since
  // cJSON_IsTrue gives false for null. dispatch_locked calls this before it queues the answer, so
  // the point lines that follow are accepted before a waiting command has seen it.
  d.accepting = d.file != nullptr && cJSON_IsTrue(saved);
}

static int int_member(const cJSON* obj, const char* key) {
  return QIL_JSON_GetObjectItemInt(obj, key);
}

// Classifies one message; events are returned for the caller to raise once no lock is held.
static void dispatch_locked(ArmRecord& rec, std::string_view line, bool raise_events,
                            std::vector<ka_event_data_t>& events) {
  JsonPtr root = parse_json(line);
  if (!root || !cJSON_IsObject(root.get())) return;  // not JSON: dropped, evicts nothing
  const char* key = QIL_JSON_GetObjectItemStr(root.get(), "state");
  if (!key) key = QIL_JSON_GetObjectItemStr(root.get(), "command");
  if (!key) {
    on_keyless_message(line, cJSON_IsArray(cJSON_GetObjectItem(root.get(), "point")));
    return;
  }
  if (std::string_view(key) == "save_trajectory") on_save_answer(root.get());
  // An event does not replace queueing: the message still goes to the queue below, so a blocking
  // command and the callback can both see the same completion.
  if (raise_events) {
    const std::string_view k(key);
    if (k == "current_trajectory_state" || k == "program_run_finish") {
      ka_event_data_t e{};
      e.handle_id = rec.load(rec.c.id);
      if (k == "current_trajectory_state") {
        e.event_type = 1;
        // Only an explicit false gives false; a missing member or one of another type counts as
        // true, because cJSON_IsFalse is false for both.
        e.trajectory_state = !cJSON_IsFalse(cJSON_GetObjectItem(root.get(), "trajectory_state"));
        e.device = int_member(root.get(), "device");
        e.trajectory_connect = int_member(root.get(), "trajectory_connect");
      } else {
        e.event_type = 2;
        e.program_id = int_member(root.get(), "finish_id");
      }
      events.push_back(e);
    }
  }
  // Checked after the save and event handling and before offer, so this message takes no slot and
  // does not advance the staleness counter.
  if (std::string_view(key) == "conduct_project") return;
  rec.fifo.offer(key, line);
  if (log_enabled(KA_LOG_DEBUG)) {
    const std::string masked = mask_secrets(line);
    ka_log_debug("thread_socket_receive len %d robot_handle: %d message:%s\n", int(line.size()),
                 rec.load(rec.c.id), masked.c_str());
  }
}

void dispatch_message(ArmRecord& rec, std::string_view line, bool raise_events) {
  std::vector<ka_event_data_t> events;
  dispatch_locked(rec, line, raise_events, events);
  if (ka_event_callback_t cb = event_callback())
    for (const ka_event_data_t& e : events) cb(e);
}

// Reads what one arm's socket holds, feeds it to the framer and dispatches each finished line.
// read_mutex keeps two passes from splitting the stream between them and mixing up the framer's
// partial data. False means that the connection is gone, was already marked dead or has no
// descriptor.
bool pump_socket(ArmRecord& rec, bool raise_events) {
  std::vector<ka_event_data_t> events;
  bool alive = true;
  {
    std::lock_guard lock(rec.read_mutex);
    if (rec.dead()) return false;
    const int fd = rec.fd();
    if (fd <= 0) return false;
    auto sink = [&](std::string_view line) { dispatch_locked(rec, line, raise_events, events); };
    auto oversize = [&](size_t n) {
      ka_log_error(
          "[thread_socket_receive] message of %zu bytes exceeds the maximum of %d bytes; dropped\n",
          n, KA_MAX_MESSAGE_SIZE);
    };
    // A bounded number of reads per wake-up, so one busy arm cannot starve the others.
    static constexpr int kReadsPerPass = 16;
    char buf[65536];
    // At most 16 reads of 65536 bytes, 1 MiB, per pass; interrupted reads count too. What is left
    // keeps the descriptor readable for the next pass.
    for (int i = 0; i < kReadsPerPass; ++i) {
      const long n = os::recv_some(fd, buf, sizeof buf, false);
      if (n > 0) {
        rec.framer.feed(std::string_view(buf, size_t(n)), sink, oversize);
        if (size_t(n) < sizeof buf) break;
        continue;
      }
      if (n == os::kInterrupted) continue;
      if (n == os::kWouldBlock) break;
      alive = false;  // end of stream, or a reset: the connection is gone
      break;
    }
    rec.framer.flush_single_value(sink);
  }
  // Comes after the lines read before the end were dispatched, and wait_take looks for a message
  // before it checks for death, so a last reply can still be delivered.
  if (!alive) rec.mark_dead("服务器已关闭!\n");
  // Runs with read_mutex released, so a callback that takes long or calls back into the library
  // does not do so under that lock. Events of lines read before a loss are still raised.
  if (ka_event_callback_t cb = event_callback())
    for (const ka_event_data_t& e : events) cb(e);
  return alive;
}

}  // namespace ka

namespace {

// Builds a request from C items: members in item order, items with a null key or a type
// above 4 skipped (a skipped node is freed, since the request owned it).
ka::JsonPtr object_from_items(const ka_pack_item_t* items, size_t count, std::string& command) {
  ka::JsonPtr obj(cJSON_CreateObject());
  if (!obj) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    const ka_pack_item_t& it = items[i];
    if (!it.key || it.type < 0 || it.type > 4) {
      if (it.type == 4 && it.value.node) cJSON_Delete(it.value.node);
      continue;
    }
    cJSON* m = nullptr;
    switch (it.type) {
      case 0:
        if (!it.value.string) continue;
        if (i == 0 && command.empty()) command = it.value.string;
        m = cJSON_CreateString(it.value.string);
        break;
      case 1:
        m = cJSON_CreateNumber(double(it.value.integer));
        break;
      case 2: {
        // An array with a negative count, or with a count but no data, is skipped like a bad item;
        // a count of 0 gives an empty array.
        if (it.count < 0 || (it.count > 0 && !it.value.array)) continue;
        m = cJSON_CreateArray();
        for (int32_t k = 0; m && k < it.count; ++k)
          cJSON_AddItemToArray(m, cJSON_CreateNumber(double(it.value.array[k])));
        break;
      }
      case 3:
        m = cJSON_CreateBool(it.value.boolean != 0);
        break;
      case 4:
        m = it.value.node;
        break;
      default:
        break;
    }
    // A failed allocation, or a type 4 item whose node is null, gives up the whole request rather
    // than send it with a member missing. After the add, obj owns m.
    if (!m) return nullptr;
    cJSON_AddItemToObject(obj.get(), it.key, m);
  }
  return obj;
}

// Copies a message into a caller buffer: at most dst_len - 1 bytes, always terminated.
int copy_out(const std::string& msg, char* dst, int dst_len) {
  if (dst && dst_len > 0) {
    // 300 bytes into a dst_len of 256 copies 255 and the NUL but returns 300, so a result of
    // dst_len or more tells the caller that the text was cut.
    const size_t n = msg.size() < size_t(dst_len - 1) ? msg.size() : size_t(dst_len - 1);
    std::memcpy(dst, msg.data(), n);
    dst[n] = '\0';
  }
  return int(msg.size());
}

}  // namespace

extern "C" {

KA_API int common_json_pack_set(ka_handle_t* rec, const ka_pack_item_t* items, size_t count) {
  if (!items || count == 0) {
    ka_log_error("Send command: Invalid input");
    return -1;
  }
  std::string command;
  // Built before the arm is looked up, so type 4 nodes are taken over by the request and freed
  // with it even when the record is unknown.
  ka::JsonPtr obj = object_from_items(items, count, command);
  const std::string framed = obj ? ka::frame_json(obj.get()) : std::string();
  if (framed.empty()) {
    ka_log_error("Failed to print JSON");
    return -1;
  }
  ka::ArmPtr arm = ka::find_arm_by_record(rec);
  if (!arm) return -1;
  return ka::send_request("common_json_pack_set", *arm, command.c_str(), framed);
}

KA_API int common_json_pack_get(ka_handle_t* rec, const char* command, char* dst, int dst_len) {
  ka::ArmPtr arm = ka::find_arm_by_record(rec);
  if (!arm || !command || !dst || dst_len <= 2) return -1;
  const std::string framed = ka::Request(command).frame();
  if (framed.empty() || framed.size() >= size_t(dst_len)) return -1;
  std::memcpy(dst, framed.data(), framed.size());
  dst[framed.size()] = '\0';
  std::lock_guard lock(arm->send_mutex);
  return arm->c.socket->send(arm->c.socket, dst, int(framed.size()));
}

KA_API void add_str_to_fifo(ka_handle_t* rec, const char* text, int len) {
  ka::ArmPtr arm = ka::find_arm_by_record(rec);
  if (!arm || !text || len <= 0) return;
  // Takes the path of a received line without the framer, so the text may raise events, feed a
  // save or be dropped instead of being queued.
  ka::dispatch_message(*arm, std::string_view(text, ka::bounded_len(text, size_t(len))),
                       ka::thread_mode() != 0);
}

KA_API int get_str_from_fifo(ka_fifo_handle_t* fifo, const char* key, char* dst, int dst_len) {
  if (!fifo || !key) return -1;
  std::string msg;
  // Removes the message before the copy, so one that dst cuts short cannot be fetched again.
  if (!fifo->take(key, msg)) return -1;
  return copy_out(msg, dst, dst_len);
}

KA_API int handle_revice_data(ka_handle_t* rec, const char* key, char* dst, int dst_len,
                              int timeout_ms) {
  ka::ArmPtr arm = ka::find_arm_by_record(rec);
  if (!arm || !key) return -1;
  std::string msg;
  if (ka::await_reply("handle_revice_data", *arm, key, timeout_ms, msg) != 0) return -1;
  return copy_out(msg, dst, dst_len);
}

// Three uses by argument: neither items nor reply_key just sleeps timeout_ms; reply_key alone
// waits for a message without sending; items are sent, and with a reply_key the answer is awaited.
// Returns the message length, 0 where no message was asked for, or -1 or -2 on failure.
KA_API int ka_pack_lock_set(const char* func, ka_robot_handle_t* handle,
                            const ka_pack_item_t* items, size_t count, const char* reply_key,
                            char* dst, int dst_len, int timeout_ms) {
  if (!func) func = "ka_pack_lock_set";
  ka::ArmPtr arm = ka::find_arm(handle);
  if (!arm) return -1;
  std::string msg;
  if (!items) {
    if (!reply_key) {
      ::sleep_cp(timeout_ms);
      return 0;
    }
    const int rc = ka::await_reply(func, *arm, reply_key, timeout_ms, msg);
    if (rc == -1) return -1;
    if (rc != 0) {
      if (std::strcmp(reply_key, "point") == 0)
        ka_log_debug("[%s] %s save_trajectory complete\n", func, "point");
      return -2;
    }
    return copy_out(msg, dst, dst_len);
  }
  std::string command;
  ka::JsonPtr obj = count ? object_from_items(items, count, command) : nullptr;
  const std::string framed = obj ? ka::frame_json(obj.get()) : std::string();
  if (framed.empty()) {
    ka_log_error("[%s] %s send error\n", func, command.c_str());
    return -1;
  }
  const ka::CommandSpec spec{command.c_str(), reply_key, ka::TimeoutClass::Fixed, timeout_ms};
  const int rc = ka::exchange_framed(func, *arm, spec, framed, msg);
  if (rc == 0 && !reply_key) return 0;
  if (rc != 0) return rc == -2 ? -2 : -1;
  const int n = copy_out(msg, dst, dst_len);
  // An empty message would give 0, which already means sent with no reply asked for, so it becomes
  // -2.
  return n > 0 ? n : -2;
}

KA_API int ka_get_data_common(ka_robot_handle_t* handle, int* out, const char* command,
                              const char* key) {
  static const char* const func = "ka_get_data_common";
  if (!command || !key) return -1;
  const ka::CommandSpec spec{command, command};
  std::string reply;
  const int rc = ka::exchange(func, handle, spec, ka::Request(command), reply);
  if (rc != 0) return rc;
  ka_parse_item_t item{};
  item.type = 1;
  item.key = key;
  const int p = common_json_parse(func, reply.c_str(), &item, 1);
  // *out is written only after a successful parse; on failure the caller's value stays as it was.
  if (p == 0 && out) *out = item.value.integer;
  return p;
}

KA_API int ka_set_data_common(ka_robot_handle_t* handle, int value, const char* command,
                              const char* key) {
  if (!command || !key) return -1;
  const ka::CommandSpec spec{command, command, ka::TimeoutClass::Long};
  std::string reply;
  ka::Request req(command);
  req.add_int(key, value);
  const int rc = ka::exchange(command, handle, spec, req, reply);
  if (rc != 0) return rc;
  // The exchange only shows that a reply came; the result is what the parse of set_state returns.
  return parse_ka_set_command(command, reply.c_str(), "set_state");
}

}  // extern "C"
