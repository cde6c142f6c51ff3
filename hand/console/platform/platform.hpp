// The few operating-system services the console needs, behind one interface. Every call into
// the operating system lives in exactly one implementation file per platform
// (platform_posix.cpp, platform_windows.cpp); nothing else in the console includes a system
// header beyond the C++ standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace jx::console::platform {

// Switches the console's output to UTF-8 (every text of the console is UTF-8).
void UseUtf8Console();

// --- Dynamic libraries -------------------------------------------------------------------

// An opaque handle of a loaded module; null when nothing is loaded.
using ModuleHandle = void*;

// File names of the libraries the console loads, as each platform spells them.
extern const char* const kHandLibraryFile;     // the 64-bit hand library
extern const char* const kPcanBasicFile;       // the PCAN-Basic adapter library
extern const char* const kControlCanFile;      // the CANalyst-II adapter library
extern const char* const kControlCanFdFile;    // the CAN FD analyser library
extern const char* const kEtherCatMasterFile;  // the EtherCAT master layer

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
// single keys). Restores the terminal when destroyed, and also when an interrupt or termination
// signal ends the program meanwhile; does nothing when input is no terminal. One at a time.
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

// --- Serial ports (serial_posix.cpp; COM ports in platform_windows.cpp) --------------------

using SerialHandle = std::intptr_t;  // a descriptor or handle; kNoSerial when nothing is open
inline constexpr SerialHandle kNoSerial = -1;

// What a serial operation ran into, as the console tells the cases apart.
enum class SerialError {
  kNone,
  kNotFound,       // the port does not exist
  kInUse,          // another program holds it, or no permission
  kInvalidHandle,  // the port is not (or no longer) open
  kPending,        // nothing was possible yet: try again
  kTimeout,        // the write time-out passed
  kOther,
};

struct SerialResult {
  std::size_t count = 0;  // bytes written or read
  SerialError error = SerialError::kNone;
  int code = 0;  // the system's error number, for the messages
};

// The device path of a port name: "COMn" names /dev/ttyS(n-1) on POSIX and the device \\.\COMn
// on Windows; a name beginning with '/' (POSIX) or "\\.\" (Windows) is a path already. Empty
// when the name maps to no device.
std::string SerialDevicePath(const std::string& port_name);

// Opens the port exclusively (another open of it fails as in use). error/code on failure.
SerialHandle OpenSerialPort(const std::string& port_name, SerialResult& result);

// Which step of the configuration failed.
enum class SerialConfigStep { kDone, kGetState, kSetState, kTimeouts };

// Raw 8N1 at `baud` (any rate the driver takes, also above the standard constants), no flow
// control, no translation of any byte, DTR and RTS on where the line has them, reads that
// return at once with what has arrived; then both buffers are emptied.
SerialConfigStep ConfigureSerialPort(SerialHandle port, std::uint32_t baud);

// Writes once, waiting at most `timeout_ms` for the line to take the bytes.
SerialResult WriteSerial(SerialHandle port, const std::uint8_t* data, std::size_t n,
                         int timeout_ms);

// Reads what has arrived (up to `capacity` bytes) without waiting.
SerialResult ReadSerial(SerialHandle port, std::uint8_t* buffer, std::size_t capacity);

// Waits up to `timeout_ms` for bytes to arrive (or the port to fail); true when there are.
bool WaitSerialReadable(SerialHandle port, int timeout_ms);

// Drops what the output still holds and closes the port (a stalled line never blocks it).
void CloseSerialPort(SerialHandle port);

// --- Time ----------------------------------------------------------------------------------

// The local wall-clock time now, broken down.
std::tm LocalTimeNow();

// A monotonic high-resolution clock in nanoseconds.
std::int64_t SteadyNanoseconds();

// Sleeps the calling thread for at least `microseconds`.
void SleepMicroseconds(std::int64_t microseconds);

}  // namespace jx::console::platform
