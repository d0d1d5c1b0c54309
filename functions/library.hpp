// The function library: arithmetic and comparisons, text, mathematical,
// date and conversion functions and the system variables of the run. Its
// groups share the handler kit and register through register_function_library.
#pragma once

#include "engine/kit.hpp"

namespace veldar {

// The whole library, with its run state.
void register_function_library(Registry& r);

// Its groups.
void register_arithmetic(Registry& r);
void register_system_variables(Registry& r);
void register_string_functions(Registry& r);
void register_math_functions(Registry& r);
void register_date_functions(Registry& r);

}  // namespace veldar
