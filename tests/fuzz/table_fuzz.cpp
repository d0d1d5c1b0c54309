// Fuzz target: the table layer with its memo file and indexes. The input
// holds a table file, its memo file, an index file and a list of
// operations (moves, field reads and writes, record writes, appends,
// deletions, index builds, opens and finds, packing) that run on them,
// kept in memory (the storage layer's files in memory: no disk, no sync);
// the index file is opened under the name I, so the moves,
// finds, writes and packing meet a damaged index as well as the ones the
// operations build.
//
// Input: table, memo file, index file and operations, split at the first
// three "\xFF\xFE" pairs (a part that is missing is no file); the
// operations are pairs of bytes, an operation and its argument.
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/storage.hpp"
#include "formats/table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace veldar::db;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string_view parts[4];
  int n = 0;
  for (; n < 3; ++n) {
    std::size_t cut = in.find("\xFF\xFE");
    if (cut == std::string_view::npos) break;
    parts[n] = in.substr(0, cut);
    in.remove_prefix(cut + 2);
  }
  parts[n] = in;
  // Without separators the whole input is the table and nothing runs; a
  // part that is missing is no file.
  MemoryStorage m;
  m.put("T.DBF", std::string(parts[0]));
  if (n >= 1) m.put("T.DBT", std::string(parts[1]));
  if (n >= 2) m.put("I.NDX", std::string(parts[2]));
  std::string_view ops = n == 3 ? parts[3] : std::string_view();

  Table t;
  t.dbf().set_storage(m);
  DbError err;
  if (!t.open("T.DBF", err)) return 0;
  t.start(err);
  static const char* const kNames[] = {"NAME", "WERT", "TEXT", "", "name"};
  static const char* const kExpr[] = {"NAME", "WERT", "NAME+WERT", "NAME+\"x\"", "NAMEX", "", "TEXT"};
  static const char* const kLists[] = {"I,J", "J I X", "I", "J,I"};
  for (std::size_t i = 0; i + 1 < ops.size() && i < 128; i += 2) {
    int a = static_cast<uint8_t>(ops[i + 1]);
    err.clear();
    switch (static_cast<uint8_t>(ops[i]) % 13) {
      case 0: t.go(a % 8 - 4, err); break;  // the codes -4..-1 and records 0..3
      case 1: t.go(a, err); break;
      case 2: (void)t.get(kNames[a % 5], err); break;
      case 3: (void)t.get(a % 8, err); break;
      case 4: t.put(kNames[a % 5], std::string(static_cast<std::size_t>(a % 40), static_cast<char>('A' + a % 26)), err); break;
      case 5: t.write(a % 6, err); break;
      case 6: t.append_blank(err); break;
      case 7: t.set_deleted(a & 1, err); break;
      case 8: t.create_index(kExpr[a % 7], a & 1 ? "I" : "J", err); break;
      case 9: t.open_indexes(kLists[a % 4], err); break;
      case 10: t.find(std::string(static_cast<std::size_t>(a % 8), static_cast<char>('A' + a % 3)), a & 1, err); break;
      case 11:
        if (t.dbf().count() < 500) t.pack(err);
        break;
      case 12: t.put(a % 8, std::to_string(a / 8), err); break;  // numbers, memo blocks among them
    }
    if (t.dbf().count() > 5000) break;
  }
  t.close(err);
  return 0;
}
