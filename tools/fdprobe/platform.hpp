// The operating-system services fdprobe needs, behind one interface with one implementation
// file per platform.
#pragma once

#include <cstdint>
#include <string>

namespace jx::fdprobe::platform {

// Console output in UTF-8 (every text of the tool is UTF-8).
void UseUtf8Output();

// The analyser library's file name as this platform spells it.
extern const char* const kControlCanFdFile;

// Loads a library by its plain name through the system loader's own search (how the vendor's
// library installed on a system is found), never from the current directory. Null on failure,
// with `error` the system's error number and `detail` its description.
void* LoadLibrary(const char* file_name, unsigned long& error, std::string& detail);
void* FindSymbol(void* library, const char* name);
void UnloadLibrary(void* library);

// A monotonic millisecond tick.
std::uint64_t TickMs();
void SleepMs(unsigned ms);

}  // namespace jx::fdprobe::platform
