#include "engine/engine.hpp"

namespace veldar {

void register_file_commands(Registry& r) { (void)r; }

}  // namespace veldar
