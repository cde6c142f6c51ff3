// The few operating-system services the console needs, behind one interface. Every call into
// the operating system lives in exactly one implementation file per platform
// (platform_posix.cpp, platform_windows.cpp); nothing else in the console includes a system
// header beyond the C++ standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace jx::console::platform {

// Switches the console's output to UTF-8 (every text of the console is UTF-8).
void UseUtf8Console();

// --- Dynamic libraries -------------------------------------------------------------------

// An opaque handle of a loaded module; null when nothing is loaded.
using ModuleHandle = void*;

// File names of the libraries the console loads, as each platform spells them.
extern const char* const kHandLibraryFile;  // the 64-bit hand library
extern const char* const kPcanBasicFile;    // the PCAN-Basic adapter library

// The directory holding the running executable, without a trailing separator; empty when the
// system cannot tell.
std::string ExecutableDirectory();

// Joins a directory and a file name with the platform's separator.
std::string JoinPath(const std::string& dir, const std::string& file);

// Loads a module from an absolute path only: no search path and never the current directory.
ModuleHandle LoadModuleFromPath(const std::string& absolute_path);

// Loads a vendor module by its plain name through the system loader's own search (how a vendor
// library installed on the system is found), never from the current directory.
ModuleHandle LoadSystemModule(const char* file_name);

// Looks an exported symbol up by name; null when missing or when the module is null.
void* FindSymbol(ModuleHandle module, const char* name);

void UnloadModule(ModuleHandle module);

// --- Standard input ------------------------------------------------------------------------

// Reads up to `capacity` bytes of standard input, blocking until at least one byte is there.
// Returns the count, 0 at end of input; a read error counts as end of input.
std::size_t ReadStdin(char* buffer, std::size_t capacity);

// True when standard input has data (or its end) ready within `timeout_ms` (0: do not wait).
bool StdinReady(int timeout_ms);

// True when standard input is an interactive terminal.
bool StdinIsTerminal();

// Drops the type-ahead the terminal holds for standard input (nothing on a pipe or a file).
void DiscardTerminalInput();

// While alive, keys reach the program one at a time and are not echoed (the timed loops poll
// single keys). Restores the terminal when destroyed; does nothing when input is no terminal.
class KeyboardMode {
 public:
  KeyboardMode();
  ~KeyboardMode();
  KeyboardMode(const KeyboardMode&) = delete;
  KeyboardMode& operator=(const KeyboardMode&) = delete;

 private:
  bool active_ = false;
  unsigned char saved_[128] = {};  // the platform's saved terminal settings
};

// --- Time ----------------------------------------------------------------------------------

// A monotonic high-resolution clock in nanoseconds.
std::int64_t SteadyNanoseconds();

// Sleeps the calling thread for at least `microseconds`.
void SleepMicroseconds(std::int64_t microseconds);

}  // namespace jx::console::platform
