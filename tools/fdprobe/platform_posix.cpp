// POSIX implementation of fdprobe's platform services.
#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform.hpp"

namespace jx::fdprobe::platform {

const char* const kControlCanFdFile = "libControlCANFD.so";

void UseUtf8Output() {
  // Terminals here take UTF-8 bytes as they are.
}

void* LoadLibrary(const char* file_name, unsigned long& error, std::string& detail) {
  error = 0;
  detail.clear();
  // dlopen takes a name with a slash as a path and skips the library search, so such names are
  // refused.
  if (file_name == nullptr || std::strchr(file_name, '/') != nullptr) {
    error = EINVAL;
    return nullptr;
  }
  // dlopen need not set errno. Clearing it keeps an older value out, and ENOENT fills in below, so
  // a failed load does not report 0.
  errno = 0;
  // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
  void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error = errno != 0 ? static_cast<unsigned long>(errno) : ENOENT;
    if (const char* why = dlerror()) detail = why;
  }
  return handle;
}

void* FindSymbol(void* library, const char* name) {
  return library != nullptr && name != nullptr ? dlsym(library, name) : nullptr;
}

void UnloadLibrary(void* library) {
  if (library != nullptr) dlclose(library);
}

std::uint64_t TickMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // 2 s and 345678901 ns give 2345.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

void SleepMs(unsigned ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the time left in ts, so a sleep broken by a signal resumes with the
  // remainder.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace jx::fdprobe::platform
