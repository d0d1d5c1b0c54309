// The function library through one expression: the input is the argument
// text of a PRINT statement, evaluated with errors shown and with errors
// ignored, after variables of every kind have been declared.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/loader.hpp"
#include "fuzz_support.hpp"
#include "guard.hpp"

using namespace veldar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > 2000) return 0;
  std::string expr(reinterpret_cast<const char*>(data), size);
  for (char& c : expr)
    if (c == '\n' || c == '\r') c = ' ';
  guard::neutralise_source(expr);
  for (const char* mode : {"1", "-1"}) {
    std::string prog = std::string("SETERRORLEVEL ") + mode +
                       "\nDECLARE A%, B&, C!, D$, E#\nDIM E#, 16\nLET D$ = \"Hallo\"\nDIM% 3\nDIM$ 3\n"
                       "DEF @F(2) @ADD(@%(1),@%(2))\nPRINT " + expr + "\n";
    SourceProgram p = load_source(prog, kMaxLines);
    if (p.error) return 0;
    guard::run(std::move(p.lines), FrontEnd::Source);
  }
  return 0;
}
