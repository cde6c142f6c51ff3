// Library start-up in the three thread modes, the table of at most KA_MAX_ARMS arms, and
// the TCP receive thread.
//
// Locking: the table lock (a writer-preferring read-write lock, also reachable through the
// exported ka_*lock_* functions) guards only the slots. Commands hold it for the lookup, then
// work on their shared reference; no command runs while it is held, so it is never taken
// twice by one thread. Connecting happens outside it, in a reserved slot.
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "log.h"
#include "platform.h"
#include "record.h"
#include "udp.h"
#include "util.h"

extern "C" {
KA_API pthread_mutex_t m_hMutex = PTHREAD_MUTEX_INITIALIZER;
}

namespace ka {
int sync_robot_info(ka_robot_handle_t* handle);  // info.cpp
}

namespace {

thread_local bool t_library_thread = false;

pthread_rwlock_t make_rwlock() {
  pthread_rwlock_t l;
  pthread_rwlockattr_t a;
  pthread_rwlockattr_init(&a);
  // Writers first: create and delete must not starve behind a stream of lookups.
  pthread_rwlockattr_setkind_np(&a, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&l, &a);
  pthread_rwlockattr_destroy(&a);
  return l;
}

struct Library {
  pthread_rwlock_t rwlock = make_rwlock();
  std::array<ka::ArmPtr, KA_MAX_ARMS> slots{};  // guarded by rwlock
  std::array<bool, KA_MAX_ARMS> reserved{};     // guarded by rwlock: connecting
  std::atomic<uint64_t> generation{0};  // bumped on every change the receive thread must see

  std::mutex life_mutex;  // ka_init / ka_destory / the exit hook
  std::atomic<bool> running{false};
  std::atomic<bool> should_exit{false};
  std::atomic<int> mode{KA_TRIPLE_THREAD_MODE};
  ka::LibraryThread receive_thread;
  int wake_fd = -1;

  std::atomic<ka_event_callback_t> event_cb{nullptr};
  std::atomic<ka_realtime_state_callback_t> realtime_cb{nullptr};
  std::atomic<int> timeout_ms{500};
  std::atomic<int> timeout_max_ms{1000};
  std::atomic<int> timeout_modbus_ms{1000};

