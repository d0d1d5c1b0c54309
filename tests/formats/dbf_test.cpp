// The table and memo formats byte by byte: creating from a structure file,
// the header checks on damaged and foreign files, appends that survive a
// crash, closing, packing with memos.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

#include "formats/structure.hpp"
#include "db_test_support.hpp"

using namespace veldar;
using namespace veldar::db;
using veldar::testing::fixed_date;
using veldar::testing::read_bytes;
using veldar::testing::TempDir;
using veldar::testing::write_bytes;

namespace {

struct Desc {
  std::string name;
  char type;
  int length;
  int decimals = 0;
};

void put16(std::string& s, std::size_t at, unsigned v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A table file as another program may write it; header and record lengths
// follow from the fields unless given.
std::string table_bytes(uint8_t version, const std::vector<Desc>& fields, const std::vector<std::string>& records,
                        bool marker = true, int header_length = -1, int record_length = -1, int count = -1) {
  std::string h(32, '\0');
  h[0] = static_cast<char>(version);
  h[1] = 99;
  h[2] = 12;
  h[3] = 31;
  int rl = 1;
  for (const Desc& f : fields) rl += f.length;
  put32(h, 4, static_cast<uint32_t>(count < 0 ? records.size() : count));
  put16(h, 8, static_cast<unsigned>(header_length < 0 ? 32 * fields.size() + 33 : header_length));
  put16(h, 10, static_cast<unsigned>(record_length < 0 ? rl : record_length));
  for (const Desc& f : fields) {
    std::string d(32, '\0');
    d.replace(0, f.name.size(), f.name);
    d[11] = f.type;
    d[16] = static_cast<char>(f.length);
    d[17] = static_cast<char>(f.decimals);
    h += d;
  }
  h.push_back('\x0D');
  for (const std::string& r : records) h += r;
  if (marker) h.push_back('\x1A');
  return h;
}

const std::vector<Desc> kTwo = {{"NAME", 'C', 6}, {"WERT", 'N', 4}};

TEST(Structure, FieldLines) {
  struct Case {
    const char* line;
    char type;
    int length, decimals;
    int error;  // message number, 0 for none
  } cases[] = {
      {"PREIS;N;8;2", 'N', 8, 2, 0},   {"DATUM;D;;", 'D', 8, 0, 0},     {"X;Q;5;0", 'C', 5, 0, 0},
      {"KURZ;C;300;0", 'C', 44, 0, 0}, {" a ; m ;99;9", 'M', 10, 0, 0},  {"OK;l", 'L', 1, 0, 0},
      {"NAME;C;0;0", 0, 0, 0, 603},    {"WERT;N;5;7", 0, 0, 0, 604},     {"T;C;abc;0", 0, 0, 0, 603},
      {"T;C;-5;0", 0, 0, 0, 603},      {"T;N;5", 0, 0, 0, 604},          {"T;C;256;0", 0, 0, 0, 603},
  };
  for (const Case& c : cases) {
    std::vector<FieldSpec> out;
    DbError err;
    bool ok = parse_structure(c.line, "S.TXT", out, err);
    EXPECT_EQ(ok, c.error == 0) << c.line;
    EXPECT_EQ(err.number, c.error) << c.line;
    if (!ok) continue;
    ASSERT_EQ(out.size(), 1u) << c.line;
    EXPECT_EQ(out[0].type, c.type) << c.line;
    EXPECT_EQ(out[0].length, c.length) << c.line;
    EXPECT_EQ(out[0].decimals, c.decimals) << c.line;
  }
}

TEST(Structure, NamesBlankLinesAndFieldLimit) {
  std::vector<FieldSpec> out;
  DbError err;
  ASSERT_TRUE(parse_structure("kundennummer1;C;5;0\r\n\r\n  \nB;N;3;0\n", "S", out, err));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "KUNDENNUMM");  // upper-cased, cut to 10

  EXPECT_FALSE(parse_structure("A;C;1;0\nB;C;1;0\na;C;2;0\n", "S", out, err));
  EXPECT_EQ(err.number, 602);
  EXPECT_EQ(err.text, ": A");

  std::string many;
  for (int i = 0; i < 128; ++i) {
    many += 'F';
    many += std::to_string(i);
    many += ";C;1;0\n";
  }
  EXPECT_TRUE(parse_structure(many, "S", out, err));
  EXPECT_EQ(out.size(), 128u);
  many += "ZU;C;1;0\n";
  EXPECT_FALSE(parse_structure(many, "NEU.STR", out, err));
  EXPECT_EQ(err.number, 616);
  EXPECT_EQ(err.text, ": NEU.STR (h\xF6" "chstens 128)");
}

TEST(Create, TableAndMemoBytes) {
  TempDir dir;
  write_bytes(dir / "S.TXT", "NAME;C;5;0\nPREIS;N;8;2\nDATUM;D;;\nOK;L;1;0\nTEXT;M;10;0\n");
  DbError err;
  ASSERT_TRUE(Dbf::create(dir / "S.TXT", dir / "K.DBF", err, fixed_date)) << err.text;
  std::string want = table_bytes(0x83, {{"NAME", 'C', 5}, {"PREIS", 'N', 8, 2}, {"DATUM", 'D', 8}, {"OK", 'L', 1},
                                         {"TEXT", 'M', 10}},
                                 {});
  want.replace(1, 3, "\x7E\x03\x07");
  EXPECT_EQ(read_bytes(dir / "K.DBF"), want);
  std::string memo(512, '\0');
  memo[0] = 1;
  memo += '\x1A';
  // The memo file is named as other dBase programs look for it.
  EXPECT_EQ(read_bytes(dir / "K.DBT"), memo);
  EXPECT_FALSE(std::filesystem::exists(dir / "K.DBF.DBT"));
  // A table whose memo file was named with ".DBT" appended keeps that name
  // when it is created anew.
  write_bytes(dir / "L.DBF.DBT", "alt");
  ASSERT_TRUE(Dbf::create(dir / "S.TXT", dir / "L.DBF", err, fixed_date)) << err.text;
  EXPECT_EQ(read_bytes(dir / "L.DBF.DBT"), memo);
  EXPECT_FALSE(std::filesystem::exists(dir / "L.DBT"));

  // Without memo fields: version 3 and no memo file.
  write_bytes(dir / "S2.TXT", "A;C;1;0\n");
  ASSERT_TRUE(Dbf::create(dir / "S2.TXT", dir / "P.DBF", err, fixed_date));
  EXPECT_EQ(read_bytes(dir / "P.DBF")[0], 3);
  EXPECT_FALSE(std::filesystem::exists(dir / "P.DBT"));

  // Failures create nothing.
  EXPECT_FALSE(Dbf::create(dir / "FEHLT.TXT", dir / "Q.DBF", err));
  EXPECT_EQ(err.number, 601);
  EXPECT_EQ(err.text, ": " + (dir / "FEHLT.TXT"));
  write_bytes(dir / "S3.TXT", "A;C;1;0\nB;N;5;7\n");
  EXPECT_FALSE(Dbf::create(dir / "S3.TXT", dir / "Q.DBF", err));
  EXPECT_EQ(err.number, 604);
  EXPECT_FALSE(std::filesystem::exists(dir / "Q.DBF"));
}

TEST(Open, RefusesDamagedAndForeignHeaders) {
  TempDir dir;
  std::string good = table_bytes(3, kTwo, {" Meier   12", " Huber    7"});
  struct Case {
    const char* what;
    std::string bytes;
    const char* detail;  // after the file name
  } cases[] = {
      {"dBase IV version", table_bytes(0x8B, kTwo, {}), " ist keine dBase III-Datei"},
      {"file shorter than a header", good.substr(0, 20), " ist keine dBase III-Datei"},
      {"empty file", "", " ist keine dBase III-Datei"},
      {"header length below 33", table_bytes(3, kTwo, {}, true, 32), "der Dateikopf ist unvollst\xE4ndig"},
      {"header past the end of the file", good.substr(0, 70), "der Dateikopf ist unvollst\xE4ndig"},
      {"record length shorter than the fields", table_bytes(3, kTwo, {}, true, -1, 10),
       "die Satzl\xE4nge passt nicht zu den Feldern"},
      {"count beyond the file", table_bytes(3, kTwo, {" Meier   12"}, true, -1, -1, 3),
       "die Datei endet vor dem letzten Datensatz"},
      {"count near 2^32", table_bytes(3, kTwo, {" Meier   12"}, true, -1, -1, -1 & 0x7FFFFFFF),
       "die Datei endet vor dem letzten Datensatz"},
  };
  for (const Case& c : cases) {
    write_bytes(dir / "T.DBF", c.bytes);
    Dbf t;
    DbError err;
    EXPECT_FALSE(t.open(dir / "T.DBF", err)) << c.what;
    EXPECT_EQ(err.number, 157) << c.what;
    EXPECT_NE(err.text.find(c.detail), std::string::npos) << c.what << ": " << err.text;
    EXPECT_EQ(err.message, "Keine Tabelle") << c.what;
  }
  Dbf t;
  DbError err;
  EXPECT_FALSE(t.open(dir / "FEHLT.DBF", err));
  EXPECT_EQ(err.number, 607);
  EXPECT_EQ(err.text, ": " + (dir / "FEHLT.DBF"));
}

TEST(Open, ReadsTablesOtherProgramsWrite) {
  TempDir dir;
  // Type F, a language byte, no end marker, a header with a spare byte after
  // the terminator, and more than 128 fields.
  std::vector<Desc> fields = {{"NAME", 'C', 6}, {"BETRAG", 'F', 8, 2}};
  std::string bytes = table_bytes(3, fields, {" Meier    12.50", "*Huber     7.00"}, false, 32 * 2 + 34);
  bytes.insert(bytes.begin() + 32 * 2 + 33, '\0');
  bytes[29] = 0x57;
  write_bytes(dir / "W.DBF", bytes);
  Dbf t;
  DbError err;
  ASSERT_TRUE(t.open(dir / "W.DBF", err)) << err.text;
  EXPECT_EQ(t.field_count(), 2);
  EXPECT_EQ(t.last_update(), "31.12.99");
  ASSERT_TRUE(t.load(2, err));
  EXPECT_TRUE(t.deleted());
  EXPECT_EQ(t.field_text(1), "    7.00");

  std::vector<Desc> wide;
  for (int i = 0; i < 300; ++i) {
    std::string name(1, 'F');
    name += std::to_string(i);
    wide.push_back({name, 'C', 1});
  }
  std::string rec(301, 'x');
  rec[0] = ' ';
  write_bytes(dir / "B.DBF", table_bytes(3, wide, {rec}));
  Dbf b;
  ASSERT_TRUE(b.open(dir / "B.DBF", err)) << err.text;
  EXPECT_EQ(b.field_count(), 300);
  ASSERT_TRUE(b.load(1, err));
  EXPECT_EQ(b.field_text(b.find_field("f299")), "x");
}

// Field names are found as asked (any case, trailing blanks) among names
// that share their first or last bytes, also once the names asked for
// before are kept and when more are asked for than are kept.
TEST(Open, FieldNamesFoundAmongSimilarNames) {
  TempDir dir;
  const std::vector<std::string> names = {"A", "AB", "ABA", "ACA", "ABB", "ABCD", "ABCE", "ABDD", "ABCDEFG", "ABCDEFGH",
                                          "ABCDEFGHI", "BBCDEFGHI", "ABCDEFGHJ", "XBCDEFGHIJ", "ABCDEFGHIJ"};
  std::vector<Desc> fields;
  std::string rec = " ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    fields.push_back({names[i], 'C', 1});
    rec += static_cast<char>('a' + i);
  }
  write_bytes(dir / "N.DBF", table_bytes(3, fields, {rec}));
  Dbf t;
  DbError err;
  ASSERT_TRUE(t.open(dir / "N.DBF", err)) << err.text;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string lower = names[i];
      for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
      EXPECT_EQ(t.find_field(names[i]), static_cast<int>(i)) << names[i];
      EXPECT_EQ(t.find_field(lower + "  "), static_cast<int>(i)) << lower;
    }
    for (const char* missing : {"", "B", "ABC", "ABCDEF", "ABCDEFGHIK", "AAAAAAAAAAAAAAAAA"})
      EXPECT_EQ(t.find_field(missing), -1) << missing;
  }
}

