// A compiled program file through the runtime's loader and the token
// front end: nothing may crash or read outside the line table. Its file
// and table statements work in the scratch folder (confine.hpp).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compiled/format.hpp"
#include "confine.hpp"
#include "fuzz_support.hpp"
#include "guard.hpp"

using namespace veldar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Confinement confined;  // files and tables stay in the scratch folder
  LoadedProgram p = read_program(std::string_view(reinterpret_cast<const char*>(data), size));
  if (p.error) return 0;
  guard::neutralise_records(p.lines, guard::Keep::FilesAndTables);
  guard::run(std::move(p.lines), FrontEnd::Compiled);
  return 0;
}