  std::mutex unowned_mutex;  // records made by ka_handle_init itself
  std::vector<ka::ArmPtr> unowned;
};

Library& lib() {
  return ka::forever<Library>();
}

struct ReadLock {
  ReadLock() { pthread_rwlock_rdlock(&lib().rwlock); }
  ~ReadLock() { pthread_rwlock_unlock(&lib().rwlock); }
};
struct WriteLock {
  WriteLock() { pthread_rwlock_wrlock(&lib().rwlock); }
  ~WriteLock() { pthread_rwlock_unlock(&lib().rwlock); }
};

void wake_receiver() {
  Library& l = lib();
  l.generation.fetch_add(1, std::memory_order_acq_rel);
  ka::os::wake_signal(l.wake_fd);
}

// Index of the slot holding handle, or -1; the caller holds the table lock.
int slot_of(const void* handle) {
  if (!handle) return -1;
  for (int i = 0; i < KA_MAX_ARMS; ++i) {
    const ka::ArmPtr& p = lib().slots[size_t(i)];
    if (p && static_cast<const void*>(&p->c.id) == handle) return i;
  }
  return -1;
}

// Lets go of removed records, giving the receive thread and commands that are ending a
// moment to drop theirs, so that the socket is normally closed when this returns.
void release_records(std::vector<ka::ArmPtr>& gone) {
  const auto deadline = ka::Clock::now() + std::chrono::milliseconds(1000);
  for (ka::ArmPtr& p : gone) {
    while (p.use_count() > 1 && ka::Clock::now() < deadline) ka::os::sleep_ms(1);
    p.reset();
  }
  gone.clear();
}

std::vector<ka::ArmPtr> live_arms() {
  std::vector<ka::ArmPtr> out;
  ReadLock lock;
  for (const ka::ArmPtr& p : lib().slots)
    if (p && p->fd() > 0 && !p->dead()) out.push_back(p);
  return out;
}

void receive_loop() {
  ka::mark_library_thread();
  Library& l = lib();
  std::vector<ka::ArmPtr> arms;
  uint64_t seen = ~uint64_t(0);
  std::vector<ka::os::Watch> fds;
  while (!l.should_exit.load(std::memory_order_acquire)) {
    const uint64_t g = l.generation.load(std::memory_order_acquire);
    if (g != seen) {
      arms = live_arms();
      seen = g;
    }
    fds.assign(1, ka::os::Watch{l.wake_fd});
    for (const ka::ArmPtr& a : arms) fds.push_back(ka::os::Watch{a->dead() ? -1 : a->fd()});
    // Sleeps until a controller sends, the table changes or the library stops; the bound
    // only guards against a lost wake-up.
    const int pr = ka::os::wait_readable(fds.data(), fds.size(), 1000);
    if (pr <= 0) continue;
    if (fds[0].ready) ka::os::wake_drain(l.wake_fd);
    for (size_t i = 1; i < fds.size(); ++i)
      if (fds[i].ready) ka::pump_socket(*arms[i - 1], true);
  }
  arms.clear();
}

// Run by exit() when the host ends without ka_destory (see platform.h): the threads stop
// before the host's own static state goes, and nothing is released, so a thread left running
// or a host thread still inside a command only meets valid state. ka_destory stays usable.
void stop_at_exit() {
  Library& l = lib();
  // A bounded try (no timed lock: not every thread checker follows one): ka_init or
  // ka_destory may be running on another thread.
  std::unique_lock life(l.life_mutex, std::defer_lock);
  const auto give_up = ka::Clock::now() + std::chrono::seconds(2);
  while (!life.try_lock()) {
    if (ka::Clock::now() >= give_up) return;
    ka::os::sleep_ms(1);
  }
  if (!l.running.load()) return;
  constexpr std::chrono::milliseconds kBound{1000};
  l.should_exit.store(true, std::memory_order_release);
  wake_receiver();
  l.receive_thread.join_within(kBound);
  if (l.mode.load() == KA_TRIPLE_THREAD_MODE) ka::udp::stop_within(kBound);
}

ka::ArmPtr new_record(const char* ip, int port) {
  ka_socket_handle_t* s = ka_socket_handle_init(ip, port);
  if (!s) return nullptr;
  ka::ArmPtr rec;
  try {
    rec = std::make_shared<ka::ArmRecord>();
  } catch (...) {
    ka_socket_handle_destroy(s);
    return nullptr;
  }
  rec->c.socket = s;
  rec->c.fifo_handle = &rec->fifo;
  s->connect(s);
  return rec;
}

}  // namespace

namespace ka {

bool on_library_thread() {
  return t_library_thread;
}
void mark_library_thread() {
  t_library_thread = true;
}

ArmRecord::~ArmRecord() {
  ka_socket_handle_destroy(c.socket);
}

std::mutex& ArmRecord::exchange_lock(std::string_view key) {
  std::lock_guard lock(locks_mutex_);
  auto it = locks_.find(key);
  if (it == locks_.end())
    it = locks_.emplace(std::string(key), std::make_unique<std::mutex>()).first;
  return *it->second;
}

void ArmRecord::mark_dead(const char* why) {
  if (dead_.exchange(true, std::memory_order_acq_rel)) return;
  if (why) ka_log_error("%s", why);
  const int fd = this->fd();
  if (fd > 0) ka::os::shutdown_both(fd);
  fifo.mark_dead();
  wake_receiver();
}

ArmPtr find_arm(const ka_robot_handle_t* handle) {
  ReadLock lock;
  const int i = slot_of(handle);
  return i < 0 ? nullptr : lib().slots[size_t(i)];
}

bool still_tabled(const ArmRecord& rec) {
  ReadLock lock;
  return slot_of(&rec.c.id) >= 0;
}

ArmPtr find_arm_by_record(const ka_handle_t* rec) {
  return rec ? find_arm(reinterpret_cast<const ka_robot_handle_t*>(&rec->id)) : nullptr;
}

int thread_mode() {
  return lib().mode.load(std::memory_order_relaxed);
}
int timeout_default_ms() {
  return lib().timeout_ms.load(std::memory_order_relaxed);
}
int timeout_long_ms() {
  return lib().timeout_max_ms.load(std::memory_order_relaxed);
}
int timeout_modbus_ms() {
  return lib().timeout_modbus_ms.load(std::memory_order_relaxed);
}
void set_timeout_modbus_ms(int ms) {
  lib().timeout_modbus_ms.store(ms, std::memory_order_relaxed);
}
ka_event_callback_t event_callback() {
  return lib().event_cb.load(std::memory_order_acquire);
}
ka_realtime_state_callback_t realtime_callback() {
  return lib().realtime_cb.load(std::memory_order_acquire);
}

}  // namespace ka

