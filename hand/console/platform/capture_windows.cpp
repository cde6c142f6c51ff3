// The capture library on Windows: wpcap.dll, loaded at run time.
#include "platform/capture.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace jx::console::platform {

namespace {

constexpr const wchar_t* kCaptureFile = L"wpcap.dll";
// The capture driver installs its library in this folder of the system directory.
constexpr const wchar_t* kDriverFolder = L"\\Npcap\\";

HMODULE LoadCaptureLibrary() {
  // The application directory and the system directory only, never the current directory.
  if (HMODULE m =
          LoadLibraryExW(kCaptureFile, nullptr,
                         LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    return m;
  }
  wchar_t system_dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(system_dir, n) + kDriverFolder + kCaptureFile;
  // Its helper library sits beside it: the altered search path resolves it there.
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

template <class Fn>
Fn* Symbol(HMODULE module, const char* name) {
  return reinterpret_cast<Fn*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

CaptureCalls SystemCaptureCalls() {
  // Loaded once and kept for the life of the program: the lists it hands out point into it.
  static const CaptureCalls calls = [] {
    CaptureCalls c;
    HMODULE module = LoadCaptureLibrary();
    if (module == nullptr) return c;
    c.find_all = Symbol<int(pcap_if_t**, char*)>(module, "pcap_findalldevs");
    c.free_all = Symbol<void(pcap_if_t*)>(module, "pcap_freealldevs");
    if (c.find_all == nullptr || c.free_all == nullptr) c = {};
    return c;
  }();
  return calls;
}

}  // namespace jx::console::platform
