// nic_list's core on fake adapter lists, and one run of the program on the machine's adapters.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nic_list.hpp"

namespace jx::nic_list {
namespace {

const std::string kHeader =
    "========================================\n"
    "  Available Network Adapters for EtherCAT\n"
    "========================================\n\n";
const std::string kFooter =
    "========================================\n"
    "Use the 'Name' above for EtherCAT configuration\n"
    "========================================\n";
const std::string kNone =
    "No network adapters found!\nPlease check if Npcap is installed correctly.\n";

// The list the fake capture library reports, and what it was asked.
struct Fake {
  std::vector<std::pair<std::string, const char*>> adapters;  // name, description (may be null)
  bool fail = false;
  // The pcap nodes point into `names` and at each other, so both vectors must stay unchanged while
  // Run walks the list.
  std::vector<pcap_if_t> nodes;
  std::vector<std::string> names;
  int freed = 0;
};
// The capture calls are plain function pointers with no context argument, so the fakes reach their
// data through this global. RunOn sets it for the length of one run.
Fake* g_fake = nullptr;

int FakeFind(pcap_if_t** devices, char* error) {
  Fake& f = *g_fake;
  if (f.fail) {
    std::strcpy(error, "boom");
    return -1;
  }
  f.names.clear();
  for (const auto& a : f.adapters) f.names.push_back(a.first);
  f.nodes.assign(f.adapters.size(), pcap_if_t{});
  // Linking waits until both vectors have their final size, since growth could move the elements
  // and leave these pointers dangling. With two adapters, node 0 points to node 1 and node 1 ends
  // the list with null.
  for (std::size_t i = 0; i < f.nodes.size(); ++i) {
    f.nodes[i].name = f.names[i].data();
    f.nodes[i].description = const_cast<char*>(f.adapters[i].second);
    f.nodes[i].next = i + 1 < f.nodes.size() ? &f.nodes[i + 1] : nullptr;
  }
  *devices = f.nodes.empty() ? nullptr : f.nodes.data();
  return 0;
}

// Only counts the call: the nodes belong to the Fake's vectors, which release them.
void FakeFree(pcap_if_t* /*devices*/) {
  ++g_fake->freed;
}

struct Output {
  std::string out, err;
  int status;
};

// Collects what Run writes to its two streams in memory, so a test can compare both texts exactly.
Output RunWith(const Capture& capture) {
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  std::size_t out_len = 0, err_len = 0;
  std::FILE* out = open_memstream(&out_buf, &out_len);
  std::FILE* err = open_memstream(&err_buf, &err_len);
  const int status = Run(capture, out, err);
  // Closing flushes the stream and brings its buffer pointer and length up to date, so the buffers
  // are read only afterwards. They outlive the streams and must be freed here.
  std::fclose(out);
  std::fclose(err);
  Output o{out_buf, err_buf, status};
  std::free(out_buf);
  std::free(err_buf);
  return o;
}

Output RunOn(Fake& fake) {
  g_fake = &fake;
  Output o = RunWith(Capture{FakeFind, FakeFree});
  g_fake = nullptr;
  return o;
}

TEST(NicList, ListsEveryAdapterInOrder) {
  Fake fake;
  // The null description checks that a missing text is printed as an empty one.
  fake.adapters = {{"eth0", nullptr}, {"any", "Pseudo-device that captures on all interfaces"}};
  const Output o = RunOn(fake);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, kHeader +
                       "[1] Name: eth0\n    Description: \n\n"
                       "[2] Name: any\n    Description: Pseudo-device that captures on all "
                       "interfaces\n\n" +
                       kFooter);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(fake.freed, 1);
}

TEST(NicList, LongTextsAreCutTo127Characters) {
  Fake fake;
  const std::string long_name(200, 'n');
  const std::string long_description(150, 'd');
  // Only the pointer to the description is stored, so `long_description` has to outlive the run.
  fake.adapters = {{long_name, long_description.c_str()}};
  const Output o = RunOn(fake);
  EXPECT_EQ(o.status, 0);
  EXPECT_NE(o.out.find("[1] Name: " + std::string(127, 'n') + "\n"), std::string::npos);
  // No run of 128 may appear anywhere, which rules out the uncut name being printed elsewhere as
  // well.
  EXPECT_EQ(o.out.find(std::string(128, 'n')), std::string::npos);
  EXPECT_NE(o.out.find("    Description: " + std::string(127, 'd') + "\n"), std::string::npos);
}

TEST(NicList, NoAdaptersAndFailures) {
  Fake empty;
  const Output none = RunOn(empty);
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, kHeader + kNone);
  EXPECT_EQ(none.err, "");

  Fake failing;
  failing.fail = true;
  const Output failed = RunOn(failing);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, kHeader + kNone);
  EXPECT_EQ(failed.err, "Error in pcap_findalldevs: boom\n");
  // The failing search leaves the device pointer null, so there is no list to give back.
  EXPECT_EQ(failing.freed, 0);

  // No capture library installed (the Windows build finds no wpcap.dll): no call is made.
  const Output missing = RunWith(Capture{});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, kHeader + kNone);
  EXPECT_EQ(missing.err, "Error: the packet capture library could not be loaded\n");
}

std::string BinDir() {
  return JX_BIN_DIR;
}

TEST(NicList, RunsOnTheMachinesAdapters) {
  // Standard error is merged into the pipe, so an error line from the program appears in the
  // failure messages below.
  FILE* p = popen(("'" + BinDir() + "/nic_list' 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  // The exit status has a meaning only after a normal exit, hence an assertion that stops the test
  // here.
  ASSERT_TRUE(WIFEXITED(status));
  // Every machine here has at least the loopback adapter.
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(out.rfind(kHeader, 0), 0u) << out;
  EXPECT_NE(out.find("[1] Name: "), std::string::npos) << out;
  EXPECT_NE(out.find("] Name: lo\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - kFooter.size()), kFooter) << out;
}

}  // namespace
}  // namespace jx::nic_list
