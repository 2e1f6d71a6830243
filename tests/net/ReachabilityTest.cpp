// The reachability rule over hand-made interface lists, the override, and path-segment encoding.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/core/ProcessState.h"
#include "platform/net/Reachability.h"
#include "platform/net/UrlEncode.h"

namespace qf {
namespace {

// Checks the reachability rule on interface lists built by hand, so those outcomes do not hang on
// the machine's own network, and checks the encoding of path segments. Each Entry becomes one
// ifaddrs node; InterfaceList links the nodes and passes its head to HasRoutableInterface just as
// a list from getifaddrs would be. The override test compares the live answer with that same rule,
// after a process state reset has put the override back to Auto.
struct Entry {
  unsigned flags;
  const char* address;  // null: an entry without address, as link-layer entries come
};

// A linked ifaddrs list as getifaddrs would give it. Not copyable: it points into itself.
class InterfaceList {
 public:
  explicit InterfaceList(const std::vector<Entry>& entries) {
    for (const Entry& e : entries) {
      // Added zeroed, so ifa_next and ifa_addr are null until set below, and the last node ends
      // the list.
      ifaddrs& i = entries_.emplace_back();
      i.ifa_name = const_cast<char*>("if");
      i.ifa_flags = e.flags;
      if (e.address) {
        sockaddr_storage& s = addresses_.emplace_back();
        // The text is tried as IPv4 first; inet_pton returns 0 for something like fe80::1, and the
        // same storage is then filled as IPv6.
        if (inet_pton(AF_INET, e.address, &reinterpret_cast<sockaddr_in&>(s).sin_addr) == 1) {
          s.ss_family = AF_INET;
        } else {
          EXPECT_EQ(inet_pton(AF_INET6, e.address, &reinterpret_cast<sockaddr_in6&>(s).sin6_addr), 1);
          s.ss_family = AF_INET6;
        }
        i.ifa_addr = reinterpret_cast<sockaddr*>(&s);
      }
      // Links the node before to the new one: adding the third sets entries_[1].ifa_next.
      if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &i;
    }
  }
  InterfaceList(const InterfaceList&) = delete;
  InterfaceList& operator=(const InterfaceList&) = delete;
  const ifaddrs* Head() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  std::deque<ifaddrs> entries_;  // a deque keeps addresses stable as it grows
  std::deque<sockaddr_storage> addresses_;
};

constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
constexpr unsigned kLoop = kUp | IFF_LOOPBACK;

TEST(ReachabilityTest, NeedsAnInterfaceUpWithARoutableAddress) {
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool reachable;
  };
  const Case cases[] = {
      {"no interfaces", {}, false},
      {"loopback only", {{kLoop, "127.0.0.1"}, {kLoop, "::1"}}, false},
      {"wifi with IPv4", {{kLoop, "127.0.0.1"}, {kUp, "192.168.1.20"}}, true},
      {"global IPv6 only", {{kUp, "2001:db8::5"}}, true},
      {"IPv6 link-local only", {{kUp, "fe80::1"}}, false},
      {"self-assigned IPv4", {{kUp, "169.254.3.4"}}, false},
      {"address on a down interface", {{0, "10.0.0.2"}}, false},
      {"up but no carrier", {{IFF_UP, "10.0.0.2"}}, false},
      {"loopback flag on another address", {{kLoop, "10.1.1.1"}}, false},
      {"link entry without address", {{kUp, nullptr}, {kUp, "10.0.0.2"}}, true},
  };
  for (const Case& c : cases) {
    InterfaceList list(c.entries);
    EXPECT_EQ(Reachability::HasRoutableInterface(list.Head()), c.reachable) << c.what;
  }
}

TEST(ReachabilityTest, OverrideAnswersWithoutAsking) {
  ProcessState::Reset();
  EXPECT_EQ(Reachability::Override(), Reachability::Mode::Auto);
  Reachability::SetOverride(Reachability::Mode::Off);
  EXPECT_FALSE(Reachability::IsReachable());
  Reachability::SetOverride(Reachability::Mode::On);
  EXPECT_TRUE(Reachability::IsReachable());
  ProcessState::Reset();  // a test starts with the system's answer again
  EXPECT_EQ(Reachability::Override(), Reachability::Mode::Auto);
  // Auto on this machine: whatever the system says, it is the rule applied to its list.
  ifaddrs* list = nullptr;
  // getifaddrs allocates the list, so the answer is worked out before freeifaddrs gives it back.
  ASSERT_EQ(getifaddrs(&list), 0);
  bool expected = Reachability::HasRoutableInterface(list);
  freeifaddrs(list);
  EXPECT_EQ(Reachability::IsReachable(), expected);
}

TEST(UrlEncodeTest, PathSegmentCannotLeaveItsSegment) {
  struct Case {
    std::string in, out;
  };
  // A segment made only of one or two dots is encoded because URL handling would resolve it as a
  // step in the path; the dots in a..b mean nothing special and stay.
  const Case cases[] = {
      {"0123abcdef", "0123abcdef"},
      {"A-Z_a.z~9", "A-Z_a.z~9"},
      {"", ""},
      {"a/b", "a%2Fb"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a..b", "a..b"},
      {"x?y#z", "x%3Fy%23z"},
      {"a b%", "a%20b%25"},
      {std::string("\r\n\0", 3), "%0D%0A%00"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodePathSegment(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qf
