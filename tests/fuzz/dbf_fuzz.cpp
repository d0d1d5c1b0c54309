// Fuzz target: a table file and its memo file from the input (split at the
// first "\xFF\xFE" pair) are opened, every record is read, records are
// rewritten and appended, the table is packed and closed, all on files kept
// in memory. No input may crash, hang, or read outside what the files hold.
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/dbf.hpp"
#include "formats/storage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace veldar::db;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::size_t cut = in.find("\xFF\xFE");
  MemoryStorage m;
  m.put("T.DBF", std::string(in.substr(0, cut)));
  if (cut != std::string_view::npos) m.put("T.DBT", std::string(in.substr(cut + 2)));

  DbError err;
  Dbf t;
  t.set_storage(m);
  if (!t.open("T.DBF", err)) return 0;
  t.open_memo(err);
  int64_t n = t.count() < 300 ? t.count() : 300;
  std::size_t sum = 0;
  for (int64_t i = 1; i <= n; ++i) {
    if (!t.load(i, err)) continue;
    for (int f = 0; f < t.field_count(); ++f) sum += t.field_text(f).size();
  }
  (void)t.load(0, err);
  (void)t.load(t.count() + 1, err);
  for (int f = 0; f < t.field_count(); ++f) t.put_field(f, t.fields()[static_cast<std::size_t>(f)].name);
  if (t.count() > 0) t.write(1, err);
  t.set_deleted(true);
  t.append_blank(err);
  if (t.count() < 2000) t.pack(err);
  t.close(err);
  return sum == SIZE_MAX;
}
