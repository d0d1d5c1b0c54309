// State of the function library that lives for a run.
#pragma once

#include <cstdint>
#include <string>

#include "engine/engine.hpp"

namespace veldar {

class FunctionState : public PartState {
 public:
  static constexpr Part kPart = Part::Functions;
  std::string password_key;                       // empty or exactly 255 characters
  uint64_t random_state = 0x2545F4914F6CDD1Dull;  // fixed start: same numbers every run
};

inline FunctionState& function_state(Engine& e) { return e.part<FunctionState>(); }

}  // namespace veldar