// An append reserves room ahead in steps of at most 16 MB, however large
// the table claims to be (here a sparse file under a header that claims 16
// million records); closing gives the room back.
TEST(Records, AnAppendReservesABoundedStep) {
  TempDir dir;
  const int64_t claimed = int64_t{1} << 24;
  const std::string bytes = table_bytes(3, kTwo, {}, false, -1, -1, static_cast<int>(claimed));
  const std::size_t header = bytes.size();
  write_bytes(dir / "T.DBF", bytes);
  ASSERT_EQ(::truncate((dir / "T.DBF").c_str(), static_cast<off_t>(header + 11 * claimed + 1)), 0);
  Dbf t;
  t.set_clock(fixed_date);
  DbError err;
  ASSERT_TRUE(t.open(dir / "T.DBF", err)) << err.text;
  t.put_field(0, "Huber");
  ASSERT_EQ(t.write(0, err), claimed + 1) << err.text;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "T.DBF").c_str(), &st), 0);
  EXPECT_LE(static_cast<int64_t>(st.st_blocks) * 512, (int64_t{16} << 20) + (1 << 20));
  t.close(err);
  ASSERT_FALSE(err) << err.text;
  ASSERT_EQ(::stat((dir / "T.DBF").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, static_cast<off_t>(header + 11 * (claimed + 1) + 1));
}

