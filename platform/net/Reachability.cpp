/*
 * Decides whether the device has a network route. A forced mode answers at once; otherwise the
 * system's interface list is walked, or the browser's online flag is read under Emscripten.
 * Nothing is cached, so each IsReachable call works the answer out afresh, and the tap sees it
 * before the caller does.
 */
#include "platform/net/Reachability.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/core/Log.h"
#include "platform/core/ProcessState.h"

namespace qf {

namespace {

Reachability::Mode gMode = Reachability::Mode::Auto;
Reachability::AnswerTap gTap = nullptr;
// The hook restores the mode alone; an installed tap stays in place.
const bool gReset = ProcessState::OnReset([] { gMode = Reachability::Mode::Auto; });

bool RoutableAddress(const sockaddr* a) {
  if (a->sa_family == AF_INET) {
    uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr);
    bool loopback = (ip >> 24) == 127;
    bool linkLocal = (ip >> 16) == 0xA9FE;  // 169.254/16: self-assigned, no router seen
    bool unspecified = ip == 0;
    return !loopback && !linkLocal && !unspecified;
  }
  if (a->sa_family == AF_INET6) {
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    // Every IPv6 interface has a link-local address, with or without a network behind it.
    return !IN6_IS_ADDR_LOOPBACK(&ip) && !IN6_IS_ADDR_LINKLOCAL(&ip) &&
           !IN6_IS_ADDR_UNSPECIFIED(&ip);
  }
  return false;
}

}  // namespace

void Reachability::SetOverride(Mode mode) { gMode = mode; }
Reachability::Mode Reachability::Override() { return gMode; }

bool Reachability::HasRoutableInterface(const ifaddrs* list) {
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs may list an interface without an address, which RoutableAddress would
    // dereference.
    if (!i->ifa_addr) continue;
    unsigned flags = i->ifa_flags;
    if (!(flags & IFF_UP) || !(flags & IFF_RUNNING) || (flags & IFF_LOOPBACK)) continue;
    if (RoutableAddress(i->ifa_addr)) return true;
  }
  return false;
}

void Reachability::SetAnswerTap(AnswerTap tap) { gTap = tap; }

bool Reachability::IsReachable() {
  const bool reachable = Ask();
  // Forced answers reach the tap too, since Ask has already applied the mode.
  if (gTap) gTap(reachable);
  return reachable;
}

bool Reachability::Ask() {
  (void)gReset;
  switch (gMode) {
    case Mode::On: return true;
    case Mode::Off: return false;
    case Mode::Auto: break;
  }
#ifdef __EMSCRIPTEN__
  // A page cannot list interfaces; the browser's own online state is the same kind of answer.
  return EM_ASM_INT({ return (typeof navigator === 'undefined' || navigator.onLine) ? 1 : 0; }) != 0;
#else
  ifaddrs* list = nullptr;
  // A failed listing counts as unreachable, and there is no list to free.
  if (getifaddrs(&list) != 0) {
    Log::Error(std::string("network: cannot list the interfaces: ") + std::strerror(errno));
    return false;
  }
  bool reachable = HasRoutableInterface(list);
  freeifaddrs(list);
  return reachable;
#endif
}

}  // namespace qf