extern "C" {

KA_API const char* ka_api_version(void) {
  return "1.1.0";
}

KA_API int ka_init(int mode) {
  if (ka::on_library_thread()) {
    ka_log_error("[ka_init] cannot be called from a library callback\n");
    return -1;
  }
  if (mode < KA_SINGLE_THREAD_MODE || mode > KA_TRIPLE_THREAD_MODE) {
    ka_log_error("[ka_init] unknown thread mode %d\n", mode);
    return -1;
  }
  Library& l = lib();
  std::lock_guard life(l.life_mutex);
  if (l.running.load()) {
    ka_log_error("[ka_init] the library is already running; call ka_destory first\n");
    return -1;
  }
  {
    WriteLock lock;
    for (auto& s : l.slots) s.reset();
    l.reserved.fill(false);
  }
  l.mode.store(mode);
  l.should_exit.store(false);
  if (l.wake_fd < 0) l.wake_fd = ka::os::wake_open();
  if (mode != KA_SINGLE_THREAD_MODE) {
    if (l.wake_fd < 0) {
      ka_log_error("Error creating thread thread_id: %d\n", errno);
      return -1;
    }
    if (!l.receive_thread.start(receive_loop)) {
      ka_log_error("Error creating thread thread_id: %d\n", errno);
      return -1;
    }
    if (mode == KA_TRIPLE_THREAD_MODE && ka::udp::start() != 0) {
      ka_log_error("Error creating thread thread_udp_id: %d\n", errno);
      l.should_exit.store(true);
      wake_receiver();
      l.receive_thread.join();
      return -1;
    }
  }
  l.running.store(true);
  static std::once_flag hook;
  std::call_once(hook, [] { std::atexit(stop_at_exit); });
  return 0;
}

KA_API int ka_destory(void) {
  if (ka::on_library_thread()) {
    ka_log_error("[ka_destory] cannot be called from a library callback\n");
    return -1;
  }
  Library& l = lib();
  std::lock_guard life(l.life_mutex);
  l.should_exit.store(true, std::memory_order_release);
  wake_receiver();
  l.receive_thread.join();
  if (l.mode.load() == KA_TRIPLE_THREAD_MODE && l.running.load()) ka::udp::stop();
  std::vector<ka::ArmPtr> gone;
  {
    WriteLock lock;
    for (auto& s : l.slots) {
      if (s) gone.push_back(std::move(s));
      s.reset();
    }
  }
  for (auto& p : gone) {
    ka::udp::on_arm_removed(*p);
    p->mark_dead(nullptr);
  }
  release_records(gone);
  {
    std::lock_guard lock(l.unowned_mutex);
    l.unowned.clear();
  }
  l.running.store(false);
  return 0;
}

KA_API ka_handle_t* ka_handle_init(const char* ip, int port) {
  ka::ArmPtr rec = new_record(ip, port);
  if (!rec) return nullptr;
  Library& l = lib();
  std::lock_guard lock(l.unowned_mutex);
  l.unowned.push_back(rec);
  return &rec->c;
}

KA_API ka_robot_handle_t* ka_create_robot_arm(const char* ip, int port) {
  static const char* const func = "ka_create_robot_arm";
  if (ka::on_library_thread()) {
    ka_log_error("[%s] cannot be called from a library callback\n", func);
    return nullptr;
  }
  Library& l = lib();
  if (!l.running.load()) {
    ka_log_error("[%s] the library is not initialised (ka_init)\n", func);
    return nullptr;
  }
  int slot = -1;
  {
    WriteLock lock;
    for (int i = 0; i < KA_MAX_ARMS && slot < 0; ++i)
      if (!l.slots[size_t(i)] && !l.reserved[size_t(i)]) slot = i;
    if (slot < 0) {
      ka_log_error("[%s] robot num is max", func);
      return nullptr;
    }
    l.reserved[size_t(slot)] = true;
  }
  // The connect may take up to its deadline; the slot is reserved meanwhile and every other
  // arm keeps working.
  ka::ArmPtr rec = new_record(ip, port);
  auto* handle = rec ? reinterpret_cast<ka_robot_handle_t*>(&rec->c.id) : nullptr;
  {
    WriteLock lock;
    l.reserved[size_t(slot)] = false;
    if (!rec) {
      ka_log_error("[%s] invalid controller address or port\n", func);
      return nullptr;
    }
    l.slots[size_t(slot)] = rec;
    if (rec->fd() <= 0) {
      ka_log_error("[%s] socket connect err!\n", func);
      rec->store(rec->c.id, -1);
      return handle;
    }
    rec->store(rec->c.id, slot + 1);
  }
  wake_receiver();
  const int rc = ka::sync_robot_info(handle);
  ka_algo_arm_state_set(handle);
  {
    WriteLock lock;
    if (slot_of(handle) < 0) return nullptr;  // deleted meanwhile by another thread
    if (rc != 0) {
      ka_log_error("[%s] get robot info err!\n", func);
      rec->store(rec->c.id, -1);
    }
  }
  return handle;
}

KA_API int ka_delete_robot_arm(ka_robot_handle_t* handle) {
  if (ka::on_library_thread()) {
    ka_log_error("[ka_delete_robot_arm] cannot be called from a library callback\n");
    return -1;
  }
  std::vector<ka::ArmPtr> gone;
  {
    WriteLock lock;
    const int i = slot_of(handle);
    if (i < 0) {
      ka_log_error("not find handle\n");
      return -1;
    }
    gone.push_back(std::move(lib().slots[size_t(i)]));
    lib().slots[size_t(i)].reset();
  }
  ka::udp::on_arm_removed(*gone[0]);
  gone[0]->mark_dead(nullptr);
  release_records(gone);
  return 0;
}

KA_API ka_handle_t* ka_get_ka_handle_by_robot_handle(ka_robot_handle_t* handle) {
  const int i = slot_of(handle);
  return i < 0 ? nullptr : &lib().slots[size_t(i)]->c;
}

KA_API ka_handle_t* ka_get_ka_handle_by_fifo_handle(ka_fifo_handle_t* fifo) {
  if (!fifo) return nullptr;
  for (const ka::ArmPtr& p : lib().slots)
    if (p && &p->fifo == fifo) return &p->c;
  return nullptr;
}

KA_API int ka_get_arm_dof(ka_robot_handle_t* handle, int* dof) {
  ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) return -1;
  const int d = rec->load(rec->c.dof);
  if (d < 1 || d > KA_MAX_DOF) return -1;
  if (dof) *dof = d;
  return 0;
}

