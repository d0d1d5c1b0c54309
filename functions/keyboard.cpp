/*
 * Keyboard function group; registering it adds nothing to the registry.
 */
#include "functions/library.hpp"

namespace veldar {

void register_keyboard_functions(Registry& r) { (void)r; }

}  // namespace veldar
