#include "functions/library.hpp"

namespace veldar {

void register_string_functions(Registry& r) { (void)r; }

}  // namespace veldar
