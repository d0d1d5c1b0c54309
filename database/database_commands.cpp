#include "engine/engine.hpp"

namespace veldar {

void register_database_commands(Registry& r) { (void)r; }

}  // namespace veldar
