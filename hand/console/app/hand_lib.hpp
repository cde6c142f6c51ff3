// The console's binding of the hand library. The library is loaded at run time and every
// export is looked up by name at the moment it is used, so a library that lacks one export
// fails only that one use. The records and signatures are the library's own header's.
#pragma once

#include <string>

#include "JxhandLib.h"
#include "platform/platform.hpp"

namespace jx::console {

using ::CanMsg;
using ::HookItem;
using ::JxCanServoBus;
using ::ListenItem;
using ::MsgCallback;
using ::ServoInfo;
using ::TransmitCallback;

// Owns one loaded module and looks its exports up by name at each call.
class LoadedModule {
 public:
  LoadedModule() = default;
  explicit LoadedModule(platform::ModuleHandle handle) : handle_(handle) {}
  ~LoadedModule() { Reset(); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  bool Loaded() const { return handle_ != nullptr; }
  void Reset() {
    platform::UnloadModule(handle_);
    handle_ = nullptr;
  }
  void Adopt(platform::ModuleHandle handle) {
    Reset();
    handle_ = handle;
  }

  // The export `name` as a function of type Fn, or null when it (or the module) is missing.
  template <class Fn>
  Fn* Find(const char* name) const {
    return reinterpret_cast<Fn*>(platform::FindSymbol(handle_, name));
  }

 private:
  platform::ModuleHandle handle_ = nullptr;
};

// Shorthand for the lookup of a hand library export by its own name.
#define JX_HAND_EXPORT(module, name) ((module).Find<decltype(::name)>(#name))

}  // namespace jx::console
