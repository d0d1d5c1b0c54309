// Fuzz target for memo files: a memo file from the input is read block
// after block, alone (the memo writer copies the memos that records name)
// and through packing a table whose records name its memos. Checked
// against a plain reading of the same bytes:
// - a copied memo holds the text from its first block up to the first byte
//   26 (or the end of the file), then one 26 and zeros to its block's end;
// - block 0 of a written memo file holds its block count;
// - packing keeps every record not deleted, a memo field naming a memo
//   the file holds now names its copy, one naming a block past the file's
//   end becomes blanks, one without a block number keeps its text;
// - packing the packed table again writes the same memo file;
// - a pack that fails (no memo file, a block number too long for its
//   field) leaves both files as they were.
//
// Input: byte 0 = width of the memo field (1 to 10) and how the memo file
// is named or missing (bits 4 and 5), byte 1 = number of records (up to
// 15), then two bytes per record (bit 0 of the first: deleted; bits 1
// and 2: a block number from the second byte, blanks, a text that is no
// number, or a large number), then the memo file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/os.hpp"
#include "formats/dbf.hpp"
#include "formats/dbt.hpp"
#include "fuzz_support.hpp"

using namespace veldar;
using namespace veldar::db;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

void put_file(const char* name, std::string_view bytes) {
  FileHandle f = FileHandle::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(f.valid() && f.write_all(bytes), "the scratch folder takes files");
}

std::string file_bytes(const char* name) {
  std::string s;
  if (!read_file(name, s)) s = "<none>";
  return s;
}

