// The NDX index library on its own: file bytes, tree shape, searches,
// moves, changes, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/block_cache.hpp"
#include "formats/ndx.hpp"
#include "ndx_test_support.hpp"

using namespace veldar;
using namespace veldar::ndx;
namespace fs = std::filesystem;
using veldar::testing::check_tree;
using veldar::testing::Entry;
using veldar::testing::get16;
using veldar::testing::get32;
using veldar::testing::TreeCheck;

namespace {

void put32(std::string& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
}
void put16(std::string& b, std::size_t at, uint16_t v) {
  b[at] = char(v);
  b[at + 1] = char(v >> 8);
}

// A table record: deletion flag, NAME C 10, CITY C 5, AMOUNT N 8, DAY D 8.
const std::vector<Field> kFields = {
    {"NAME", 'C', 1, 10}, {"CITY", 'C', 11, 5}, {"AMOUNT", 'N', 16, 8}, {"DAY", 'D', 24, 8}};

std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}
std::string record(const std::string& name, const std::string& city = "", const std::string& amount = "",
                   const std::string& day = "") {
  return " " + pad(name, 10) + pad(city, 5) + pad(amount, 8) + pad(day, 8);
}
const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

class Ndx : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/veldar-ndx-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string file(const std::string& name) const { return (dir_ / name).string(); }
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
  }
  Index build(const std::string& name, const std::string& expr, const std::vector<std::string>& records) {
    Index ix;
    EXPECT_TRUE(ix.create(file(name), expr, kFields)) << ix.error().number << ix.error().detail;
    for (std::size_t i = 0; i < records.size(); ++i)
      EXPECT_TRUE(ix.add(bytes(records[i]), records[i].size(), uint32_t(i + 1)));
    EXPECT_TRUE(ix.finish());
    return ix;
  }
  // Record numbers in key order, forward and checked against backward.
  static std::vector<uint32_t> order(Index& ix) {
    std::vector<uint32_t> fwd, back;
    for (uint32_t r = ix.move(Move::First); !ix.eof(); r = ix.move(Move::Next)) fwd.push_back(r);
    for (uint32_t r = ix.move(Move::Last); !ix.eof(); r = ix.move(Move::Previous)) back.push_back(r);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(fwd, back);
    return fwd;
  }
  Key key(Index& ix, const std::string& rec) {
    Key k;
    ix.key_of(bytes(rec), rec.size(), k);
    return k;
  }
  fs::path dir_;
};

std::string name_key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%03d", i);
  return b;
}

TEST_F(Ndx, NewIndexIsHeaderAndEmptyRoot) {
  Index ix = build("E.NDX", "NAME", {});
  std::string f = read("E.NDX");
  ASSERT_EQ(f.size(), 1024u);
  std::string expect(1024, '\0');
  put32(expect, 0, 1);
  put32(expect, 4, 2);
  put16(expect, 12, 10);
  put16(expect, 14, 28);
  put16(expect, 16, 0);
  put16(expect, 18, 18);
  std::memcpy(&expect[24], "NAME", 4);
  EXPECT_EQ(f, expect);
  EXPECT_EQ(ix.move(Move::First), 0u);
  EXPECT_TRUE(ix.eof());
  EXPECT_EQ(ix.move(Move::Next), 0u);
  EXPECT_TRUE(ix.eof());
}

TEST_F(Ndx, KeyLayoutFollowsTheFields) {
  struct Case {
    const char* expr;
    uint16_t key_length, per_node;
    bool numeric;
  } cases[] = {
      {"NAME", 10, 28, false},       {"AMOUNT", 8, 31, true},  {"DAY", 8, 31, true},
      {"NAME+CITY", 15, 22, false},  {"name + city", 15, 22, false},
      {"AMOUNT+NAME", 18, 19, false},
  };
  for (const Case& c : cases) {
    Index ix = build("L.NDX", c.expr, {});
    EXPECT_EQ(ix.key_length(), c.key_length) << c.expr;
    EXPECT_EQ(ix.keys_per_node(), c.per_node) << c.expr;
    EXPECT_EQ(ix.numeric(), c.numeric) << c.expr;
    std::string f = read("L.NDX");
    EXPECT_EQ(get16(f, 16), c.numeric ? 1 : 0);
    EXPECT_EQ(get16(f, 18), c.key_length + 8);
  }
}

