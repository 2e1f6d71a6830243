#include "platform/core/Trace.h"

#include <cmath>
#include <ostream>
#include <utility>
#include <vector>

namespace qf {
namespace {

struct TraceState {
  std::ostream* out = nullptr;
  std::function<double()> time;
  std::function<long long()> frame;
  int nextId = 1;
  std::vector<std::pair<int, Trace::Listener>> listeners;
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
    s.line = row.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    s.line += '\n';
    s.out->write(s.line.data(), static_cast<std::streamsize>(s.line.size()));
    s.out->flush();
  }
  // Listeners may add or remove listeners; iterate over a copy of the ids.
  if (s.listeners.empty()) return;
  auto listeners = s.listeners;
  for (auto& [id, fn] : listeners) fn(ev, fields);
}

void Trace::SetOutput(std::ostream* out) { State().out = out; }

void Trace::SetClock(std::function<double()> time, std::function<long long()> frame) {
  State().time = std::move(time);
  State().frame = std::move(frame);
}

int Trace::AddListener(Listener listener) {
  int id = State().nextId++;
  State().listeners.emplace_back(id, std::move(listener));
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
  for (auto& [id, fn] : State().providers) fn(state);
  Emit("state", state);
}

double Trace::RoundTime(double t) { return std::round(t * 1e6) / 1e6; }

}  // namespace qf