void put_u32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t get_u32(std::string_view s, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// A table with the fields NAME (C 5) and TEXT (M, `width`).
std::string table_file(uint8_t width, const std::vector<std::string>& records) {
  std::string h(32, '\0');
  h[0] = '\x83';
  h[1] = 124;
  h[2] = 1;
  h[3] = 1;
  put_u32(h.data() + 4, static_cast<uint32_t>(records.size()));
  uint16_t header = 32 + 2 * 32 + 1, length = static_cast<uint16_t>(1 + 5 + width);
  h[8] = static_cast<char>(header & 0xFF);
  h[9] = static_cast<char>(header >> 8);
  h[10] = static_cast<char>(length & 0xFF);
  h[11] = static_cast<char>(length >> 8);
  for (auto [name, type, len] : {std::tuple{"NAME", 'C', uint8_t{5}}, std::tuple{"TEXT", 'M', width}}) {
    std::string d(32, '\0');
    std::memcpy(d.data(), name, std::strlen(name));
    d[11] = type;
    d[16] = static_cast<char>(len);
    h += d;
  }
  h.push_back('\r');
  for (const std::string& r : records) h += r;
  h.push_back('\x1A');
  return h;
}

// The memo at `block` of a memo file as a plain reading sees it: its text
// up to the first 26 or the end of the file.
std::string memo_text(std::string_view file, uint64_t block) {
  std::size_t at = static_cast<std::size_t>(block * kMemoBlock);
  if (at >= file.size()) return {};
  std::string_view rest = file.substr(at);
  return std::string(rest.substr(0, rest.find('\x1A')));
}

// The memo that a memo writer put at `block` of `out`: its text, one 26,
// zeros to the block's end. Returns the text.
std::string written_memo(std::string_view out, uint64_t block) {
  std::size_t at = static_cast<std::size_t>(block * kMemoBlock);
  check(at < out.size(), "a copied memo lies inside the new file");
  std::size_t end = out.find('\x1A', at);
  check(end != std::string_view::npos, "a copied memo ends with a 26");
  std::size_t block_end = (end / kMemoBlock + 1) * kMemoBlock;
  check(block_end <= out.size(), "a copied memo fills whole blocks");
  for (std::size_t i = end + 1; i < block_end; ++i) check(out[i] == 0, "zeros follow a memo's 26");
  return std::string(out.substr(at, end - at));
}

void check_memo_file(std::string_view out) {
  check(out.size() >= kMemoBlock && out.size() % kMemoBlock == 0, "a written memo file holds whole blocks");
  check(get_u32(out, 0) == out.size() / kMemoBlock, "block 0 names the next free block");
}

// A field's block number, or -1 for blanks, -2 for anything else.
int64_t block_number(std::string_view text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return -1;
  std::size_t e = text.find_last_not_of(' ');
  std::string_view digits = text.substr(b, e - b + 1);
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -2;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    if (n > UINT32_MAX) n = UINT32_MAX;
  }
  return static_cast<int64_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  uint8_t width = static_cast<uint8_t>(1 + data[0] % 10);
  int naming = (data[0] >> 4) & 3;  // T.DBF.DBT, T.DBT, T.dbt, none
  std::size_t count = data[1] % 16;
  if (size < 2 + 2 * count) return 0;
  std::string_view memo(reinterpret_cast<const char*>(data) + 2 + 2 * count, size - 2 - 2 * count);

  // The records and what each memo field names.
  std::vector<std::string> records;
  for (std::size_t i = 0; i < count; ++i) {
    uint8_t how = data[2 + 2 * i], arg = data[3 + 2 * i];
    char text[32];
    switch ((how >> 1) & 3) {
      case 0: std::snprintf(text, sizeof text, "%u", unsigned(arg % 24)); break;
      case 1: text[0] = 0; break;
      case 2: std::snprintf(text, sizeof text, "%ux", unsigned(arg)); break;
      default: std::snprintf(text, sizeof text, "%u", 4000000000u + arg); break;
    }
    std::string field(width, ' ');
    std::size_t n = std::min<std::size_t>(std::strlen(text), width);
    std::memcpy(field.data() + width - n, text, n);
    char name[8];
    std::snprintf(name, sizeof name, "R%-4u", unsigned(i + 1));
    records.push_back(std::string(how & 1 ? "*" : " ") + name + field);
  }

  // The memo writer alone: every memo a record names, copied one after another.
  {
    put_file("S.DBT", memo);
    PagedFile from(std::size_t{64} << 10);
    check(from.open(system_storage(), "S.DBT"), "the memo file opens");
    Replacement out_file(system_storage());
    check(out_file.create("C.DBT"), "the copy opens");
    MemoWriter out(out_file);
    check(out.begin(), "block 0 is written");
    std::vector<std::pair<uint32_t, uint32_t>> copied;  // from, to
    for (const std::string& r : records) {
      int64_t b = block_number(std::string_view(r).substr(6));
      if (b <= 0 || static_cast<uint64_t>(b) * kMemoBlock >= memo.size()) continue;
      copied.emplace_back(static_cast<uint32_t>(b), out.blocks());
      check(out.copy(from, static_cast<uint32_t>(b)), "a memo is copied");
    }
    check(out.finish(), "the copy is finished");
    check(out_file.commit(), "the copy is in place");
    std::string written = file_bytes("C.DBT");
    check_memo_file(written);
    for (auto [b, to] : copied) check(written_memo(written, to) == memo_text(memo, b), "a memo is copied whole");
  }

  // Packing a table with those records.
  const char* memo_name = naming == 0 ? "T.DBF.DBT" : naming == 1 ? "T.DBT" : "T.dbt";
  for (const char* name : {"T.DBF.DBT", "T.DBT", "T.dbt"}) ::unlink(name);
  put_file("T.DBF", table_file(width, records));
  if (naming != 3) put_file(memo_name, memo);
  std::string table_before = file_bytes("T.DBF"), memo_before = file_bytes(memo_name);

  DbError err;
  Dbf t;
  check(t.open("T.DBF", err), "the table opens");
  check(t.open_memo(err) == (naming != 3), "the memo file is found by its names");
  bool packed = t.pack(err);
  if (!packed) {
    check(bool(err), "a failed pack says why");
    t.close(err);
    check(file_bytes("T.DBF") == table_before && file_bytes(memo_name) == memo_before,
          "a failed pack leaves the files as they were");
    return 0;
  }
  check(naming != 3, "no pack without the memo file");
  check(t.memo_name() == memo_name, "the memo file keeps its name");
  std::string new_memo = file_bytes(memo_name);
  check_memo_file(new_memo);
  std::size_t kept = 0;
  for (const std::string& r : records) {
    if (r[0] == '*') continue;
    ++kept;
    check(t.load(static_cast<int64_t>(kept), err), "a kept record loads");
    check(t.field_text(0) == std::string_view(r).substr(1, 5), "records keep their order");
    std::string_view before = std::string_view(r).substr(6), after = t.field_text(1);
    int64_t b = block_number(before);
    if (b == -2 || b == 0 || b == -1) {
      check(after == before, "a field without a memo keeps its text");
    } else if (static_cast<uint64_t>(b) * kMemoBlock >= memo.size()) {
      check(block_number(after) == -1, "a field naming no memo becomes blanks");
    } else {
      int64_t to = block_number(after);
      check(to > 0, "a memo's copy has a block number");
      check(written_memo(new_memo, static_cast<uint64_t>(to)) == memo_text(memo, static_cast<uint64_t>(b)),
            "a memo is packed whole");
    }
  }
  check(t.count() == static_cast<int64_t>(kept), "every record not deleted is kept");

  // Packed once, the memo file is compact: a second pack writes it again.
  check(t.pack(err), "a packed table packs again");
  check(file_bytes(memo_name) == new_memo, "packing a packed table keeps its memo file");
  t.close(err);
  return 0;
}
