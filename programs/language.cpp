/*
 * Builds the language's registry once, on the first call of language(): the engine's own
 * statements plus the console, function, file and database groups.
 */
#include "programs/language.hpp"

#include "console/console_state.hpp"
#include "database/table_slots.hpp"
#include "files/files.hpp"
#include "functions/library.hpp"

namespace veldar {

namespace {

Registry make_language() {
  Registry r;  // with the engine's own statements
  register_console_commands(r);
  register_function_library(r);
  register_file_commands(r);
  register_database_commands(r);
  return r;
}

}  // namespace

const Registry& language() {
  static const Registry r = make_language();
  return r;
}

}  // namespace veldar
