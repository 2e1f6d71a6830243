#include "platform/core/Trace.h"

#include <array>
#include <cmath>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace qf {
namespace {

struct TraceState {
  std::ostream* out = nullptr;
  std::ostream* lastOut = nullptr;  // the output `whole` counts for, set aside or not
  std::uint64_t whole = 0;
  bool failed = false;  // lastOut could not be written: it is not taken back
  std::function<void(std::uint64_t)> onFailure;
  std::function<double()> time;
  std::function<long long()> frame;
  int nextId = 1;
  std::vector<std::pair<int, std::shared_ptr<const Trace::Listener>>> listeners;
  std::vector<std::pair<int, Trace::StateProvider>> providers;
  std::string line;
};

TraceState& State() {
  static TraceState s;
  return s;
}

}  // namespace

void Trace::Emit(std::string_view ev, const Fields& fields) {
  TraceState& s = State();
  if (s.out) {
    Fields row;
    row["t"] = RoundTime(s.time ? s.time() : 0.0);
    row["frame"] = s.frame ? s.frame() : 0;
    row["ev"] = ev;
    if (fields.is_object()) {
      for (auto it = fields.begin(); it != fields.end(); ++it) row[it.key()] = it.value();
    }
    // Names and texts come from players and servers: never let bad UTF-8 stop the trace.
    s.line = row.dump(-1, ' ', false, Fields::error_handler_t::replace);
    s.line += '\n';
    s.out->write(s.line.data(), static_cast<std::streamsize>(s.line.size()));
    s.out->flush();
    if (*s.out) {
      s.whole += s.line.size();
    } else {
      s.out = nullptr;
      s.failed = true;
      if (s.onFailure) s.onFailure(s.whole);
    }
  }
  // Listeners may add or remove listeners: the ones there were when the event came are called,
  // each held by a reference of its own, on the stack for the usual few.
  if (s.listeners.empty()) return;
  constexpr std::size_t kFew = 8;
  std::size_t n = s.listeners.size();
  std::array<std::shared_ptr<const Listener>, kFew> few;
  std::vector<std::shared_ptr<const Listener>> many;
  if (n > kFew) many.resize(n);
  std::shared_ptr<const Listener>* now = n > kFew ? many.data() : few.data();
  for (std::size_t i = 0; i < n; ++i) now[i] = s.listeners[i].second;
  for (std::size_t i = 0; i < n; ++i) (*now[i])(ev, fields);
}

void Trace::SetOutput(std::ostream* out) {
  TraceState& s = State();
  if (out && out != s.lastOut) {
    s.lastOut = out;
    s.whole = 0;
    s.failed = false;
  }
  s.out = out && out == s.lastOut && s.failed ? nullptr : out;
}

void Trace::OnWriteFailure(std::function<void(std::uint64_t)> handler) { State().onFailure = std::move(handler); }

void Trace::SetClock(std::function<double()> time, std::function<long long()> frame) {
  State().time = std::move(time);
  State().frame = std::move(frame);
}

int Trace::AddListener(Listener listener) {
  int id = State().nextId++;
  State().listeners.emplace_back(id, std::make_shared<const Listener>(std::move(listener)));
  return id;
}

void Trace::RemoveListener(int id) {
  std::erase_if(State().listeners, [id](auto& p) { return p.first == id; });
}

int Trace::AddStateProvider(StateProvider provider) {
  int id = State().nextId++;
  State().providers.emplace_back(id, std::move(provider));
  return id;
}

void Trace::RemoveStateProvider(int id) {
  std::erase_if(State().providers, [id](auto& p) { return p.first == id; });
}

void Trace::EmitState() {
  Fields state = Fields::object();
  // This walks the live list, so a provider must not add or remove providers while it runs.
  for (auto& [id, fn] : State().providers) fn(state);
  Emit("state", state);
}

// For example, 1.23456789 becomes 1234568 millionths, then 1.234568.
double Trace::RoundTime(double t) { return std::round(t * 1e6) / 1e6; }

}  // namespace qf
