// The run state of a subsystem (console, function library, files, tables).
// The engine holds one of each without knowing what is inside: a subsystem
// derives its state from PartState, names its slot with `kPart`, and its
// handlers reach it through Engine::part<T>().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace veldar {

class Engine;

enum class Part : uint8_t { Console, Functions, Files, Database, kCount };
inline constexpr std::size_t kPartCount = static_cast<std::size_t>(Part::kCount);

class PartState {
 public:
  virtual ~PartState() = default;
  // Ends what is still open when a run ends, however it ends (normal end,
  // END, RUN, a fatal error, an interrupt): files written out, tables closed.
  virtual void close_all() {}
};

// Makes a subsystem's state for a new engine.
using PartFactory = std::unique_ptr<PartState> (*)(Engine&);

}  // namespace veldar
