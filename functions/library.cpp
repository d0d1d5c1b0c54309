// The function library: its run state and the registration of its groups.
#include "functions/function_state.hpp"
#include "functions/library.hpp"

namespace veldar {

namespace {

std::unique_ptr<PartState> make_function_state(Engine&) { return std::make_unique<FunctionState>(); }

}  // namespace

void register_function_library(Registry& r) {
  r.register_state(Part::Functions, make_function_state);
  register_arithmetic(r);
  register_system_variables(r);
  register_string_functions(r);
  register_math_functions(r);
  register_date_functions(r);
}

}  // namespace veldar