TEST(Records, AppendsReachTheHeaderAtOnce) {
  TempDir dir;
  write_bytes(dir / "S.TXT", "NAME;C;6;0\nWERT;N;4;0\n");
  DbError err;
  ASSERT_TRUE(Dbf::create(dir / "S.TXT", dir / "T.DBF", err, fixed_date));
  Dbf t;
  t.set_clock(fixed_date);
  ASSERT_TRUE(t.open(dir / "T.DBF", err));
  for (const char* name : {"Meier", "Huber"}) {
    t.put_field(0, name);
    t.put_field(1, "12345");  // cut to the field length
    ASSERT_GT(t.write(0, err), 0);
  }
  // Without closing, the file holds both records, the count and the marker
  // (and maybe room reserved for more appends: zeros, cut off at closing).
  std::string want = table_bytes(3, kTwo, {" Meier 1234", " Huber 1234"});
  want[1] = 126;
  want[2] = 3;
  want[3] = 7;
  put16(want, 10, 11);
  std::string now = read_bytes(dir / "T.DBF");
  EXPECT_EQ(now.substr(0, want.size()), want);
  EXPECT_EQ(now.find_first_not_of('\0', want.size()), std::string::npos);

  // A rewrite in place, an append of a blank record, a write past the count.
  t.put_field(0, "Meyer");
  EXPECT_EQ(t.write(1, err), 1);
  EXPECT_EQ(t.append_blank(err), 3);
  EXPECT_EQ(t.buffer(), std::string(11, ' '));
  EXPECT_EQ(t.write(99, err), 4);
  EXPECT_EQ(t.count(), 4);
  EXPECT_FALSE(t.load(0, err));
  EXPECT_EQ(err.number, 100);
  EXPECT_EQ(err.text, ": Datensatz 0 nicht in der Datei " + (dir / "T.DBF"));
  EXPECT_FALSE(t.load(5, err));
  t.close(err);
  std::string got = read_bytes(dir / "T.DBF");
  EXPECT_EQ(got.size(), 32 * 3 + 1 + 4 * 11 + 1u);
  EXPECT_EQ(got.substr(32 * 3 + 1, 11), " Meyer 1234");
  EXPECT_EQ(got.back(), '\x1A');
}

