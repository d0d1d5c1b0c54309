// Fuzz target: the table layer with its indexes. The input holds a table
// file (its length in the first two bytes) and then a list of operations
// (moves, field reads and writes, record writes, appends, deletions, index
// builds and finds, packing) that run on it in a scratch folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/table.hpp"
#include "base/os.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace veldar::db;
  static bool entered = false;
  if (!entered) {
    entered = true;
    char tmpl[] = "/tmp/veldar-fuzz-table-XXXXXX";
    if (!::mkdtemp(tmpl) || ::chdir(tmpl) != 0) std::abort();
  }
  if (size < 2) return 0;
  std::size_t n = data[0] | (data[1] << 8);
  if (n > size - 2) n = size - 2;
  std::string_view table(reinterpret_cast<const char*>(data + 2), n);
  {
    veldar::FileHandle f = veldar::FileHandle::open("T.DBF", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!f.valid() || !f.write_all(table)) std::abort();
  }
  ::unlink("I.NDX");
  ::unlink("J.NDX");
  Table t;
  DbError err;
  if (!t.open("T.DBF", err)) return 0;
  t.start(err);
  const uint8_t* op = data + 2 + n;
  const uint8_t* end = data + size;
  static const char* const kNames[] = {"NAME", "WERT", "X", "", "name"};
  static const char* const kExpr[] = {"NAME", "WERT", "NAME+WERT", "NAME+\"x\"", "NAMEX", ""};
  for (int steps = 0; op + 1 < end && steps < 64; op += 2, ++steps) {
    int a = op[1];
    err.clear();
    switch (op[0] % 12) {
      case 0: t.go(a % 8 - 4, err); break;  // the codes -4..-1 and records 0..3
      case 1: t.go(a, err); break;
      case 2: (void)t.get(kNames[a % 5], err); break;
      case 3: (void)t.get(a % 8, err); break;
      case 4: t.put(kNames[a % 5], std::string(static_cast<std::size_t>(a % 40), static_cast<char>('A' + a % 26)), err); break;
      case 5: t.write(a % 6, err); break;
      case 6: t.append_blank(err); break;
      case 7: t.set_deleted(a & 1, err); break;
      case 8: t.create_index(kExpr[a % 6], a & 1 ? "I" : "J", err); break;
      case 9: t.open_indexes(a & 1 ? "I,J" : "J I X", err); break;
      case 10: t.find(std::string(static_cast<std::size_t>(a % 8), static_cast<char>('A' + a % 3)), a & 1, err); break;
      case 11:
        if (t.dbf().count() < 500) t.pack(err);
        break;
    }
    if (t.dbf().count() > 5000) break;
  }
  t.close(err);
  return 0;
}