TEST_F(Ndx, BadExpressionsCreateNothing) {
  Index ix;
  EXPECT_FALSE(ix.create(file("B.NDX"), "   ", kFields));
  EXPECT_FALSE(ix.error());
  struct Case {
    const char* expr;
    const char* detail;
  } cases[] = {
      {"NAME+XYZ", "NAME+XYZ (XYZ)"},
      {"NAME+\"A\"", "NAME+\"A\" (A)"},
      {"NAME+", "NAME+ ()"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ix.create(file("B.NDX"), c.expr, kFields));
    EXPECT_EQ(ix.error().number, 601) << c.expr;
    EXPECT_EQ(ix.error().detail, c.detail);
  }
  std::vector<Field> wide;
  for (int i = 0; i < 3; ++i) wide.push_back({"F" + std::to_string(i), 'C', uint32_t(1 + 100 * i), 100});
  EXPECT_FALSE(ix.create(file("B.NDX"), "F0+F1+F2", wide));  // 300 bytes do not fit twice in a node
  EXPECT_EQ(ix.error().number, 601);
  EXPECT_FALSE(fs::exists(file("B.NDX")));
}

TEST_F(Ndx, KeyExpressionTerms) {
  Index ix = build("T.NDX", "NAME", {});
  ix.close();
  // An index written elsewhere may carry quoted texts, empty terms and
  // names the table lacks.
  std::string f = read("T.NDX");
  const char* expr = " CITY+\"-+\"++NAME ";
  std::memset(&f[24], 0, 100);
  std::memcpy(&f[24], expr, std::strlen(expr));
  write("T.NDX", f);
  ASSERT_TRUE(ix.open(file("T.NDX"), kFields));
  EXPECT_EQ(ix.expression(), "CITY+\"-+\"++NAME");
  Key k = key(ix, record("MEIER", "BONN"));
  EXPECT_EQ(k.text(), "BONN -+MEI");
  EXPECT_FALSE(ix.error());

  std::memcpy(&f[24], "NAME+PLZ\0", 9);
  write("T.NDX", f);
  ASSERT_TRUE(ix.open(file("T.NDX"), kFields));
  k = key(ix, record("MEIER"));
  EXPECT_EQ(k.text(), "MEIER     ");
  EXPECT_EQ(ix.error().number, 601);
  EXPECT_EQ(ix.error().detail, "NAME+PLZ (PLZ)");
}

TEST_F(Ndx, TwentyNinthKeySplitsTheLeaf) {
  std::vector<std::string> recs;
  for (int i = 1; i <= 28; ++i) recs.push_back(record(name_key(i)));
  Index ix = build("S.NDX", "NAME", recs);
  EXPECT_EQ(read("S.NDX").size(), 1024u);
  ix.close();

  recs.push_back(record(name_key(29)));
  ix = build("S.NDX", "NAME", recs);
  std::string f = read("S.NDX");
  ASSERT_EQ(f.size(), 4u * 512);
  EXPECT_EQ(get32(f, 0), 3u);  // root
  EXPECT_EQ(get32(f, 4), 4u);  // next free block
  // Block 2 took the first 14 entries, block 1 kept the other 15.
  EXPECT_EQ(get32(f, 2 * 512), 14u);
  EXPECT_EQ(get32(f, 1 * 512), 15u);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(get32(f, 2 * 512 + 4 + 18 * i), 0u);
    EXPECT_EQ(get32(f, 2 * 512 + 8 + 18 * i), uint32_t(i + 1));
    EXPECT_EQ(f.substr(2 * 512 + 12 + 18 * i, 10), pad(name_key(i + 1), 10));
  }
  for (int i = 0; i < 15; ++i) EXPECT_EQ(get32(f, 512 + 8 + 18 * i), uint32_t(i + 15));
  EXPECT_EQ(f.substr(512 + 4 + 18 * 15, 512 - 4 - 18 * 15), std::string(512 - 4 - 18 * 15, '\0'));
  // The root: one key (the first half's highest) and the trailing pointer.
  std::string root(512, '\0');
  put32(root, 0, 1);
  put32(root, 4, 2);
  std::memcpy(&root[12], pad(name_key(14), 10).data(), 10);
  put32(root, 22, 1);
  EXPECT_EQ(f.substr(3 * 512, 512), root);
  TreeCheck t = check_tree(f);
  EXPECT_EQ(t.problem, "");
  EXPECT_EQ(t.depth, 2);
  EXPECT_EQ(t.entries.size(), 29u);
}