TEST(Records, ReadingKeepsTheHeaderDate) {
  TempDir dir;
  std::string bytes = table_bytes(3, kTwo, {" Meier   12"});
  write_bytes(dir / "T.DBF", bytes);
  DbError err;
  {
    Dbf t;
    ASSERT_TRUE(t.open(dir / "T.DBF", err));
    ASSERT_TRUE(t.load(1, err));
    t.close(err);
  }
  EXPECT_EQ(read_bytes(dir / "T.DBF"), bytes);
  {
    Dbf t;
    t.set_clock(fixed_date);
    ASSERT_TRUE(t.open(dir / "T.DBF", err));
    ASSERT_TRUE(t.load(1, err));
    ASSERT_EQ(t.write(1, err), 1);
  }  // closed by its destructor
  std::string got = read_bytes(dir / "T.DBF");
  EXPECT_EQ(got.substr(1, 3), std::string("\x7E\x03\x07"));
  EXPECT_EQ(got.substr(4), bytes.substr(4));
}

TEST(Records, ReadOnlyTableReadsButRefusesWrites) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempDir dir;
  write_bytes(dir / "T.DBF", table_bytes(3, kTwo, {" Meier   12"}));
  std::filesystem::permissions(dir / "T.DBF", std::filesystem::perms::owner_read);
  Dbf t;
  DbError err;
  ASSERT_TRUE(t.open(dir / "T.DBF", err));
  ASSERT_TRUE(t.load(1, err));
  EXPECT_EQ(t.write(1, err), 0);
  EXPECT_EQ(err.number, 5);
}

