// A hand library that fails where the real one would not, to test how the console handles it:
// built with JX_FAKE_INIT_FAILS its bus set-up refuses; without it the set-up export is missing.
#include <cstdint>

#define JX_FAKE_EXPORT extern "C" __attribute__((visibility("default")))

JX_FAKE_EXPORT int AddListen(void*, void*, void*) {
  return -1;
}

#ifdef JX_FAKE_INIT_FAILS
JX_FAKE_EXPORT std::uint8_t JxCanServoBusInit(void*, void*, std::uint16_t*, std::uint16_t) {
  return 255;
}
#endif
