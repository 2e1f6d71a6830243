#pragma once
// Whether the device has a network route at all. It makes no request and says nothing about
// whether any particular service answers.

struct ifaddrs;

namespace qf {

class Reachability {
 public:
  // Auto asks the system; On and Off answer without asking (the run's --network option).
  enum class Mode { Auto, On, Off };

  static void SetOverride(Mode mode);
  static Mode Override();

  // The answer under the current override.
  static bool IsReachable();

  // Told of every answer IsReachable gives: a recording keeps them, so that its replay believes
  // what the session believed.
  using AnswerTap = void (*)(bool reachable);
  static void SetAnswerTap(AnswerTap tap);

  // Auto's rule, over a list as getifaddrs returns it: some interface is up and running with an
  // IPv4 or IPv6 address that is neither loopback nor link-local.
  static bool HasRoutableInterface(const ifaddrs* list);

 private:
  static bool Ask();
};

}  // namespace qf
