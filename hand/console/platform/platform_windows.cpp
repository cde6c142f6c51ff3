// Windows implementation of the console's platform services.
#include "platform/platform.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// windows.h first: the other two build on its types.
#include <windows.h>

#include <conio.h>
#include <mmsystem.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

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

namespace {

// The console mode to restore when Ctrl+C or closing the window ends the program while the
// keyboard mode is on.
std::atomic<DWORD> g_restore_mode{0};

BOOL WINAPI RestoreOnControl(DWORD) {
  SetConsoleMode(StdinHandle(), g_restore_mode.load());
  return FALSE;  // the default handling goes on and ends the program
}

}  // namespace

KeyboardMode::KeyboardMode() {
  HANDLE h = StdinHandle();
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) return;
  std::memcpy(saved_, &mode, sizeof(mode));
  g_restore_mode.store(mode);
  SetConsoleCtrlHandler(RestoreOnControl, TRUE);
  active_ =
      SetConsoleMode(h, mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0;
  if (!active_) SetConsoleCtrlHandler(RestoreOnControl, FALSE);
}

KeyboardMode::~KeyboardMode() {
  if (!active_) return;
  DWORD mode = 0;
  std::memcpy(&mode, saved_, sizeof(mode));
  SetConsoleMode(StdinHandle(), mode);
  SetConsoleCtrlHandler(RestoreOnControl, FALSE);
}

// --- COM ports ---------------------------------------------------------------------------
// The port is opened for overlapped I/O: the RS485 bus reads on its own thread while another
// writes, and a handle without it would make every call wait for the one in progress.

namespace {

HANDLE PortHandle(SerialHandle port) {
  return reinterpret_cast<HANDLE>(port);
}

SerialError Classify(DWORD e) {
  switch (e) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return SerialError::kNotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return SerialError::kInUse;
    case ERROR_INVALID_HANDLE:
      return SerialError::kInvalidHandle;
    case ERROR_IO_PENDING:
    case ERROR_OPERATION_ABORTED:
      return SerialError::kPending;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
      return SerialError::kTimeout;
    default:
      return SerialError::kOther;
  }
}

SerialResult Failure(DWORD e) {
  return {0, Classify(e), static_cast<int>(e)};
}

// One overlapped operation's record and its event, closed when the operation is over.
class Overlapped {
 public:
  Overlapped() { ov_.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  ~Overlapped() {
    if (ov_.hEvent != nullptr) CloseHandle(ov_.hEvent);
  }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;

  bool ok() const { return ov_.hEvent != nullptr; }
  OVERLAPPED* get() { return &ov_; }

  // Waits up to `timeout_ms` (negative: no limit) for the operation that reported
  // ERROR_IO_PENDING; past it the operation is cancelled. The bytes it moved go to `count`.
  // True when it completed; false with `error` otherwise.
  bool Finish(HANDLE h, int timeout_ms, DWORD& count, DWORD& error) {
    const DWORD wait = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
    const bool done = WaitForSingleObject(ov_.hEvent, wait) == WAIT_OBJECT_0;
    if (!done) CancelIoEx(h, &ov_);
    // After a cancel the operation still has to end before its record may go.
    if (GetOverlappedResult(h, &ov_, &count, TRUE)) return true;
    error = done ? GetLastError() : static_cast<DWORD>(WAIT_TIMEOUT);
    return false;
  }

 private:
  OVERLAPPED ov_{};
};

}  // namespace

std::string SerialDevicePath(const std::string& port_name) {
  if (port_name.rfind("\\\\.\\", 0) == 0) return port_name;
  if (port_name.size() < 4 || port_name.compare(0, 3, "COM") != 0) return {};
  char* end = nullptr;
  const long n = std::strtol(port_name.c_str() + 3, &end, 10);
  if (*end != '\0' || n < 1 || n > 256) return {};
  // The device name space reaches every port; the plain name only COM1 to COM9.
  return "\\\\.\\COM" + std::to_string(n);
}

