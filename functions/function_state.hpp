// State of the function library that lives for a run.
#pragma once

#include <cstdint>
#include <string>

namespace veldar {

struct FunctionState {
  std::string password_key;        // empty or exactly 255 characters
  uint64_t random_state = 0x2545F4914F6CDD1Dull;  // fixed start: same numbers every run
};

}  // namespace veldar
