// Windows implementation of fdprobe's platform services.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After windows.h: it builds on its types.
#include <mmsystem.h>
// The interface's own LoadLibrary, not the system's macro of that name.
#undef LoadLibrary

#include <cstring>
#include <string>

#include "platform.hpp"

namespace jx::fdprobe::platform {

const char* const kControlCanFdFile = "ControlCANFD.dll";

namespace {

std::wstring Widen(const char* s) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
  w.resize(static_cast<std::size_t>(n - 1));
  return w;
}

std::string Describe(DWORD error) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n > 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

void UseUtf8Output() {
  SetConsoleOutputCP(CP_UTF8);
  // Sleep(1) otherwise resolves to the default scheduler tick of about 15.6 ms.
  timeBeginPeriod(1);
}

void* LoadLibrary(const char* file_name, unsigned long& error, std::string& detail) {
  error = 0;
  detail.clear();
  if (file_name == nullptr || std::strpbrk(file_name, "\\/") != nullptr) {
    error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  // The application directory and the system directory only, never the current directory.
  HMODULE m = LoadLibraryExW(Widen(file_name).c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (m == nullptr) {
    error = GetLastError();
    detail = Describe(error);
  }
  return reinterpret_cast<void*>(m);
}

void* FindSymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadLibrary(void* library) {
  if (library != nullptr) FreeLibrary(static_cast<HMODULE>(library));
}

std::uint64_t TickMs() {
  return GetTickCount64();
}

void SleepMs(unsigned ms) {
  Sleep(ms);
}

}  // namespace jx::fdprobe::platform
