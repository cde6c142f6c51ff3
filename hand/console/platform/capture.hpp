// The packet-capture library's adapter list, as the console and nic_list use it. The POSIX
// builds link the library and take its own header; the Windows builds load the library at run
// time (there is no import library to link), so its two list records are declared here as the
// library documents them.
#pragma once

#ifndef _WIN32
#include <pcap/pcap.h>
#else
#include <cstdint>

#define PCAP_ERRBUF_SIZE 256
#define PCAP_IF_LOOPBACK 0x00000001u  // pcap_if::flags: a loopback interface

struct sockaddr;

struct pcap_addr {
  pcap_addr* next;
  sockaddr* addr;
  sockaddr* netmask;
  sockaddr* broadaddr;
  sockaddr* dstaddr;
};
typedef pcap_addr pcap_addr_t;

struct pcap_if {
  pcap_if* next;
  char* name;
  char* description;
  pcap_addr* addresses;
  std::uint32_t flags;
};
typedef pcap_if pcap_if_t;
#endif

namespace jx::console::platform {

// The library's two list calls; both null when the library is not installed.
struct CaptureCalls {
  int (*find_all)(pcap_if_t** devices, char* error) = nullptr;
  void (*free_all)(pcap_if_t* devices) = nullptr;
};

// The calls of the capture library on this system: linked on POSIX (capture_posix.cpp); on
// Windows (capture_windows.cpp) loaded once from the application or the system directory, or
// from the capture driver's folder inside the system directory.
CaptureCalls SystemCaptureCalls();

}  // namespace jx::console::platform