KA_API int ka_set_robot_dof(ka_robot_handle_t* handle, int dof) {
  ka::ArmPtr rec = ka::find_arm(handle);
  if (!rec) return -1;
  if (dof < 1 || dof > KA_MAX_DOF) return -2;
  rec->store(rec->c.dof, dof);
  return 0;
}

KA_API void ka_set_timeout(int ms) {
  lib().timeout_ms.store(ms);
  lib().timeout_max_ms.store(ms);
}

KA_API void ka_get_arm_event_call_back(ka_event_callback_t fn) {
  if (fn) lib().event_cb.store(fn, std::memory_order_release);
}

KA_API void ka_realtime_arm_state_call_back(ka_realtime_state_callback_t fn) {
  if (fn) lib().realtime_cb.store(fn, std::memory_order_release);
}

KA_API int ka_rwlock_init(void) {
  return 0;
}  // the lock is initialised with the library
KA_API int ka_rdlock_lock(void) {
  return pthread_rwlock_rdlock(&lib().rwlock);
}
KA_API int ka_wrlock_lock(void) {
  return pthread_rwlock_wrlock(&lib().rwlock);
}
KA_API int ka_rdlock_unlock(void) {
  return pthread_rwlock_unlock(&lib().rwlock);
}
KA_API int ka_wrlock_unlock(void) {
  return pthread_rwlock_unlock(&lib().rwlock);
}
KA_API int ka_mutex_lock(void) {
  return pthread_mutex_lock(&m_hMutex);
}
KA_API int ka_mutex_unlock(void) {
  return pthread_mutex_unlock(&m_hMutex);
}

KA_API void* thread_socket_receive(void*) {
  // The receive thread's body; ka_init starts it. Running it on a caller's thread would
  // compete with the library's own receive thread.
  if (!lib().receive_thread.is_current()) return nullptr;
  receive_loop();
  return nullptr;
}

}  // extern "C"
