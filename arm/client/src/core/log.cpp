// Logging: four level functions feeding one process-wide sink (standard error by default, a
// caller's callback, or the append-mode log file with local-time stamps).
#include "log.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "armclient.h"

namespace {

void stderr_sink(const char* format, va_list args) {
  default_log(format, args);
}

std::atomic<ka_log_callback_t> g_sink{&stderr_sink};
std::atomic<unsigned> g_threshold{KA_LOG_ERROR};

// The log file and the lines written to it; one line is written and flushed at a time.
std::mutex g_file_mutex;
FILE* g_log_file = nullptr;

void emit(unsigned level, const char* format, va_list args) {
  if (g_threshold.load(std::memory_order_relaxed) > level) return;
  ka_log_callback_t fn = g_sink.load(std::memory_order_acquire);
  if (fn) fn(format, args);
}

void format_time(char (&out)[KA_TIME_TEXT_SIZE]) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d_%02d_%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

bool contains_password(std::string_view key) {
  static constexpr std::string_view word = "password";
  if (key.size() < word.size()) return false;
  for (size_t i = 0; i + word.size() <= key.size(); ++i) {
    size_t j = 0;
    while (j < word.size() && std::tolower(static_cast<unsigned char>(key[i + j])) == word[j]) ++j;
    if (j == word.size()) return true;
  }
  return false;
}

// Scans one JSON string starting at the opening quote; returns the index after the closing
// quote (or the end) and the decoded ASCII content (escapes \uXXXX below 0x80 decoded, so a
// spelled-out key cannot slip past the mask).
size_t scan_string(std::string_view s, size_t i, std::string* decoded) {
  ++i;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') return i + 1;
    if (c == '\\' && i + 1 < s.size()) {
      const char e = s[i + 1];
      if (e == 'u' && i + 5 < s.size()) {
        unsigned v = 0;
        bool ok = true;
        for (size_t k = i + 2; k < i + 6; ++k) {
          const int d = std::isxdigit(static_cast<unsigned char>(s[k]))
                            ? (std::isdigit(static_cast<unsigned char>(s[k]))
                                   ? s[k] - '0'
                                   : (std::tolower(s[k]) - 'a' + 10))
                            : -1;
          if (d < 0) {
            ok = false;
            break;
          }
          v = v * 16 + unsigned(d);
        }
        if (decoded) decoded->push_back(ok && v < 0x80 ? char(v) : '?');
        i += ok ? 6 : 2;
        continue;
      }
      if (decoded) decoded->push_back(e);
      i += 2;
      continue;
    }
    if (decoded) decoded->push_back(c);
    ++i;
  }
  return i;
}

// Index after one JSON value starting at i (string, or a balanced object/array, or a bare
// token up to , } ] or white space).
size_t skip_value(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return scan_string(s, i, nullptr);
  if (s[i] == '{' || s[i] == '[') {
    int depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = scan_string(s, i, nullptr);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' &&
         !std::isspace(static_cast<unsigned char>(s[i])))
    ++i;
  return i;
}

}  // namespace

namespace ka {

bool is_secret_key(std::string_view key) {
  return contains_password(key);
}

bool log_enabled(unsigned level) {
  return g_threshold.load(std::memory_order_relaxed) <= level;
}

std::string mask_secrets(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      out.push_back(s[i++]);
      continue;
    }
    std::string key;
    const size_t end = scan_string(s, i, &key);
    out.append(s.substr(i, end - i));
    i = end;
    size_t j = i;
    while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    if (j >= s.size() || s[j] != ':' || !contains_password(key)) continue;
    ++j;
    while (j < s.size() && std::isspace(static_cast<unsigned char>(s[j]))) ++j;
    out.append(s.substr(i, j - i));
    out.append("\"******\"");
    i = skip_value(s, j);
  }
  return out;
}

void log_json(unsigned level, const char* format, std::string_view text) {
  if (!log_enabled(level)) return;
  const std::string masked = mask_secrets(text);
  ka_log(level, format, masked.c_str());
}

}  // namespace ka

extern "C" {

KA_API int default_log(const char* format, va_list args) {
  if (!format) return -1;
  return std::vfprintf(stderr, format, args);
}

// One body for the four level functions and ka_log.
#define KA_LEVEL_FUNCTION(name, level)        \
  KA_API void name(const char* format, ...) { \
    va_list ap;                               \
    va_start(ap, format);                     \
    emit(level, format, ap);                  \
    va_end(ap);                               \
  }
KA_LEVEL_FUNCTION(ka_log_debug, KA_LOG_DEBUG)
KA_LEVEL_FUNCTION(ka_log_info, KA_LOG_INFO)
KA_LEVEL_FUNCTION(ka_log_warn, KA_LOG_WARN)
KA_LEVEL_FUNCTION(ka_log_error, KA_LOG_ERROR)
#undef KA_LEVEL_FUNCTION

KA_API void ka_log(ka_log_level_t level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  emit(level, format, ap);
  va_end(ap);
}

KA_API void ka_set_log_callback(ka_log_callback_t fn, int level) {
  g_threshold.store(static_cast<unsigned>(level), std::memory_order_relaxed);
  g_sink.store(fn ? fn : &stderr_sink, std::memory_order_release);
}
KA_API void ka_set_log_call_back(ka_log_callback_t fn, int level) {
  ka_set_log_callback(fn, level);
}

KA_API const char* ka_get_cur_time(void) {
  // One buffer per thread: concurrent log lines never overwrite each other's stamp.
  thread_local char text[KA_TIME_TEXT_SIZE];
  format_time(text);
  return text;
}

KA_API void custom_api_log(const char* format, va_list args) {
  if (!format) {
    std::fputs("Error: message is a null pointer\n", stderr);
    return;
  }
  char message[KA_LOG_LINE_SIZE];
  std::vsnprintf(message, sizeof message, format, args);
  char stamp[KA_TIME_TEXT_SIZE];
  format_time(stamp);
  std::lock_guard lock(g_file_mutex);
  if (!g_log_file) return;
  std::fprintf(g_log_file, "[%s]: %s\n", stamp, message);
  std::fflush(g_log_file);
}

KA_API void ka_set_log_save(const char* path) {
  // A library never ends its host process: an unopenable file is reported, the old sink stays.
  FILE* f = path ? std::fopen(path, "a") : nullptr;
  if (!f) {
    std::fprintf(stderr, "Failed to open log file: %s\n", std::strerror(path ? errno : EINVAL));
    return;
  }
  char stamp[KA_TIME_TEXT_SIZE];
  format_time(stamp);
  std::fprintf(f, "[%s] Begin API Testing.\n", stamp);
  std::fflush(f);
  {
    std::lock_guard lock(g_file_mutex);
    // Sink calls write through the file only under this mutex, so a previous one can go.
    if (g_log_file) std::fclose(g_log_file);
    g_log_file = f;
  }
  g_threshold.store(KA_LOG_DEBUG, std::memory_order_relaxed);
  g_sink.store(&custom_api_log, std::memory_order_release);
}

}  // extern "C"
