#include "functions/library.hpp"

namespace veldar {

void register_math_functions(Registry& r) { (void)r; }

}  // namespace veldar
