// A compiled program file through the runtime's loader and the token
// front end: nothing may crash or read outside the line table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compiled/format.hpp"
#include "fuzz_support.hpp"
#include "guard.hpp"

using namespace veldar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  LoadedProgram p = read_program(std::string_view(reinterpret_cast<const char*>(data), size));
  if (p.error) return 0;
  guard::neutralise_records(p.lines);
  guard::run(std::move(p.lines), FrontEnd::Compiled);
  return 0;
}
