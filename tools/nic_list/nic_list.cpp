/*
 * Prints a numbered list of the adapters that the capture calls report, framed by a header and a
 * footer, and turns the outcome into an exit status. The reported list is first copied into local
 * records and released, so the printing loop no longer depends on the library's memory. A null
 * call, a failed search and an empty result all leave the records empty and meet in one branch,
 * which prints the hint to `out` and returns 1.
 */
#include "nic_list.hpp"

#include <cstring>
#include <vector>

namespace jx::nic_list {

namespace {

constexpr const char* kRule = "========================================\n";

// One adapter as listed: each text cut to 127 characters; a missing text is empty.
struct Adapter {
  char name[128] = {};
  char description[128] = {};
};

void CopyCut(char (&to)[128], const char* from) {
  if (from == nullptr) return;
  // strncpy writes no terminator when the text has 127 or more characters, so the last byte is set
  // separately.
  std::strncpy(to, from, sizeof to - 1);
  to[sizeof to - 1] = '\0';
}

}  // namespace

int Run(const Capture& capture, std::FILE* out, std::FILE* err) {
  std::fprintf(out, "%s  Available Network Adapters for EtherCAT\n%s\n", kRule, kRule);
  std::vector<Adapter> adapters;  // in the order the capture library reports them
  char error[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* devices = nullptr;
  if (capture.find_all == nullptr || capture.free_all == nullptr) {
    std::fprintf(err, "Error: the packet capture library could not be loaded\n");
  } else if (capture.find_all(&devices, error) == -1) {
    error[sizeof error - 1] = '\0';
    std::fprintf(err, "Error in pcap_findalldevs: %s\n", error);
  } else {
    for (const pcap_if_t* d = devices; d != nullptr; d = d->next) {
      Adapter a;
      CopyCut(a.name, d->name);
      CopyCut(a.description, d->description);
      adapters.push_back(a);
    }
    if (devices != nullptr) capture.free_all(devices);
  }
  if (adapters.empty()) {
    std::fprintf(out,
                 "No network adapters found!\nPlease check if Npcap is installed correctly.\n");
    return 1;
  }
  int number = 0;
  for (const Adapter& a : adapters) {
    std::fprintf(out, "[%d] Name: %s\n    Description: %s\n\n", ++number, a.name, a.description);
  }
  std::fprintf(out, "%sUse the 'Name' above for EtherCAT configuration\n%s", kRule, kRule);
  return 0;
}

}  // namespace jx::nic_list
