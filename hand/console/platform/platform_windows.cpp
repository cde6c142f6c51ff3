// Windows implementation of the console's platform services.
#include "platform/platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: the other two build on its types.
#include <windows.h>

#include <conio.h>
#include <mmsystem.h>

#include <cstring>
#include <ctime>

namespace jx::console::platform {

const char* const kHandLibraryFile = "JxhandLibx64.dll";
const char* const kPcanBasicFile = "PCANBasic.dll";
const char* const kEtherCatMasterFile = "soem.dll";
const char* const kControlCanFile = "ControlCAN.dll";
const char* const kControlCanFdFile = "ControlCANFD.dll";

namespace {

HANDLE StdinHandle() {
  return GetStdHandle(STD_INPUT_HANDLE);
}

bool IsConsoleHandle(HANDLE h) {
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) != 0;
}

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Narrow(const wchar_t* w, int len) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace

void UseUtf8Console() {
  SetConsoleOutputCP(CP_UTF8);
  // Sleep(1) otherwise resolves to the default scheduler tick of about 15.6 ms.
  timeBeginPeriod(1);
}

std::string ExecutableDirectory() {
  wchar_t path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  if (n == 0 || n >= std::size(path)) return {};
  int end = static_cast<int>(n);
  while (end > 0 && path[end - 1] != L'\\' && path[end - 1] != L'/') --end;
  if (end <= 1) return {};
  return Narrow(path, end - 1);
}

std::string JoinPath(const std::string& dir, const std::string& file) {
  if (dir.empty() || dir.back() == '\\' || dir.back() == '/') return dir + file;
  return dir + "\\" + file;
}

ModuleHandle LoadModuleFromPath(const std::string& absolute_path) {
  if (absolute_path.size() < 3 || absolute_path[1] != ':') return nullptr;
  // The altered search path resolves the module's own dependencies beside it, not in the
  // current directory.
  return LoadLibraryExW(Widen(absolute_path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

ModuleHandle LoadSystemModule(const char* file_name) {
  if (file_name == nullptr || std::strpbrk(file_name, "\\/") != nullptr) return nullptr;
  // The application directory and the system directory only: a module planted in the current
  // directory is never picked up.
  return LoadLibraryExW(Widen(file_name).c_str(), nullptr,
                        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* FindSymbol(ModuleHandle module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(ModuleHandle module) {
  if (module != nullptr) FreeLibrary(static_cast<HMODULE>(module));
}

std::size_t ReadStdin(char* buffer, std::size_t capacity) {
  DWORD got = 0;
  if (!ReadFile(StdinHandle(), buffer, static_cast<DWORD>(capacity), &got, nullptr)) return 0;
  return got;
}

bool StdinReady(int timeout_ms) {
  HANDLE h = StdinHandle();
  if (IsConsoleHandle(h)) {
    const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms);
    do {
      if (_kbhit()) return true;
      if (timeout_ms > 0) Sleep(1);
    } while (timeout_ms < 0 || static_cast<LONG>(deadline - GetTickCount()) > 0);
    return false;
  }
  const DWORD deadline = GetTickCount() + static_cast<DWORD>(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
      return true;  // a file or the end
    if (available > 0) return true;
    if (timeout_ms >= 0 && static_cast<LONG>(deadline - GetTickCount()) <= 0) return false;
    Sleep(1);
  }
}

bool StdinIsTerminal() {
  return IsConsoleHandle(StdinHandle());
}

void DiscardTerminalInput() {
  HANDLE h = StdinHandle();
  if (IsConsoleHandle(h)) FlushConsoleInputBuffer(h);
}

static_assert(sizeof(DWORD) <= 128, "saved console mode does not fit");

KeyboardMode::KeyboardMode() {
  HANDLE h = StdinHandle();
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return;
  std::memcpy(saved_, &mode, sizeof(mode));
  active_ =
      SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0;
}

KeyboardMode::~KeyboardMode() {
  if (!active_) return;
  DWORD mode = 0;
  std::memcpy(&mode, saved_, sizeof(mode));
  SetConsoleMode(StdinHandle(), mode);
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  return local;
}

std::int64_t SteadyNanoseconds() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const LONGLONG seconds = now.QuadPart / frequency;
  const LONGLONG rest = now.QuadPart % frequency;
  return static_cast<std::int64_t>(seconds) * 1000000000 +
         static_cast<std::int64_t>(rest * 1000000000 / frequency);
}

void SleepMicroseconds(std::int64_t microseconds) {
  if (microseconds <= 0) return;
  // Sub-millisecond waits round up to one scheduler millisecond.
  Sleep(static_cast<DWORD>((microseconds + 999) / 1000));
}

}  // namespace jx::console::platform