SerialHandle OpenSerialPort(const std::string& port_name, SerialResult& result) {
  result = {};
  const std::string path = SerialDevicePath(port_name);
  if (path.empty()) {
    result = Failure(ERROR_FILE_NOT_FOUND);
    return kNoSerial;
  }
  // No sharing: a second open of the port fails as in use.
  HANDLE h = CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    result = Failure(GetLastError());
    return kNoSerial;
  }
  if (GetFileType(h) != FILE_TYPE_CHAR) {
    CloseHandle(h);
    result = Failure(ERROR_FILE_NOT_FOUND);
    return kNoSerial;
  }
  return reinterpret_cast<SerialHandle>(h);
}

SerialConfigStep ConfigureSerialPort(SerialHandle port, std::uint32_t baud) {
  HANDLE h = PortHandle(port);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(h, &dcb)) return SerialConfigStep::kGetState;
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = TRUE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(h, &dcb)) return SerialConfigStep::kSetState;
  // Reads return at once with what has arrived; writes are timed by WriteSerial itself.
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = MAXDWORD;
  if (!SetCommTimeouts(h, &t) || !SetCommMask(h, EV_RXCHAR | EV_ERR)) {
    return SerialConfigStep::kTimeouts;
  }
  PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
  return SerialConfigStep::kDone;
}

SerialResult WriteSerial(SerialHandle port, const std::uint8_t* data, std::size_t n,
                         int timeout_ms) {
  if (port == kNoSerial) return Failure(ERROR_INVALID_HANDLE);
  HANDLE h = PortHandle(port);
  Overlapped ov;
  if (!ov.ok()) return Failure(GetLastError());
  const DWORD size = n > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n);
  DWORD written = 0;
  if (!WriteFile(h, data, size, &written, ov.get())) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return Failure(error);
    if (!ov.Finish(h, timeout_ms, written, error)) {
      // A write cut off by the time-out may still have moved some bytes.
      if (written > 0) return {written, SerialError::kNone, 0};
      return Failure(error == ERROR_OPERATION_ABORTED ? static_cast<DWORD>(WAIT_TIMEOUT) : error);
    }
  }
  return {written, SerialError::kNone, 0};
}

SerialResult ReadSerial(SerialHandle port, std::uint8_t* buffer, std::size_t capacity) {
  if (port == kNoSerial) return Failure(ERROR_INVALID_HANDLE);
  HANDLE h = PortHandle(port);
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(h, &errors, &status)) return Failure(GetLastError());
  if (status.cbInQue == 0 || capacity == 0) return {0, SerialError::kNone, 0};
  Overlapped ov;
  if (!ov.ok()) return Failure(GetLastError());
  const DWORD size = capacity < status.cbInQue ? static_cast<DWORD>(capacity) : status.cbInQue;
  DWORD got = 0;
  if (!ReadFile(h, buffer, size, &got, ov.get())) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return Failure(error);
    // The bytes are there already, so the read ends at once; the bound only guards a stall.
    if (!ov.Finish(h, 1000, got, error) && got == 0) return Failure(error);
  }
  return {got, SerialError::kNone, 0};
}

bool WaitSerialReadable(SerialHandle port, int timeout_ms) {
  if (port == kNoSerial) return false;
  HANDLE h = PortHandle(port);
  DWORD errors = 0;
  COMSTAT status{};
  // A port that fails counts as ready: the next read reports it.
  if (!ClearCommError(h, &errors, &status)) return true;
  if (status.cbInQue > 0) return true;
  if (timeout_ms == 0) return false;
  Overlapped ov;
  if (!ov.ok()) return true;
  DWORD events = 0;
  if (!WaitCommEvent(h, &events, ov.get())) {
    DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return true;
    DWORD unused = 0;
    ov.Finish(h, timeout_ms, unused, error);
  }
  if (!ClearCommError(h, &errors, &status)) return true;
  return status.cbInQue > 0;
}

void CloseSerialPort(SerialHandle port) {
  if (port == kNoSerial) return;
  HANDLE h = PortHandle(port);
  // A write stalled on the line is dropped, not waited for.
  PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
  CloseHandle(h);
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
