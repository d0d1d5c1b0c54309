// Fuzz target: the input is a structure file; a table is created from it
// when it reads, and the new table must open with the fields that were read.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "formats/dbf.hpp"
#include "formats/structure.hpp"
#include "base/os.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace veldar::db;
  static bool entered = false;
  if (!entered) {
    entered = true;
    char tmpl[] = "/tmp/veldar-fuzz-structure-XXXXXX";
    if (!::mkdtemp(tmpl) || ::chdir(tmpl) != 0) std::abort();
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<FieldSpec> fields;
  DbError err;
  bool ok = parse_structure(text, "S.TXT", fields, err);
  if (!ok && !err) std::abort();  // a refused file always says why
  if (!ok) return 0;
  {
    veldar::FileHandle f = veldar::FileHandle::open("S.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!f.valid() || !f.write_all(text)) std::abort();
  }
  if (!Dbf::create("S.TXT", "N.DBF", err)) std::abort();
  Dbf t;
  if (!t.open("N.DBF", err) || t.field_count() != static_cast<int>(fields.size())) std::abort();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& f = t.fields()[i];
    if (f.type != fields[i].type || f.length != fields[i].length || f.decimals != fields[i].decimals) std::abort();
  }
  if (t.has_memo() && !t.open_memo(err)) std::abort();
  return 0;
}
