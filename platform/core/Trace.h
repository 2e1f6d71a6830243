#pragma once
// The event trace: one JSON object a line, each starting with game time, frame number and event
// name. Events always reach the listeners (the script's `until` waits on them); they are written
// out only when an output is set.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/BlockPool.h"

namespace qf {

class Trace {
 public:
  // Ordered JSON whose nodes live in reused blocks: events are built with every spawn and sound.
  using Fields = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                      std::uint64_t, double, BlockPool::Allocator>;
  using Listener = std::function<void(std::string_view ev, const Fields& fields)>;

  // Emits an event; `fields` must be a JSON object (or null for none).
  static void Emit(std::string_view ev, const Fields& fields = Fields());

  static void SetOutput(std::ostream* out);
  // Called once when a line cannot be written to the output (a full disk, a closed pipe), with the
  // length of the whole lines written before it; the output is dropped first, so what is written
  // stops there and the handler may log.
  static void OnWriteFailure(std::function<void(std::uint64_t wholeBytes)> handler);
  // Where "t" and "frame" come from (the engine sets these when it starts).
  static void SetClock(std::function<double()> time, std::function<long long()> frame);

  static int AddListener(Listener listener);
  static void RemoveListener(int id);

  // Contributors to the "state" event, in the order they were added.
  using StateProvider = std::function<void(Fields& state)>;
  static int AddStateProvider(StateProvider provider);
  static void RemoveStateProvider(int id);
  static void EmitState();

  // Game time as written in the trace: rounded to microseconds so lines stay short.
  static double RoundTime(double t);
};

}  // namespace qf