TEST_F(Ndx, TreeStaysSoundUnderManyInserts) {
  // Keys in scrambled order and with duplicates; a small node (long key)
  // gives a deep tree.
  std::vector<Field> fields = {{"K", 'C', 1, 100}};
  std::vector<std::string> recs;
  std::vector<Entry> model;
  for (int i = 1; i <= 3000; ++i) {
    std::string k = pad(std::to_string((i * 7919) % 1009), 100);
    recs.push_back(" " + k);
    model.push_back({k, uint32_t(i)});
  }
  std::stable_sort(model.begin(), model.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  Index ix;
  ASSERT_TRUE(ix.create(file("D.NDX"), "K", fields));
  EXPECT_EQ(ix.keys_per_node(), 4);
  for (std::size_t i = 0; i < recs.size(); ++i) ASSERT_TRUE(ix.add(bytes(recs[i]), recs[i].size(), uint32_t(i + 1)));
  ASSERT_TRUE(ix.finish());
  TreeCheck t = check_tree(read("D.NDX"));
  EXPECT_EQ(t.problem, "");
  EXPECT_GE(t.depth, 5);
  EXPECT_EQ(t.entries, model);  // duplicates in the order they were added
  std::vector<uint32_t> recnos;
  for (const Entry& e : model) recnos.push_back(e.rec);
  EXPECT_EQ(order(ix), recnos);
  // A find yields the first of equal keys.
  for (std::size_t i = 0; i < model.size(); i += 97) {
    std::size_t first = i;
    while (first > 0 && model[first - 1].key == model[i].key) --first;
    EXPECT_EQ(ix.find(model[i].key, true), model[first].rec);
  }
}

TEST_F(Ndx, ExactAndPrefixFind) {
  Index ix = build("F.NDX", "NAME",
                   {record("MEISTER"), record("MAYER"), record("MEIER"), record("MEI"), record("MUELLER")});
  EXPECT_EQ(ix.find("MEI", false), 4u);  // "MEI" sorts before "MEIER"
  EXPECT_EQ(ix.find("MEIE", false), 3u);
  EXPECT_EQ(ix.find("MEI", true), 4u);
  EXPECT_EQ(ix.find("MEIS", true), 0u);
  EXPECT_EQ(ix.find("MEIS", false), 1u);
  EXPECT_EQ(ix.find("MEISTER   ", true), 1u);
  EXPECT_EQ(ix.find("MEISTERXXXXX", false), 0u);  // cut to the key length: no such key
  EXPECT_EQ(ix.find("", false), 2u);             // an empty prefix matches the first key
  EXPECT_EQ(ix.find("ZZZ", false), 0u);
  EXPECT_EQ(ix.find("A", false), 0u);
  ix.close();
  ix = build("F.NDX", "NAME", {record("MEIER"), record("MEISTER")});
  EXPECT_EQ(ix.find("MEI", false), 1u);
  EXPECT_EQ(ix.find("MEI", true), 0u);
}

TEST_F(Ndx, FailedFindKeepsThePosition) {
  Index ix = build("F.NDX", "NAME", {record("A"), record("B"), record("C"), record("D")});
  EXPECT_EQ(ix.find("B", true), 2u);
  EXPECT_EQ(ix.find("BB", true), 0u);
  EXPECT_EQ(ix.found_record(), 2u);
  EXPECT_EQ(ix.move(Move::Next), 3u);
  // Over several leaves: the failed search ends in another leaf than the
  // position it leaves untouched.
  std::vector<std::string> recs;
  for (int i = 1; i <= 300; ++i) recs.push_back(record(name_key(i)));
  ix.close();
  ix = build("G.NDX", "NAME", recs);
  EXPECT_EQ(ix.find(name_key(10), true), 10u);
  EXPECT_EQ(ix.find(name_key(250) + "X", true), 0u);
  EXPECT_EQ(ix.found_record(), 10u);
  EXPECT_EQ(ix.move(Move::Next), 11u);
  EXPECT_EQ(ix.move(Move::Previous), 10u);
}

TEST_F(Ndx, NumericKeysOrderAsNumbers) {
  Index ix = build("N.NDX", "AMOUNT",
                   {record("A", "", "10"), record("B", "", "9"), record("C", "", "  -1.5"), record("D", "", ""),
                    record("E", "", "1e3"), record("F", "", "x")});
  EXPECT_EQ(order(ix), (std::vector<uint32_t>{3, 4, 6, 2, 1, 5}));  // blank and non-numbers are 0
  std::string f = read("N.NDX");
  double v;
  std::memcpy(&v, &f[512 + 12], 8);  // little-endian double of the first key
  EXPECT_EQ(v, -1.5);
  EXPECT_EQ(ix.find("9", true), 2u);
  EXPECT_EQ(ix.find(" 10.0 ", false), 1u);
  EXPECT_EQ(ix.find("123456789", true), 0u);
  EXPECT_FALSE(ix.error());
  EXPECT_EQ(ix.find("abc", true), 4u);  // not a number: searches for 0
  EXPECT_EQ(ix.error().number, 501);
  EXPECT_EQ(ix.error().detail, "abc");
  ix.close();
  ix = build("D.NDX", "DAY", {record("A", "", "", "20240115"), record("B", "", "", "19991231"),
                               record("C", "", "", "20240102")});
  EXPECT_EQ(order(ix), (std::vector<uint32_t>{2, 3, 1}));
  EXPECT_EQ(ix.find("20240102", true), 3u);
}

TEST_F(Ndx, MovesStopAtBothEnds) {
  std::vector<std::string> recs;
  for (int i = 1; i <= 100; ++i) recs.push_back(record(name_key(101 - i)));
  Index ix = build("M.NDX", "NAME", recs);
  EXPECT_EQ(ix.move(Move::Next), 100u);  // without a position: the first key
  EXPECT_EQ(ix.move(Move::Last), 1u);
  EXPECT_EQ(ix.move(Move::Next), 1u);
  EXPECT_TRUE(ix.eof());
  EXPECT_EQ(ix.current_key().text(), pad(name_key(100), 10));
  EXPECT_EQ(ix.move(Move::Previous), 2u);
  EXPECT_FALSE(ix.eof());
  EXPECT_EQ(ix.move(Move::First), 100u);
  EXPECT_EQ(ix.move(Move::Previous), 100u);
  EXPECT_TRUE(ix.eof());
  EXPECT_EQ(ix.move(Move::Next), 99u);
  std::vector<uint32_t> expect;
  for (uint32_t r = 100; r >= 1; --r) expect.push_back(r);
  EXPECT_EQ(order(ix), expect);
}

TEST_F(Ndx, PositionOnRecord) {
  // Many equal keys: a position by key must not walk them all, and must
  // still find records whose entry went after the equal keys.
  std::vector<std::string> recs;
  for (int i = 1; i <= 2000; ++i) recs.push_back(record(i % 3 ? "SAME" : name_key(i % 50)));
  Index ix = build("P.NDX", "NAME", recs);
  for (uint32_t r : {1u, 2u, 1000u, 1999u, 2000u, 1500u}) {
    Key k = key(ix, recs[r - 1]);
    ASSERT_TRUE(ix.position(r, &k)) << r;
    EXPECT_EQ(ix.found_record(), r);
  }
  // The next entry after a positioned one is the next in key order.
  Key k = key(ix, recs[4]);
  ASSERT_TRUE(ix.position(5, &k));
  EXPECT_EQ(ix.move(Move::Next), 7u);
  // A rewritten record goes after its equal keys, out of record order.
  Key old = key(ix, recs[2]);
  recs[2] = record("SAME");
  ix.update(key(ix, recs[2]), 3, 3, &old);
  EXPECT_EQ(ix.found_record(), 3u);
  k = key(ix, recs[1]);
  ASSERT_TRUE(ix.position(2, &k));
  k = key(ix, recs[2]);
  ASSERT_TRUE(ix.position(3, &k));
  EXPECT_EQ(ix.move(Move::Previous), 2000u);
  // A wrong key falls back to the walk; an absent record fails and stays.
  k = key(ix, record("NOPE"));
  ASSERT_TRUE(ix.position(10, &k));
  EXPECT_EQ(ix.found_record(), 10u);
  EXPECT_FALSE(ix.position(5000, &k));
  EXPECT_EQ(ix.found_record(), 10u);
  EXPECT_FALSE(ix.eof());
}

TEST_F(Ndx, DuplicatesOfTheLastKeyGoAfterIt) {
  Index ix = build("U.NDX", "NAME", {record("A"), record("B"), record("B")});
  ix.update(key(ix, record("B")), 4, 0);
  EXPECT_EQ(ix.found_record(), 4u);
  EXPECT_EQ(order(ix), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(Ndx, UpdateRules) {
  std::vector<std::string> recs;
  for (int i = 1; i <= 60; ++i) recs.push_back(record(name_key(i)));
  Index ix = build("R.NDX", "NAME", recs);
  std::string before = read("R.NDX");
  // Rewriting a record with the same key leaves the file as it was.
  Key k = key(ix, recs[9]);
  ASSERT_TRUE(ix.position(10, &k));
  ix.update(k, 10, 10);
  EXPECT_EQ(read("R.NDX"), before);
  EXPECT_EQ(ix.found_record(), 10u);
  // A changed key moves the entry, and the index stands on it.
  Key old = k;
  recs[9] = record("K999");
  ix.update(key(ix, recs[9]), 10, 10, &old);
  EXPECT_FALSE(ix.error());
  EXPECT_EQ(ix.found_record(), 10u);
  EXPECT_EQ(ix.move(Move::Next), 10u);
  EXPECT_TRUE(ix.eof());
  // An append (asked as record 0) adds an entry and stands on it.
  recs.push_back(record("K000"));
  ix.update(key(ix, recs.back()), 61, 0);
  EXPECT_EQ(ix.found_record(), 61u);
  EXPECT_EQ(ix.move(Move::Previous), 61u);
  EXPECT_TRUE(ix.eof());
  // A rewrite while the index stands elsewhere (after a find of another
  // record) moves record 20's entry, not the one the index stands on.
  EXPECT_EQ(ix.find("K030", true), 30u);
  old = key(ix, recs[19]);
  recs[19] = record("K0305");
  ix.update(key(ix, recs[19]), 20, 20, &old);
  ix.find("K030", true);
  EXPECT_EQ(ix.move(Move::Next), 20u);
  // ... and without the old key, the walk finds it.
  recs[20] = record("K0306");
  ix.update(key(ix, recs[20]), 21, 21);
  EXPECT_EQ(ix.move(Move::Previous), 20u);
  TreeCheck t = check_tree(read("R.NDX"));
  EXPECT_EQ(t.problem, "");
  std::vector<Entry> expect;
  for (std::size_t i = 0; i < recs.size(); ++i) expect.push_back({recs[i].substr(1, 10), uint32_t(i + 1)});
  std::stable_sort(expect.begin(), expect.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  EXPECT_EQ(t.entries, expect);
}

TEST_F(Ndx, DeletingEmptiesNodesUpToTheRoot) {
  std::vector<std::string> recs;
  for (int i = 1; i <= 200; ++i) recs.push_back(record(name_key(i)));
  Index ix = build("X.NDX", "NAME", recs);
  EXPECT_EQ(check_tree(read("X.NDX")).depth, 2);
  // Remove the first 40 keys: whole leaves empty and leave their parent.
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(ix.move(Move::First), uint32_t(i + 1));
    ASSERT_TRUE(ix.remove_current());
  }
  TreeCheck t = check_tree(read("X.NDX"));
  EXPECT_EQ(t.problem, "");
  ASSERT_EQ(t.entries.size(), 160u);
  EXPECT_EQ(t.entries.front().rec, 41u);
  // Remove from the end: the new last keys reach the parent entries.
  for (int i = 200; i > 150; --i) {
    ASSERT_EQ(ix.move(Move::Last), uint32_t(i));
    ASSERT_TRUE(ix.remove_current());
    t = check_tree(read("X.NDX"));
    ASSERT_EQ(t.problem, "") << i;
  }
  while (ix.move(Move::First) != 0) ASSERT_TRUE(ix.remove_current());
  EXPECT_TRUE(ix.eof());
  std::string f = read("X.NDX");
  EXPECT_EQ(check_tree(f).problem, "");
  EXPECT_EQ(get32(f, get32(f, 0) * 512), 0u);  // the root is an empty leaf again
  EXPECT_EQ(get32(f, get32(f, 0) * 512 + 4), 0u);
  ix.update(key(ix, record("NEU")), 7, 0);
  EXPECT_EQ(order(ix), std::vector<uint32_t>{7});
}

TEST_F(Ndx, RandomChangesMatchAModel) {
  std::vector<Field> fields = {{"K", 'C', 1, 60}};
  std::mt19937 rng(12345);
  std::vector<std::string> recs;
  Index ix;
  ASSERT_TRUE(ix.create(file("Z.NDX"), "K", fields));
  ASSERT_TRUE(ix.finish());
  auto rand_key = [&] { return " " + pad(std::to_string(rng() % 300), 60); };
  std::vector<Entry> model;  // in key order, equal keys in the order they were added
  auto model_insert = [&](const std::string& k, uint32_t r) {
    auto at = std::upper_bound(model.begin(), model.end(), k,
                               [](const std::string& a, const Entry& b) { return a < b.key; });
    model.insert(at, {k, r});
  };
  for (int step = 0; step < 3000; ++step) {
    int op = int(rng() % 10);
    uint32_t r;
    if (op < 5 || recs.empty()) {  // append
      recs.push_back(rand_key());
      r = uint32_t(recs.size());
      ix.update(key(ix, recs.back()), r, 0);
      model_insert(recs.back().substr(1), r);
    } else {  // rewrite a record, from wherever the index stands
      r = uint32_t(rng() % recs.size()) + 1;
      Key old = key(ix, recs[r - 1]);
      if (op < 8) ix.position(r, &old);
      std::string now = op == 9 ? recs[r - 1] : rand_key();
      bool same = now == recs[r - 1];
      recs[r - 1] = now;
      ix.update(key(ix, now), r, r, op == 7 ? nullptr : &old);
      if (!same) {
        model.erase(std::find_if(model.begin(), model.end(), [&](const Entry& e) { return e.rec == r; }));
        model_insert(now.substr(1), r);
      }
    }
    ASSERT_FALSE(ix.error()) << step;
    ASSERT_EQ(ix.found_record(), r) << step;
  }
  TreeCheck t = check_tree(read("Z.NDX"));
  EXPECT_EQ(t.problem, "");
  for (Entry& e : t.entries) e.key.resize(60);
  EXPECT_EQ(t.entries, model);
  std::vector<uint32_t> recnos;
  for (const Entry& e : model) recnos.push_back(e.rec);
  EXPECT_EQ(order(ix), recnos);
}

TEST_F(Ndx, IndexListOpensIntoSlots) {
  build("A.NDX", "NAME", {record("X")});
  build("B.NDX", "CITY", {record("X")});
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  for (const char* list : {"A,B", "A, B", " A  B ,"}) {
    std::array<Index, kMaxIndexes> slots;
    Error e;
    EXPECT_EQ(open_index_list(list, kFields, slots, e), 2) << list;
    EXPECT_FALSE(e);
    EXPECT_EQ(slots[1].expression(), "CITY");
  }
  std::array<Index, kMaxIndexes> slots;
  Error e;
  EXPECT_EQ(open_index_list("A NONE B", kFields, slots, e), 2);
  EXPECT_EQ(e.number, 2);
  EXPECT_EQ(e.detail, "NONE");
  EXPECT_TRUE(slots[1].is_open());
  EXPECT_FALSE(slots[2].is_open());
  // Seventeen names: sixteen open, the seventeenth is reported.
  e = {};
  EXPECT_EQ(open_index_list("A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,A,B,A", kFields, slots, e), 16);
  EXPECT_EQ(e.number, 2);
  EXPECT_EQ(e.detail, "B");
  fs::current_path(old);
}

TEST_F(Ndx, DamagedFilesGiveErrors) {
  std::vector<std::string> recs;
  for (int i = 1; i <= 100; ++i) recs.push_back(record(name_key(i)));
  build("G.NDX", "NAME", recs).close();
  const std::string good = read("G.NDX");
  uint32_t root = get32(good, 0);
  uint32_t first_child = get32(good, root * 512 + 4);

  struct Case {
    const char* what;
    std::function<void(std::string&)> harm;
    int open_error;  // 0: opens, the damage shows when the tree is read
  } cases[] = {
      {"key length 0", [](std::string& f) { put16(f, 12, 0); }, 901},
      {"key length too long", [](std::string& f) { put16(f, 12, 300); }, 901},
      {"entry size too small", [](std::string& f) { put16(f, 18, 10); }, 901},
      {"keys per node above a node", [](std::string& f) { put16(f, 14, 29); }, 901},
      {"keys per node 1", [](std::string& f) { put16(f, 14, 1); }, 901},
      {"numeric key of 10 bytes", [](std::string& f) { put16(f, 16, 1); }, 901},
      {"root past the end", [](std::string& f) { put32(f, 0, 99); }, 901},
      {"root 0", [](std::string& f) { put32(f, 0, 0); }, 901},
      {"file shorter than a block", [](std::string& f) { f.resize(300); }, 100},
      {"empty file", [](std::string& f) { f.clear(); }, 100},
      {"key count above a node", [&](std::string& f) { put16(f, root * 512, 29); }, 0},
      {"child past the end", [&](std::string& f) { put32(f, root * 512 + 4, 1000); }, 0},
      {"child pointing at the header", [&](std::string& f) { put32(f, root * 512 + 4 + 18, 0); }, 0},
      {"cycle to the root", [&](std::string& f) { put32(f, root * 512 + 4, root); }, 0},
      {"file cut inside the tree", [&](std::string& f) { f.resize(f.size() - 700); }, 0},
      {"leaf turned into a loop", [&](std::string& f) { put32(f, first_child * 512 + 4, first_child); }, 0},
  };
  for (const Case& c : cases) {
    std::string f = good;
    c.harm(f);
    write("G.NDX", f);
    Index ix;
    bool opened = ix.open(file("G.NDX"), kFields);
    if (c.open_error) {
      EXPECT_FALSE(opened) << c.what;
      EXPECT_EQ(ix.error().number, c.open_error) << c.what;
      continue;
    }
    ASSERT_TRUE(opened) << c.what;
    // Every operation ends, and some of them report the damage.
    int errors = 0;
    auto note = [&] { errors += ix.error() ? 1 : 0; };
    for (uint32_t r = ix.move(Move::First), n = 0; !ix.eof() && n < 1000; r = ix.move(Move::Next), ++n) (void)r;
    note();
    ix.move(Move::Last);
    note();
    for (int i = 0; i < 200 && !ix.eof(); ++i) ix.move(Move::Previous);
    note();
    for (int i = 1; i <= 100; i += 7) {
      ix.find(name_key(i), true);
      note();
      Key k = key(ix, recs[i - 1]);
      ix.position(uint32_t(i), &k);
      note();
      ix.update(key(ix, record("NEW" + std::to_string(i))), uint32_t(i), i, &k);
      note();
    }
    EXPECT_GT(errors, 0) << c.what;
  }
}

TEST_F(Ndx, OtherWritersLayoutsAreReadAndExtended) {
  // Entries rounded up to 20 bytes for 10-byte keys (25 per node), and a
  // root holding 25 keys whose trailing entry keeps only its child pointer.
  const uint16_t es = 20, kpn = 25;
  std::string f(512 * 28, '\0');
  put32(f, 0, 27);
  put32(f, 4, 28);
  put16(f, 12, 10);
  put16(f, 14, kpn);
  put16(f, 18, es);
  std::memcpy(&f[24], "NAME", 4);
  std::vector<uint32_t> model;
  for (uint32_t leaf = 1; leaf <= 26; ++leaf) {
    std::size_t off = leaf * 512;
    put32(f, off, 2);
    for (uint32_t e = 0; e < 2; ++e) {
      uint32_t r = leaf * 10 + e;
      put32(f, off + 4 + e * es + 4, r);
      std::memcpy(&f[off + 12 + e * es], pad(name_key(int(r)), 10).data(), 10);
      model.push_back(r);
    }
    std::size_t at = 27 * 512 + 4 + (leaf - 1) * es;
    put32(f, at, leaf);
    if (leaf < 26) std::memcpy(&f[at + 8], pad(name_key(int(leaf * 10 + 1)), 10).data(), 10);
  }
  put32(f, 27 * 512, 25);
  write("O.NDX", f);
  ASSERT_EQ(check_tree(f).problem, "");
  Index ix;
  ASSERT_TRUE(ix.open(file("O.NDX"), kFields));
  EXPECT_EQ(order(ix), model);
  EXPECT_EQ(ix.find("K261", true), 261u);
  // Thirty keys into one leaf split it and then the full root.
  for (int i = 0; i < 30; ++i) {
    ix.update(key(ix, record(name_key(150) + char('A' + i))), uint32_t(1000 + i), 0);
    ASSERT_FALSE(ix.error());
  }
  TreeCheck t = check_tree(read("O.NDX"));
  EXPECT_EQ(t.problem, "");
  EXPECT_EQ(t.depth, 3);
  for (int i = 0; i < 30; ++i) model.insert(model.begin() + 29 + i, uint32_t(1000 + i));  // after K150
  EXPECT_EQ(order(ix), model);
}

TEST_F(Ndx, CreateReplacesTheFileWhole) {
  build("C.NDX", "NAME", {record("A"), record("B")}).close();
  std::string before = read("C.NDX");
  {
    Index ix;
    ASSERT_TRUE(ix.create(file("C.NDX"), "CITY", kFields));
    ix.add(bytes(record("Z")), 32, 1);
    // Closed before finish: the old index stays.
  }
  EXPECT_EQ(read("C.NDX"), before);
  std::size_t files = 0;
  // No temporary file is left (the index's change counter may lie beside it).
  for (auto& e : fs::directory_iterator(dir_))
    files += e.is_regular_file() && e.path().extension() != ".seq" ? 1 : 0;
  EXPECT_EQ(files, 1u);
  Index ix = build("C.NDX", "CITY", {record("A", "X")});
  EXPECT_EQ(ix.expression(), "CITY");
  EXPECT_EQ(ix.find("X", false), 1u);
  Index missing;
  EXPECT_FALSE(missing.open(file("NONE.NDX"), kFields));
  EXPECT_EQ(missing.error().number, 2);
}

// A disk that refuses to let the index grow (a child process whose file
// size limit stops writes past it with EFBIG, SIGXFSZ ignored) fails the
// change that needed a new block with a write error, and leaves the file
// holding every entry of the changes that returned, in order, under a
// header that points into the file. The limit walks block by block (and
// inside blocks) over the sizes that appends with rising, falling and
// scattered keys pass through.
TEST_F(Ndx, AFullDiskNeverDamagesTheIndex) {
  const std::vector<Field> fields = {{"K", 'C', 1, 20}};
  auto rec = [](unsigned v) {
    char b[32];
    std::snprintf(b, sizeof b, " K%08u", v);
    return pad(b, 21);
  };
  struct Order {
    const char* what;
    std::function<unsigned(unsigned)> key;  // the key value of record r
  } orders[] = {
      {"rising", [](unsigned r) { return r; }},
      {"falling", [](unsigned r) { return 100000 - r; }},
      {"scattered", [](unsigned r) { return (r * 7919u) % 100003u; }},
  };
  const unsigned base = 150;
  for (const Order& o : orders) {
    {
      Index ix;
      ASSERT_TRUE(ix.create(file("F.NDX"), "K", fields));
      for (unsigned r = 1; r <= base; ++r) ASSERT_TRUE(ix.add(bytes(rec(o.key(r))), 21, r));
      ASSERT_TRUE(ix.finish());
    }
    const std::string start = read("F.NDX");
    for (std::size_t limit = start.size(); limit <= start.size() + 30 * 512; limit += 200) {
      write("F.NDX", start);
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl;
        getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &rl);
        Index ix;
        if (!ix.open(file("F.NDX"), fields)) _exit(3);
        unsigned done = 0;
        int code = 2;  // the disk never refused
        for (unsigned r = base + 1; r <= base + 2000; ++r) {
          std::string b = rec(o.key(r));
          Key k;
          ix.key_of(bytes(b), b.size(), k);
          ix.update(k, r, 0);
          if (ix.error()) {
            code = ix.error().number == kBlockWrite ? 0 : 1;
            break;
          }
          ++done;
        }
        (void)!::write(fds[1], &done, sizeof done);
        _exit(code);
      }
      ::close(fds[1]);
      unsigned done = 0;
      ASSERT_EQ(::read(fds[0], &done, sizeof done), ssize_t(sizeof done));
      ::close(fds[0]);
      int status = 0;
      waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(WEXITSTATUS(status), 0) << o.what << " limit " << limit << ": not a write error";

      const std::string now = read("F.NDX");
      TreeCheck t = check_tree(now);
      ASSERT_EQ(t.problem, "") << o.what << " limit " << limit;
      std::vector<Entry> want;
      for (unsigned r = 1; r <= base + done; ++r) want.push_back({rec(o.key(r)).substr(1), r});
      std::stable_sort(want.begin(), want.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
      ASSERT_EQ(t.entries, want) << o.what << " limit " << limit;
      EXPECT_LE(std::size_t(get32(now, 4)) * 512, now.size()) << o.what << " limit " << limit;
      EXPECT_LT(get32(now, 0), get32(now, 4)) << o.what << " limit " << limit;
      // Without the limit the index takes the failed record after all.
      Index ix;
      ASSERT_TRUE(ix.open(file("F.NDX"), fields));
      unsigned r = base + done + 1;
      ix.update(key(ix, rec(o.key(r))), r, 0);
      ASSERT_FALSE(ix.error()) << ix.error().number;
      want.push_back({rec(o.key(r)).substr(1), r});
      std::stable_sort(want.begin(), want.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
      t = check_tree(read("F.NDX"));
      ASSERT_EQ(t.problem, "") << o.what << " limit " << limit;
      ASSERT_EQ(t.entries, want) << o.what << " limit " << limit;
    }
  }
}

TEST_F(Ndx, BlockCacheKeepsEveryWriteThroughEvictions) {
  // 64 slots for 300 blocks: writes are evicted to the file, misses read
  // 32 blocks at once around slots that still hold unwritten blocks.
  std::unique_ptr<db::StoredFile> f = db::system_storage().open(file("C.BIN"), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_TRUE(f);
  BlockCache c;
  c.attach(f.get(), 0, 64);
  std::vector<uint8_t> model(300 * 512);
  std::mt19937 rng(7);
  auto put = [&](uint32_t b) {
    uint8_t v = uint8_t(rng());
    std::fill(model.begin() + b * 512, model.begin() + b * 512 + 512, v);
    c.write(b, &model[b * 512]);
  };
  for (uint32_t b = 0; b < 300; ++b) put(b);
  for (int i = 0; i < 3000; ++i) {
    uint32_t b = rng() % 300;
    if (rng() % 3 == 0) {
      put(b);
    } else {
      const uint8_t* p = c.read(b);
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(std::memcmp(p, &model[b * 512], 512), 0) << i;
    }
    if (i % 500 == 0) {
      ASSERT_TRUE(c.flush());
    }
  }
  EXPECT_EQ(c.read(300), nullptr);
  ASSERT_TRUE(c.flush());
  EXPECT_EQ(read("C.BIN"), std::string(model.begin(), model.end()));
}

}  // namespace