std::string memo_block(const std::string& text) {
  std::string b = text;
  b.resize(512, '\0');
  return b;
}

TEST(Pack, DropsDeletedRecordsAndCopiesTheirMemos) {
  TempDir dir;
  std::vector<Desc> fields = {{"NAME", 'C', 5}, {"TEXT", 'M', 10}};
  std::vector<std::string> records = {
      " Anna          1",  // memo in blocks 1-2
      "*Bert          3",  // deleted: its memo goes
      " Cora           ",  // no memo
      " Dora          4",  // memo without end byte, up to the end of the file
      " Emil        abc",  // no number
      " Fritz        99",  // past the end of the memo file
  };
  write_bytes(dir / "M.DBF", table_bytes(0x83, fields, records));
  std::string memo(512, '\0');
  memo[0] = 9;
  memo += std::string(512, 'a') + memo_block("zwei\x1A\x1Arest") + memo_block("bert\x1A") + std::string(512, 'x');
  memo += "dora ohne Ende";
  write_bytes(dir / "M.DBT", memo);  // named as other programs name it

  Dbf t;
  t.set_clock(fixed_date);
  DbError err;
  ASSERT_TRUE(t.open(dir / "M.DBF", err));
  ASSERT_TRUE(t.open_memo(err)) << err.text;
  EXPECT_EQ(t.memo_name(), dir / "M.DBT");
  ASSERT_TRUE(t.pack(err));
  EXPECT_EQ(err.number, 620);  // the last bad memo field is reported
  EXPECT_EQ(t.count(), 5);
  EXPECT_EQ(t.recno(), 5);
  EXPECT_EQ(t.field_text(0), "Fritz");

  std::string got = read_bytes(dir / "M.DBF");
  std::string body = got.substr(32 * 2 + 33);
  EXPECT_EQ(body, " Anna          1"
                  " Cora           "
                  " Dora          3"
                  " Emil        abc"
                  " Fritz          "
                  "\x1A");
  EXPECT_EQ(got.substr(1, 7), std::string("\x7E\x03\x07\x05\0\0\0", 7));
  std::string want(512, '\0');
  want[0] = 5;
  want += std::string(512, 'a') + memo_block(std::string("zwei\x1A", 5)) + std::string(512, 'x') +
          memo_block(std::string("dora ohne Ende\x1A", 15));
  EXPECT_EQ(read_bytes(dir / "M.DBT"), want);
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// Records that name one memo keep naming one copy of it after a pack, in
// the same field and across fields; a memo named once is copied once.
TEST(Pack, AMemoNamedByManyRecordsIsCopiedOnce) {
  TempDir dir;
  std::vector<Desc> fields = {{"A", 'M', 10}, {"B", 'M', 10}};
  std::vector<std::string> records;
  for (int i = 0; i < 64; ++i) records.push_back(i % 2 ? "          1         1" : "*         1         3");
  records.push_back("          3         1");
  write_bytes(dir / "M.DBF", table_bytes(0x83, fields, records));
  std::string big(512 * 2, 'g');  // blocks 1-2, ended in block 3... and block 3 holds the other memo
  std::string memo(512, '\0');
  memo[0] = 4;
  memo += big.substr(0, 1000) + std::string("\x1A") + std::string(23, '\0') + memo_block("kurz\x1A");
  write_bytes(dir / "M.DBT", memo);
  Dbf t;
  DbError err;
  ASSERT_TRUE(t.open(dir / "M.DBF", err));
  ASSERT_TRUE(t.open_memo(err));
  ASSERT_TRUE(t.pack(err)) << err.text;
  EXPECT_FALSE(err) << err.text;
  ASSERT_EQ(t.count(), 33);
  std::string got = read_bytes(dir / "M.DBT");
  // Block 0, the long memo in blocks 1-2, the short one in block 3.
  ASSERT_EQ(got.size(), 4u * 512);
  EXPECT_EQ(got.substr(512, 1000), big.substr(0, 1000));
  EXPECT_EQ(got.substr(3 * 512, 5), "kurz\x1A");
  for (int64_t i = 1; i <= 32; ++i) {
    ASSERT_TRUE(t.load(i, err));
    EXPECT_EQ(t.field_text(0), "         1") << i;
    EXPECT_EQ(t.field_text(1), "         1") << i;
  }
  ASSERT_TRUE(t.load(33, err));
  EXPECT_EQ(t.field_text(0), "         3");
  EXPECT_EQ(t.field_text(1), "         1");
}

// An interrupt (Ctrl+C, SIGTERM) stops a pack: the old files stay as they
// were and no new file is left behind.
TEST(Pack, StopsWhenInterrupted) {
  TempDir dir;
  std::vector<Desc> fields = {{"NAME", 'C', 5}, {"TEXT", 'M', 10}};
  std::string table = table_bytes(0x83, fields, {"*Anna          1", " Bert          1"});
  std::string memo = std::string(512, '\0') + memo_block("anna\x1A");
  memo[0] = 2;
  write_bytes(dir / "M.DBF", table);
  write_bytes(dir / "M.DBT", memo);
  Dbf t;
  DbError err;
  ASSERT_TRUE(t.open(dir / "M.DBF", err));
  ASSERT_TRUE(t.open_memo(err));
  volatile std::sig_atomic_t stop = 1;
  EXPECT_FALSE(t.pack(err, &stop));
  EXPECT_TRUE(err);
  t.close(err);
  EXPECT_EQ(read_bytes(dir / "M.DBF"), table);
  EXPECT_EQ(read_bytes(dir / "M.DBT"), memo);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2);
}

TEST(Pack, WithoutMemoFileRefusesAndKeepsTheTable) {
  TempDir dir;
  std::string bytes = table_bytes(0x83, {{"TEXT", 'M', 10}}, {"*         1"});
  write_bytes(dir / "M.DBF", bytes);
  Dbf t;
  DbError err;
  ASSERT_TRUE(t.open(dir / "M.DBF", err));
  EXPECT_FALSE(t.open_memo(err));
  EXPECT_EQ(err.number, 607);
  EXPECT_FALSE(t.pack(err));
  t.close(err);
  EXPECT_EQ(read_bytes(dir / "M.DBF"), bytes);
}

}  // namespace
