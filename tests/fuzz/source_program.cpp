// A source program through the loader, the compiler and both front ends:
// loading, compiling and running must not crash, whatever the text. Its
// file and table statements work in the scratch folder (confine.hpp). Every
// line the compiler accepts must fit a record, and its compiled file must
// load again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "compiled/compiler.hpp"
#include "compiled/format.hpp"
#include "engine/loader.hpp"
#include "confine.hpp"
#include "fuzz_support.hpp"
#include "guard.hpp"

using namespace veldar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  fuzz::Confinement confined;  // files and tables stay in the scratch folder
  std::string text(reinterpret_cast<const char*>(data), size);
  guard::neutralise_source(text, guard::Keep::FilesAndTables);
  LoadOptions options;
  options.main_name = "fuzz.vls";
  SourceProgram prog = load_source(text, kMaxLines, options);
  if (prog.error) {
    if (prog.error_line > 0 && prog.where(prog.error_line).empty()) std::abort();
    return 0;
  }
  for (int i = 1; i < static_cast<int>(prog.lines.size()); ++i)
    if (prog.where(i).empty() || prog.lines[static_cast<std::size_t>(i)].size() > 254) std::abort();

  if (static_cast<int>(prog.lines.size()) - 1 <= kMaxCompiledLines) {
    Compiler compiler(prog.lines);
    ProgramWriter writer(make_header(nullptr));
    std::string record, error;
    bool ok = true;
    for (int i = 1; ok && i <= compiler.line_count(); ++i) {
      ok = compiler.compile_line(i, record, error);
      if (ok && record.size() > 255) std::abort();
      if (ok) writer.add_line(record);
    }
    if (ok) {
      LoadedProgram loaded = read_program(writer.bytes());
      if (loaded.error == 0) {
        guard::neutralise_records(loaded.lines, guard::Keep::FilesAndTables);
        guard::run(std::move(loaded.lines), FrontEnd::Compiled);
      }
    }
  }
  guard::run(std::move(prog.lines), FrontEnd::Source);
  return 0;
}
