// Fuzz target for the index library, in three modes chosen by byte 0:
// - a script of operations (moves, finds, positioning, rewrites, appends,
//   deletions) on an index file image: every operation must end without a
//   crash, a hang or a read outside the file, and unless the index reports
//   damage a walk backwards meets the entries of the walk forwards;
// - building an index (255): over records and a key expression from the
//   input; the built file opens again and holds one entry per record, in
//   key order, each found by its record's key;
// - an index list (254): names from the input open index files from the
//   input into the slots of a table, which are walked and searched.
//
// Input: byte 0 = length L of the script (below 254), bytes 1..L the
// script (pairs of operation and argument), the rest the file image.
// Byte 0 = 255: byte 1 = record length (1 to 37), then the expression up
// to a zero byte, then the records. Byte 0 = 254: the list up to a zero
// byte, then up to three index files A, B and C split at "\xFF\xFE".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/os.hpp"
#include "base/text.hpp"
#include "formats/ndx.hpp"
#include "fuzz_support.hpp"

using namespace veldar;
using namespace veldar::ndx;

namespace {

const Field kFields[] = {{"K", 'C', 1, 20}, {"N", 'N', 21, 8}, {"D", 'D', 29, 8}};
constexpr std::size_t kRecord = 37;

// A record whose fields are filled from one argument byte, so that the
// script can make equal and different keys.
void make_record(uint8_t arg, uint8_t* rec) {
  std::memset(rec, ' ', kRecord);
  char text[32];
  int n = std::snprintf(text, sizeof text, "%03u", unsigned(arg % 40));
  std::memcpy(rec + 1, text, n);
  n = std::snprintf(text, sizeof text, "%u", unsigned(arg));
  std::memcpy(rec + 21, text, n);
  n = std::snprintf(text, sizeof text, "2024%02u%02u", unsigned(arg % 12 + 1), unsigned(arg % 28 + 1));
  std::memcpy(rec + 29, text, n);
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

void put_file(const std::string& name, std::string_view bytes) {
  FileHandle f = FileHandle::open(name, O_RDWR | O_CREAT | O_TRUNC, 0600);
  check(f.valid() && f.write_all(bytes), "the scratch folder takes files");
}

// Builds B.NDX over records cut from the input and checks what it holds.
void build(std::string_view in) {
  if (in.empty()) return;
  std::size_t length = 1 + static_cast<uint8_t>(in[0]) % kRecord;
  in.remove_prefix(1);
  std::size_t zero = in.find('\0');
  if (zero == std::string_view::npos || zero > 200) return;
  std::string expression(in.substr(0, zero));
  in.remove_prefix(zero + 1);
  std::vector<std::string> records;
  for (std::size_t at = 0; at < in.size() && records.size() < 400; at += length)
    records.emplace_back(in.substr(at, length));

  ::unlink("B.NDX");
  Index ix;
  if (!ix.create("B.NDX", expression, kFields)) {
    check(bool(ix.error()) || trim(expression).empty(), "a refused expression says why");
    check(!ix.is_open() && ::access("B.NDX", F_OK) != 0, "a refused index leaves no file");
    return;
  }
  auto bytes = [](const std::string& r) { return reinterpret_cast<const uint8_t*>(r.data()); };
  for (std::size_t i = 0; i < records.size(); ++i)
    check(ix.add(bytes(records[i]), records[i].size(), static_cast<uint32_t>(i + 1)), "a record is added");
  check(ix.finish(), "the index is finished");
  ix.close();

  check(ix.open("B.NDX", kFields), "a built index opens");
  bool numeric = ix.numeric();
  std::vector<uint32_t> forward;
  Key last{};
  for (uint32_t r = ix.move(Move::First); r != 0 && !ix.eof(); r = ix.move(Move::Next)) {
    check(!ix.error(), "a built index walks without damage");
    check(r >= 1 && r <= records.size(), "entries name the records added");
    const Key& k = ix.current_key();
    if (!forward.empty()) check(compare_key(k.bytes, last, numeric) >= 0, "entries stand in key order");
    last = k;
    forward.push_back(r);
    check(forward.size() <= records.size(), "one entry per record");
  }
  check(!ix.error() && forward.size() == records.size(), "every record has its entry");
  std::vector<uint32_t> sorted = forward;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 0; i < sorted.size(); ++i) check(sorted[i] == i + 1, "every record has one entry");
  std::vector<uint32_t> backward;
  for (uint32_t r = ix.move(Move::Last); r != 0 && !ix.eof() && backward.size() < records.size() + 1;
       r = ix.move(Move::Previous))
    backward.push_back(r);
  std::reverse(backward.begin(), backward.end());
  check(backward == forward, "walking backwards meets the same entries");
  for (std::size_t i = 0; i < records.size() && i < 40; ++i) {
    Key k;
    ix.key_of(bytes(records[i]), records[i].size(), k);
    uint32_t r = ix.find(k);
    check(r != 0 && compare_key(ix.current_key().bytes, k, numeric) == 0, "a record's key is found");
    check(ix.position(static_cast<uint32_t>(i + 1), &k) && ix.found_record() == i + 1,
          "a record's entry is found by its key");
  }
}

// Opens the index files of a list into the slots of a table, twice.
void open_list(std::string_view in) {
  std::size_t zero = in.find('\0');
  if (zero == std::string_view::npos) return;
  std::string list(in.substr(0, zero));
  for (char& c : list)
    if (c == '/') c = '_';  // every name stays in the scratch folder
  in.remove_prefix(zero + 1);
  for (const char* name : {"A.NDX", "B.NDX", "C.NDX"}) {
    std::size_t cut = in.find("\xFF\xFE");
    if (in.empty()) {
      ::unlink(name);
    } else {
      put_file(name, in.substr(0, cut));
      in = cut == std::string_view::npos ? std::string_view() : in.substr(cut + 2);
    }
  }
  std::array<Index, kMaxIndexes> slots;
  for (int round = 0; round < 2; ++round) {
    Error error;
    int opened = open_index_list(list, kFields, slots, error);
    check(opened >= 0 && opened <= kMaxIndexes, "the slots hold what opened");
    for (int i = 0; i < kMaxIndexes; ++i) check(slots[i].is_open() == (i < opened), "the first slots hold what opened");
    for (int i = 0; i < opened; ++i) {
      Index& ix = slots[static_cast<std::size_t>(i)];
      int steps = 0;
      for (uint32_t r = ix.move(Move::First); r != 0 && !ix.eof() && !ix.error() && steps < 64;
           r = ix.move(Move::Next))
        ++steps;
      (void)ix.find(list, round == 0);
      (void)ix.move(Move::Last);
      (void)ix.move(Move::Previous);
    }
    list = list.substr(list.size() / 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] == 255) {
    build(rest);
    return 0;
  }
  if (data[0] == 254) {
    open_list(rest);
    return 0;
  }
  std::size_t script = std::min<std::size_t>(data[0], size - 1);
  const uint8_t* ops = data + 1;
  {
    put_file("S.NDX", std::string_view(reinterpret_cast<const char*>(data + 1 + script), size - 1 - script));
  }
  Index ix;
  if (!ix.open("S.NDX", kFields)) return 0;
  uint8_t rec[kRecord], old[kRecord];
  uint32_t appended = 1000;
  for (std::size_t i = 0; i + 1 < script + 1; i += 2) {
    uint8_t op = ops[i] % 12, arg = i + 1 < script ? ops[i + 1] : 0;
    make_record(arg, rec);
    Key k, o;
    switch (op) {
      case 0: ix.move(Move::First); break;
      case 1: ix.move(Move::Last); break;
      case 2: for (int n = 0; n <= arg % 8; ++n) ix.move(Move::Next); break;
      case 3: for (int n = 0; n <= arg % 8; ++n) ix.move(Move::Previous); break;
      case 4: ix.find(std::string_view(reinterpret_cast<char*>(rec + 1), 3), true); break;
      case 5: ix.find(std::string_view(reinterpret_cast<char*>(rec + 1), arg % 4), false); break;
      case 6:
        ix.key_of(rec, kRecord, k);
        ix.position(arg, &k);
        break;
      case 7: ix.position(arg % 64, nullptr); break;
      case 8:
        make_record(arg / 2, old);
        ix.key_of(rec, kRecord, k);
        ix.key_of(old, kRecord, o);
        ix.update(k, arg % 64, arg % 64, &o);
        break;
      case 9:
        ix.key_of(rec, kRecord, k);
        ix.update(k, ++appended, 0);
        break;
      case 10: ix.remove_current(); break;
      case 11:
        ix.key_of(rec, kRecord, k);
        ix.insert(k, arg);
        break;
    }
  }
  // A last full walk in both directions: unless the index reported damage,
  // the backward walk meets the same entries as the forward one.
  std::vector<uint32_t> forward, backward;
  bool damage = false;
  for (uint32_t r = ix.move(Move::First); !ix.eof() && !damage; r = ix.move(Move::Next)) {
    forward.push_back(r);
    damage |= bool(ix.error());
  }
  damage |= bool(ix.error());
  for (uint32_t r = ix.move(Move::Last); !ix.eof() && !damage; r = ix.move(Move::Previous)) {
    backward.push_back(r);
    damage |= bool(ix.error());
  }
  damage |= bool(ix.error());
  std::reverse(backward.begin(), backward.end());
  if (!damage && forward != backward) __builtin_trap();
  return 0;
}
