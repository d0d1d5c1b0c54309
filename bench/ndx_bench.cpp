// Times the index library alone on the data of the database benchmark
// (../shared/bench/db): builds the index on NAME over the 100,000 records,
// finds every record's key, goes to every record by number, and rewrites
// 10,000 records through the index. The records are generated in memory.
//
//   cmake --build build --target ndx_bench && build/tools/ndx_bench /tmp/x
//   python3 ../shared/bench/db/dbdigest.py /tmp/x/XNAME.NDX
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/ndx.hpp"

using namespace veldar::ndx;

namespace {

constexpr int kRecords = 100000;
constexpr std::size_t kRecordLength = 55;  // flag, NAME 20, CITY 15, AMOUNT 10, DAY 8, FLAG 1

std::string name_of(int i) { return "KUNDE-" + std::to_string(1000000 + ((i * 40503) & 131071)); }

// Processor time (user and system) of this process, which a busy machine
// disturbs less than wall-clock time.
struct Clock {
  std::clock_t start = std::clock();
  double seconds() const { return double(std::clock() - start) / CLOCKS_PER_SEC; }
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  const Field fields[] = {{"NAME", 'C', 1, 20}, {"CITY", 'C', 21, 15}, {"AMOUNT", 'N', 36, 10},
                          {"DAY", 'D', 46, 8},  {"FLAG", 'L', 54, 1}};
  std::vector<std::string> recs(kRecords + 1);
  for (int i = 1; i <= kRecords; ++i) {
    std::string r(kRecordLength, ' ');
    std::string n = name_of(i);
    std::memcpy(&r[1], n.data(), n.size());
    static const char* const kCities[] = {"Berlin", "Hamburg", "Muenchen", "Koeln",
                                          "Frankfurt", "Stuttgart", "Dortmund", "Leipzig"};
    const char* city = kCities[(i * 7) % 8];
    std::memcpy(&r[21], city, std::strlen(city));
    recs[i] = r;
  }
  auto bytes = [&](int i) { return reinterpret_cast<const uint8_t*>(recs[i].data()); };

  Clock t;
  Index ix;
  if (!ix.create(dir + "/XNAME.NDX", "NAME", fields)) return 1;
  for (int i = 1; i <= kRecords; ++i) ix.add(bytes(i), kRecordLength, uint32_t(i));
  if (!ix.finish()) return 1;
  uint32_t first = ix.move(Move::First), last = ix.move(Move::Last);
  std::printf("index  %.3f s cpu  first %u last %u\n", t.seconds(), first, last);

  ix.close();
  t = Clock();
  if (!ix.open(dir + "/XNAME.NDX", fields)) return 1;
  int hits = 0;
  for (int i = 1; i <= kRecords; ++i) {
    uint32_t r = ix.find(name_of(i), true);
    Key k;
    ix.key_of(bytes(i), kRecordLength, k);
    if (r && ix.position(r, &k)) hits += r == uint32_t(i);
  }
  std::printf("find   %.3f s cpu  %d found\n", t.seconds(), hits);

  t = Clock();
  int placed = 0;
  for (int i = 1; i <= kRecords; ++i) {
    Key k;
    ix.key_of(bytes(i), kRecordLength, k);
    placed += ix.position(uint32_t(i), &k) && ix.found_record() == uint32_t(i);
  }
  std::printf("goto   %.3f s cpu  %d placed\n", t.seconds(), placed);

  t = Clock();
  int rewritten = 0;
  for (int i = 1; i <= kRecords; i += 10) {
    uint32_t r = ix.find(name_of(i), true);
    if (r != uint32_t(i)) continue;
    Key k;
    ix.key_of(bytes(i), kRecordLength, k);
    ix.update(k, r, r, &k);
    rewritten += !ix.error();
  }
  std::printf("update %.3f s cpu  %d rewritten\n", t.seconds(), rewritten);

  // Every record moves to a new key and back: the tree changes and must stay sound.
  t = Clock();
  for (int i = 1; i <= kRecords; i += 10) {
    Key old, now;
    ix.key_of(bytes(i), kRecordLength, old);
    std::string r = recs[i];
    std::memcpy(&r[1], "ZZ", 2);
    ix.key_of(reinterpret_cast<const uint8_t*>(r.data()), kRecordLength, now);
    ix.update(now, uint32_t(i), i, &old);
    ix.update(old, uint32_t(i), i, &now);
  }
  std::printf("rekey  %.3f s cpu  %s\n", t.seconds(), ix.error() ? ix.error().detail.c_str() : "ok");

  // Eight cities: going to a record must not walk its 12,500 equal keys.
  Index cities;
  if (!cities.create(dir + "/XCITY.NDX", "CITY", fields)) return 1;
  for (int i = 1; i <= kRecords; ++i) cities.add(bytes(i), kRecordLength, uint32_t(i));
  if (!cities.finish()) return 1;
  t = Clock();
  placed = 0;
  for (int i = 1; i <= kRecords; ++i) {
    Key k;
    cities.key_of(bytes(i), kRecordLength, k);
    placed += cities.position(uint32_t(i), &k) && cities.found_record() == uint32_t(i);
  }
  std::printf("goto (8 keys) %.3f s cpu  %d placed\n", t.seconds(), placed);
  return 0;
}
