#include "functions/library.hpp"

namespace veldar {

void register_date_functions(Registry& r) { (void)r; }

}  // namespace veldar
