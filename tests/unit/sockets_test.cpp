// The socket library: dotted text and reverse lookup through the node's hosts table or the
// system resolver.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "node/node.h"
#include "tests/support/tempdir.h"

namespace nsk {
namespace {

// A name of exactly 60 bytes; the test below checks the length first, so a later edit to the text
// cannot quietly make the whole-name check pass on a shorter name.
const std::string SIXTY_BYTES = "a-host-name-of-sixty-bytes-for-the-cut.long.example.internal";

// Installs a fresh current node whose hosts table is the given map. std::nullopt means the node
// has no table, and lookups then go to the system resolver. An empty map is still a table, and it
// names nothing.
void use_hosts(std::optional<std::map<std::string, std::string>> hosts) {
  node::Node n;
  n.hosts = std::move(hosts);
  node::set_current(n);
}

// Parses dotted IPv4 text into the network-order 32-bit value that lookup and inet_addr use. If
// the text does not parse, the test fails and 0 is returned.
std::uint32_t address(const char* dotted) {
  std::uint32_t a = 0;
  EXPECT_EQ(::inet_pton(AF_INET, dotted, &a), 1);
  return a;
}

// Asks for a 4-byte address of type 2, as the library's callers do, and returns only the entry's
// name, or nullptr when there is no entry.
const char* lookup(std::uint32_t a) {
  const HostEntry* entry = GRD_gethostbyaddr_(reinterpret_cast<const char*>(&a), 4, 2);
  return entry == nullptr ? nullptr : entry->h_name;
}

TEST(Sockets, InetAddrConvertsDottedText) {
  EXPECT_EQ(inet_addr("192.0.2.17"), address("192.0.2.17"));
  EXPECT_EQ(inet_addr("127.0.0.1"), htonl(0x7F000001));
  EXPECT_EQ(inet_addr("10.*.*.*"), INADDR_NONE_);
  EXPECT_EQ(inet_addr(""), INADDR_NONE_);
  EXPECT_EQ(inet_addr(nullptr), INADDR_NONE_);
}

TEST(Sockets, TheHostsTableHoldsTheOnlyNamesKnown) {
  ASSERT_EQ(SIXTY_BYTES.size(), 60u);
  // Keys are matched as dotted text, so the "not an address" key can never match any lookup.
  use_hosts(std::map<std::string, std::string>{{"192.0.2.17", "ws17.test.example"},
                                               {"10.1.2.3", SIXTY_BYTES},
                                               {"255.255.255.255", "all.example"},
                                               {"not an address", "never.example"}});
  ASSERT_NE(lookup(address("192.0.2.17")), nullptr);
  EXPECT_STREQ(lookup(address("192.0.2.17")), "ws17.test.example");
  EXPECT_STREQ(lookup(address("10.1.2.3")), SIXTY_BYTES.c_str());  // whole: the caller cuts
  EXPECT_STREQ(lookup(INADDR_NONE_), "all.example");  // the error value is looked up too
  EXPECT_EQ(lookup(address("127.0.0.1")), nullptr);   // the resolver is not asked
  // An address with no entry gives nullptr, not an error entry.
  EXPECT_EQ(lookup(address("192.0.2.99")), nullptr);
}

// The returned pointer refers to one shared entry that the next successful lookup rewrites, so a
// caller must copy the name before asking again.
TEST(Sockets, TheEntryLastsUntilTheNextCall) {
  use_hosts(std::map<std::string, std::string>{{"192.0.2.1", "one.example"},
                                               {"192.0.2.2", "two.example"}});
  const std::uint32_t one = address("192.0.2.1");
  const HostEntry* first = GRD_gethostbyaddr_(reinterpret_cast<const char*>(&one), 4, 2);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->h_name, "one.example");
  EXPECT_STREQ(lookup(address("192.0.2.2")), "two.example");
  EXPECT_STREQ(first->h_name, "two.example");  // the one static entry, overwritten
}

// Any length other than 4, any type other than 2, and a null address are each refused with nullptr
// before any table or resolver is consulted.
TEST(Sockets, OnlyIpv4AddressesAreLookedUp) {
  use_hosts(std::map<std::string, std::string>{{"192.0.2.17", "ws17.test.example"}});
  const std::uint32_t a = address("192.0.2.17");
  EXPECT_EQ(GRD_gethostbyaddr_(reinterpret_cast<const char*>(&a), 16, 2), nullptr);
  EXPECT_EQ(GRD_gethostbyaddr_(reinterpret_cast<const char*>(&a), 4, 10), nullptr);
  EXPECT_EQ(GRD_gethostbyaddr_(nullptr, 4, 2), nullptr);
}

TEST(Sockets, AnEmptyHostsTableKnowsNoName) {
  use_hosts(std::map<std::string, std::string>{});
  EXPECT_EQ(lookup(address("127.0.0.1")), nullptr);
}

TEST(Sockets, WithoutAHostsTableTheSystemResolverAnswers) {
  use_hosts(std::nullopt);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(0x7F000001);
  char expected[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, expected, sizeof expected,
                    nullptr, 0, NI_NAMEREQD) != 0) {
    GTEST_SKIP() << "the system resolver knows no name for 127.0.0.1";
  }
  ASSERT_NE(lookup(htonl(0x7F000001)), nullptr);
  EXPECT_STREQ(lookup(htonl(0x7F000001)), expected);
}

// The system resolver is asked for every address but 255.255.255.255, which inet_addr gives for
// every text that is no address: a hosts file that names both (bound over /etc/hosts in a mount
// namespace of a child's own) shows which lookups reach the resolver.
TEST(Sockets, TheResolverIsNotAskedAboutTheLimitedBroadcastAddress) {
  // The temporary hosts file names both a normal address and the all-ones address, so each lookup
  // can only succeed if the resolver reads it.
  support::TempDir dir;
  const std::string hosts =
      dir.write("hosts", "192.0.2.99 ninety-nine.test\n255.255.255.255 all-ones.test\n");
  // The mount namespace and the bind mount are set up in a forked child, so /etc/hosts changes
  // only for that child and the test process is untouched.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Mounts are first made private recursively so the bind does not reach the host's namespace.
    // Any failure exits with 77, which the parent turns into a skip.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(77);
    }
    // The child has no hosts table, so both lookups go to the system resolver.
    use_hosts(std::nullopt);
    const char* asked = lookup(address("192.0.2.99"));
    // Exit 1 means the bound hosts file was not consulted for an ordinary address. Exit 2 means
    // the all-ones address was resolved although it should never be asked about.
    if (asked == nullptr || std::string(asked) != "ninety-nine.test") ::_exit(1);
    ::_exit(lookup(INADDR_NONE_) == nullptr ? 0 : 2);
  }
  int status = 0;
  // The parent reads the child's exit status. A child that did not exit normally fails the test;
  // status 77 means mount namespaces are unavailable here.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the hosts file was not read; 2: the resolver named it";
}

}  // namespace
}  // namespace nsk
