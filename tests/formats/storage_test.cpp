// A failed write, walked over every write of an operation on files in
// memory (a full disk, a device error, a short write): afterwards the files
// hold the old state or the new one, no temporary file is left, and the
// failure is reported as a write error. One case runs on the disk, where a
// file size limit refuses the writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <random>

#include <map>
#include <string>

#include "db_test_support.hpp"
#include "formats/dbf.hpp"
#include "formats/paged_file.hpp"
#include "formats/storage.hpp"
#include "formats/table.hpp"
#include "ndx_test_support.hpp"

using namespace veldar;
using namespace veldar::db;
using veldar::testing::fixed_date;

namespace {

using Files = std::map<std::string, std::string>;

struct Failure {
  int error;
  std::size_t partial;  // bytes of the failing write that reach the file
};
constexpr Failure kFailures[] = {{ENOSPC, 0}, {EIO, 0}, {ENOSPC, 7}};

// A table with a memo field and `n` records (a memo shared by two of them).
void make_table(MemoryStorage& m, int n) {
  m.put("S.STR", "NAME;C;10;0\nNOTIZ;M;10;0\n");
  DbError err;
  ASSERT_TRUE(Dbf::create("S.STR", "T.DBF", err, fixed_date, m)) << err.text;
  std::string memo(512, '\0');
  memo[0] = 3;
  memo += std::string("erste Notiz\x1A", 12) + std::string(500, '\0');
  memo += std::string("zweite Notiz\x1A", 13) + std::string(499, '\0');
  m.put("T.DBT", memo);
  Dbf t;
  t.set_storage(m);
  t.set_clock(fixed_date);
  ASSERT_TRUE(t.open("T.DBF", err));
  for (int i = 1; i <= n; ++i) {
    t.blank();
    t.put_field(0, "Name" + std::to_string(i));
    if (i <= 2) t.put_field(1, "1");
    if (i == 3) t.put_field(1, "2");
    if (i == 4) t.set_deleted(true);
    ASSERT_EQ(t.write(0, err), i);
  }
  t.close(err);
  ASSERT_FALSE(err) << err.text;
}

// The records of the table in `m` as the language reads them.
std::vector<std::string> records(MemoryStorage& m) {
  Dbf t;
  t.set_storage(m);
  DbError err;
  EXPECT_TRUE(t.open("T.DBF", err)) << err.text;
  std::vector<std::string> v;
  for (int64_t i = 1; i <= t.count(); ++i) {
    EXPECT_TRUE(t.load(i, err));
    v.push_back(t.buffer());
  }
  return v;
}

// Only the table, its memo file and the structure file are there.
void expect_no_leftovers(const Files& f) {
  for (const auto& [name, bytes] : f)
    EXPECT_TRUE(name == "T.DBF" || name == "T.DBT" || name == "S.STR") << "left over: " << name;
}

bool is_write_error(const DbError& err) { return err.message == "Schreibfehler"; }
// A failed write of an index block keeps the index's own warning.
bool is_index_write_error(const DbError& err) {
  return err.number == 101 && err.message == "Indexblock nicht schreibbar";
}

// Tables with an index: I.DBF with one field KEY of 100 characters, so that
// an index block holds 4 keys and a few records make a deep tree, and its
// index I.NDX over KEY.
std::string index_key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "K%05d", i);
  return b;
}

// Opens I.DBF (in `dir`) in `s` with I.NDX when `index`.
void open_indexed(Table& t, Storage& s, bool index = true, const std::string& dir = "") {
  t.dbf().set_storage(s);
  t.dbf().set_clock(fixed_date);
  DbError err;
  ASSERT_TRUE(t.open(dir + "I.DBF", err)) << err.text;
  if (index) {
    ASSERT_TRUE(t.open_indexes(dir + "I", err)) << err.text;
  }
}

// Appends records `from` to `to` (keys rising).
void append_keys(Table& t, int from, int to) {
  DbError err;
  for (int i = from; i <= to; ++i) {
    t.dbf().blank();
    t.put("KEY", index_key(i), err);
    ASSERT_EQ(t.write(0, err), i) << err.text;
  }
}

// I.DBF with `records` records and I.NDX over the first `indexed` of them.
Files make_indexed_table(int records, int indexed) {
  MemoryStorage m;
  m.put("I.STR", "KEY;C;100;0\n");
  DbError err;
  EXPECT_TRUE(Dbf::create("I.STR", "I.DBF", err, fixed_date, m)) << err.text;
  Table t;
  open_indexed(t, m, false);
  append_keys(t, 1, indexed);
  t.create_index("KEY", "I", err);
  EXPECT_FALSE(err) << err.text;
  t.close_indexes();
  append_keys(t, indexed + 1, records);
  t.close(err);
  EXPECT_FALSE(err) << err.text;
  return m.snapshot();
}

MemoryStorage& load(MemoryStorage& m, const Files& files) {
  for (const auto& [name, bytes] : files) m.put(name, bytes);
  return m;
}

// The keys of records 1 to n.
std::vector<std::string> rising_keys(int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; ++i) v.push_back(index_key(i));
  return v;
}

// Opens the table and its index from `files` as they are (a journal left
// behind is rolled back) and checks them: the records hold `keys`, and the
// index's tree is sound and holds every record once, with its current key.
void expect_consistent(const Files& files, const std::vector<std::string>& keys, const std::string& when) {
  MemoryStorage m;
  Table t;
  open_indexed(t, load(m, files));
  veldar::testing::TreeCheck tree = veldar::testing::check_tree(m.snapshot()["I.NDX"]);
  EXPECT_EQ(tree.problem, "") << when;
  std::string what;
  EXPECT_EQ(veldar::testing::index_faults(t, what), 0) << when << ": " << what;
  EXPECT_EQ(tree.entries.size(), keys.size()) << when;
  std::vector<std::string> now;
  DbError err;
  for (int64_t i = 1; i <= t.dbf().count(); ++i) {
    EXPECT_TRUE(t.dbf().load(i, err)) << when;
    now.emplace_back(t.dbf().field_text(0).substr(0, 6));
  }
  EXPECT_EQ(now, keys) << when;
}

}  // namespace

// Appending a record and closing the table: the table afterwards holds the
// old records (the failed one not counted, the end marker behind the last
// one) or the old ones and the new one.
TEST(FailedWrites, AppendAndClose) {
  for (const Failure& f : kFailures) {
    for (int n = 1;; ++n) {
      MemoryStorage m;
      make_table(m, 3);
      std::vector<std::string> before = records(m);
      std::string old_table = m.snapshot()["T.DBF"];
      Dbf t;
      t.set_storage(m);
      t.set_clock(fixed_date);
      DbError err;
      ASSERT_TRUE(t.open("T.DBF", err));
      t.blank();
      t.put_field(0, "Neu");
      m.fail_write(n, f.error, f.partial);
      int64_t w = t.write(0, err);
      DbError close_err;
      t.close(close_err);
      bool failed = w == 0 || close_err;
      std::vector<std::string> after = records(m);
      if (w == 0) {
        EXPECT_TRUE(is_write_error(err)) << n << ": " << err.text;
        EXPECT_EQ(t.recno(), 0) << "a failed append leaves no record current";
        EXPECT_EQ(after, before) << n;
        // The end marker stands behind the last record again.
        std::string now = m.snapshot()["T.DBF"];
        EXPECT_EQ(now.substr(8), old_table.substr(8)) << n;
      } else if (close_err) {
        EXPECT_TRUE(is_write_error(close_err)) << n << ": " << close_err.text;
        EXPECT_EQ(after.size(), 4u);
      } else {
        ASSERT_EQ(after.size(), 4u);
        EXPECT_EQ(after[3].substr(0, 11), " Neu       ");
      }
      expect_no_leftovers(m.snapshot());
      if (!failed) break;  // the walk passed every write
      ASSERT_LT(n, 20);
    }
  }
}

// Rewriting a record (no index open): a failed write leaves the record as
// it was, never a half-written one.
TEST(FailedWrites, Rewrite) {
  for (const Failure& f : kFailures) {
    MemoryStorage m;
    make_table(m, 3);
    std::vector<std::string> before = records(m);
    Dbf t;
    t.set_storage(m);
    t.set_clock(fixed_date);
    DbError err;
    ASSERT_TRUE(t.open("T.DBF", err));
    ASSERT_TRUE(t.load(2, err));
    t.put_field(0, "Neuer Name");
    m.fail_write(1, f.error, f.partial);
    EXPECT_EQ(t.write(2, err), 0);
    EXPECT_TRUE(is_write_error(err)) << err.text;
    EXPECT_EQ(records(m), before) << f.error << "/" << f.partial;
    // Written again, the change lands.
    err.clear();
    EXPECT_EQ(t.write(2, err), 2) << err.text;
    t.close(err);
    EXPECT_EQ(records(m)[1].substr(0, 11), " Neuer Name");
  }
}

// Creating a table with memo fields over an existing one: both files are
// the old ones or both the new ones.
TEST(FailedWrites, CreateOverATable) {
  for (const Failure& f : kFailures) {
    for (int n = 1;; ++n) {
      MemoryStorage m;
      make_table(m, 4);
      Files before = m.snapshot();
      DbError err;
      m.fail_write(n, f.error, f.partial);
      bool ok = Dbf::create("S.STR", "T.DBF", err, fixed_date, m);
      Files after = m.snapshot();
      expect_no_leftovers(after);
      if (!ok) {
        EXPECT_TRUE(is_write_error(err)) << n << ": " << err.text;
        EXPECT_EQ(after, before) << n;
        continue;
      }
      EXPECT_EQ(records(m).size(), 0u);
      EXPECT_EQ(after["T.DBT"].size(), 513u);
      break;
    }
  }
}

// Packing a table with memos: the table and memo file are the old ones,
// whole, or the packed ones.
TEST(FailedWrites, PackWithMemos) {
  for (const Failure& f : kFailures) {
    for (int n = 1;; ++n) {
      MemoryStorage m;
      make_table(m, 5);
      Files before = m.snapshot();
      Dbf t;
      t.set_storage(m);
      t.set_clock(fixed_date);
      DbError err;
      ASSERT_TRUE(t.open("T.DBF", err));
      ASSERT_TRUE(t.open_memo(err));
      m.fail_write(n, f.error, f.partial);
      bool ok = t.pack(err);
      t.close(err);
      Files after = m.snapshot();
      expect_no_leftovers(after);
      if (!ok) {
        EXPECT_TRUE(is_write_error(err)) << n << ": " << err.text;
        EXPECT_EQ(after, before) << n;
        continue;
      }
      std::vector<std::string> packed = records(m);
      EXPECT_EQ(packed.size(), 4u);
      break;
    }
  }
}

// Temporary files of tables, memo files and indexes whose program is gone
// are removed; those of running programs and of other files stay.
TEST(FailedWrites, LeftoversOfProgramsThatAreGone) {
  MemoryStorage m;
  for (const char* name : {"d/T.DBF", "d/.T.DBF.111.0.tmp", "d/.T.DBT.111.3.tmp", "d/.K.ndx.111.0.tmp",
                           "d/.T.DBF.222.0.tmp", "d/.A.INI.111.0.tmp", "d/.T.DBF.x.0.tmp"})
    m.put(name, "x");
  Replacement::remove_leftovers(m, "d/T.DBF", [](long pid) { return pid == 222; });
  Files left = m.snapshot();
  std::vector<std::string> names;
  for (const auto& [name, bytes] : left) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"d/.A.INI.111.0.tmp", "d/.T.DBF.222.0.tmp", "d/.T.DBF.x.0.tmp", "d/T.DBF"}));
}

// A program that dies between the renames of a pack (here: the second
// rename fails) leaves the new memo file in place and a record of the step:
// the next open completes it, so the table never pairs with the wrong memo
// file.
TEST(FailedWrites, PackStoppedBetweenItsRenamesIsCompletedByTheNextOpen) {
  // The next open may come from another current folder: here the files
  // are seen as "sub/..." by the program that opens the table next.
  for (std::string folder : {"", "sub/"}) {
    SCOPED_TRACE(folder);
    MemoryStorage m;
    make_table(m, 5);
    Dbf t;
    t.set_storage(m);
    DbError err;
    ASSERT_TRUE(t.open("T.DBF", err));
    ASSERT_TRUE(t.open_memo(err));
    m.fail_rename(2);
    EXPECT_FALSE(t.pack(err));
    EXPECT_TRUE(m.exists(".T.DBF.intent"));
    for (const auto& [name, bytes] : m.snapshot()) {
      if (folder.empty()) break;
      m.put(folder + name, bytes);
      m.unlink(name);
    }
    Dbf u;
    u.set_storage(m);
    ASSERT_TRUE(u.open(folder + "T.DBF", err)) << err.text;
    ASSERT_TRUE(u.open_memo(err)) << err.text;
    ASSERT_EQ(u.count(), 4);
    // Every memo pointer names its memo in the new memo file.
    std::string memo = m.snapshot()[folder + "T.DBT"];
    for (int64_t i = 1; i <= u.count(); ++i) {
      ASSERT_TRUE(u.load(i, err));
      std::string f(u.field_text(1));
      if (f.find_first_not_of(' ') == std::string::npos) continue;
      std::size_t block = std::stoul(f);
      std::string want = i <= 2 ? "erste Notiz" : "zweite Notiz";
      EXPECT_EQ(memo.compare(block * 512, want.size(), want), 0) << i;
    }
    if (folder.empty()) expect_no_leftovers(m.snapshot());
    for (const auto& [name, bytes] : m.snapshot()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
}

// Changes whose index entry splits a leaf, two inner nodes and the root
// (an append with the highest key; a rewrite that moves the first record's
// entry there), with each of their writes (table, index and journal)
// failing in turn: the failure is a write error, and the table and index
// are put back byte for byte at once, as no record may stand without its
// entry or under an old key. The program then writes the record again and
// closes the table: table and index, opened again, agree and hold the change.
TEST(FailedWrites, IndexChangesThatSplitUpToTheRoot) {
  constexpr int kOld = 22;
  const Files start = make_indexed_table(kOld, kOld);
  ASSERT_EQ(veldar::testing::check_tree(start.at("I.NDX")).depth, 3);
  expect_consistent(start, rising_keys(kOld), "before");
  struct Op {
    const char* what;
    int64_t record;  // written as (0: appended)
    int64_t written;
    std::vector<std::string> keys;  // afterwards
  };
  std::vector<Op> ops = {{"append", 0, kOld + 1, rising_keys(kOld + 1)}, {"rewrite", 1, 1, rising_keys(kOld)}};
  ops[1].keys[0] = index_key(kOld + 1);
  for (const Op& op : ops) {
    for (const Failure& f : kFailures) {
      for (int n = 1;; ++n) {
        std::string when = std::string(op.what) + ", error " + std::to_string(f.error) + "/" +
                           std::to_string(f.partial) + " at write " + std::to_string(n);
        MemoryStorage m;
        Table t;
        open_indexed(t, load(m, start));
        DbError err;
        if (op.record != 0) {
          ASSERT_TRUE(t.dbf().load(op.record, err)) << err.text;
        } else {
          t.dbf().blank();
        }
        t.put("KEY", index_key(kOld + 1), err);
        int64_t writes = m.writes();
        m.fail_write(n, f.error, f.partial);
        int64_t w = t.write(op.record, err);
        bool failed = m.writes() - writes >= n;
        m.fail_write(0);
        if (!failed) {
          EXPECT_EQ(w, op.written) << when << ": " << err.text;
          EXPECT_FALSE(err) << when << ": " << err.text;
          t.close(err);
          expect_consistent(m.snapshot(), op.keys, when);
          EXPECT_EQ(veldar::testing::check_tree(m.snapshot()["I.NDX"]).depth, 4) << "the root split";
          break;
        }
        EXPECT_EQ(w, 0) << when;
        EXPECT_TRUE(is_write_error(err) || is_index_write_error(err)) << when << ": " << err.number << err.text;
        Files now = m.snapshot();
        EXPECT_EQ(now["I.DBF"], start.at("I.DBF")) << when;
        EXPECT_EQ(now["I.NDX"], start.at("I.NDX")) << when;
        // The program goes on and writes the record again.
        err.clear();
        EXPECT_EQ(t.write(op.record, err), op.written) << when << ": " << err.text;
        t.close(err);
        EXPECT_FALSE(err) << when << ": " << err.text;
        expect_consistent(m.snapshot(), op.keys, when + ", written again");
        ASSERT_LT(n, 100);
      }
    }
  }
  // An index in memory keeps no change counter on the disk.
  EXPECT_FALSE(std::filesystem::exists(".I.NDX.seq"));
}

// A table whose file is gone (its reopening after a pack failed) while its
// index stays open: writes fail with "not open", they touch no file.
TEST(FailedWrites, WritesToATableWithoutItsFileFail) {
  MemoryStorage m;
  Table t;
  open_indexed(t, load(m, make_indexed_table(3, 3)));
  DbError err;
  t.dbf().close(err);
  for (int64_t n : {0, 1}) {
    err.clear();
    t.dbf().blank();
    EXPECT_EQ(t.write(n, err), 0) << n;
    EXPECT_EQ(err.number, 103) << n << ": " << err.text;
  }
}

// A damaged index cannot follow any write until it is built anew: the
// record is written all the same (the program's data is kept) and the
// write warns that the index is not in order.
TEST(FailedWrites, ADamagedIndexKeepsTheRecordAndWarns) {
  Files start = make_indexed_table(22, 22);
  std::string& ndx = start.at("I.NDX");
  // Every child of the root far past the end of the file.
  uint32_t root = veldar::testing::get32(ndx, 0);
  std::size_t entry = static_cast<uint8_t>(ndx[18]) | static_cast<std::size_t>(static_cast<uint8_t>(ndx[19])) << 8;
  for (std::size_t i = 0, keys = static_cast<uint8_t>(ndx[root * 512]); i <= keys; ++i)
    for (std::size_t k = 0; k < 4; ++k) ndx[root * 512 + 4 + i * entry + k] = k == 1 ? '\x10' : '\0';
  MemoryStorage m;
  Table t;
  open_indexed(t, load(m, start));
  DbError err;
  t.dbf().blank();
  t.put("KEY", index_key(23), err);
  EXPECT_EQ(t.write(0, err), 23);
  EXPECT_EQ(err.number, message_number(err::kIndexFile)) << err.text;  // "Index-Datei nicht in Ordnung"
  t.close(err);
  Dbf d;
  d.set_storage(m);
  ASSERT_TRUE(d.open("I.DBF", err)) << err.text;
  EXPECT_EQ(d.count(), 23);
}

// Building an index over an older one (as DBCREATEINDEX does), with its
// write or its rename failing: the old index stays byte for byte and no
// temporary file is left, or the new one is complete.
TEST(FailedWrites, IndexBuildOverAnOlderIndex) {
  const Files start = make_indexed_table(22, 10);
  struct Case {
    const char* what;
    std::function<void(MemoryStorage&, int)> arm;  // fails the n-th step
  };
  std::vector<Case> cases;
  for (const Failure& f : kFailures)
    cases.push_back({"write", [f](MemoryStorage& m, int n) { m.fail_write(n, f.error, f.partial); }});
  cases.push_back({"rename", [](MemoryStorage& m, int n) { m.fail_rename(n); }});
  for (const Case& c : cases) {
    for (int n = 1;; ++n) {
      MemoryStorage m;
      Table t;
      open_indexed(t, load(m, start), false);
      DbError err;
      c.arm(m, n);
      t.create_index("KEY", "I", err);
      m.fail_write(0);
      m.fail_rename(0);
      DbError close_err;
      t.close(close_err);
      EXPECT_FALSE(close_err) << close_err.text;
      Files after = m.snapshot();
      for (const auto& [name, bytes] : after)
        EXPECT_TRUE(name == "I.DBF" || name == "I.NDX" || name == "I.STR") << c.what << " " << n << ": left over: " << name;
      if (err) {
        EXPECT_EQ(after["I.NDX"], start.at("I.NDX")) << c.what << " " << n;
        if (std::string(c.what) == "write") {
          EXPECT_TRUE(is_index_write_error(err)) << n << ": " << err.text;
        }
        ASSERT_LT(n, 20);
        continue;
      }
      expect_consistent(after, rising_keys(22), std::string(c.what) + " " + std::to_string(n));
      break;
    }
  }
}

// On the disk: appends to a table whose index is open, the index file
// growing into a file size limit. The append that the limit stops is a
// write error and leaves no record without its entry; with the limit
// raised, the same program's next append succeeds; the table and index then
// agree.
TEST(FailedWrites, IndexInsertOnAFullDisk) {
  veldar::testing::TempDir dir;
  const std::string d = dir.path() + "/";
  const Files start = make_indexed_table(22, 22);
  for (const char* name : {"I.DBF", "I.NDX"}) veldar::testing::write_bytes(d + name, start.at(name));
  for (std::size_t limit = start.at("I.NDX").size(); limit <= start.at("I.NDX").size() + 8 * 512; limit += 300) {
    for (const char* name : {"I.DBF", "I.NDX"}) veldar::testing::write_bytes(d + name, start.at(name));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl;
      getrlimit(RLIMIT_FSIZE, &rl);
      rlim_t hard = rl.rlim_max;
      rl.rlim_cur = limit;
      setrlimit(RLIMIT_FSIZE, &rl);
      Table t;
      open_indexed(t, system_storage(), true, d);
      DbError err;
      int r = 23;
      for (;; ++r) {
        if (r > 200) _exit(2);  // the limit never stopped an append
        t.dbf().blank();
        t.put("KEY", index_key(r), err);
        int64_t w = t.write(0, err);
        if (err) {
          if (w != 0 || !(is_write_error(err) || is_index_write_error(err))) _exit(3);
          break;
        }
      }
      rl.rlim_cur = hard;
      setrlimit(RLIMIT_FSIZE, &rl);
      err.clear();
      if (t.write(0, err) != r || err) _exit(4);
      t.close(err);
      _exit(err ? 5 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "limit " << limit;
    Table t;
    open_indexed(t, system_storage(), true, d);
    std::string what;
    EXPECT_EQ(veldar::testing::index_faults(t, what), 0) << "limit " << limit << ": " << what;
    EXPECT_EQ(veldar::testing::check_tree(veldar::testing::read_bytes(d + "I.NDX")).problem, "") << "limit " << limit;
  }
}

// A program alone with its table (it holds the lease) rewrites records it
// read: changed, unchanged, deleted, and one read after another was changed.
// Each rewrite must take the record it read as the one the file holds, so
// that the index loses the old key and gets the new one exactly once.
TEST(Rewrites, RecordsReadUnderTheLeaseKeepTheIndexTrue) {
  veldar::testing::TempDir dir;
  const std::string d = dir.path() + "/";
  const Files start = make_indexed_table(4, 4);
  for (const char* name : {"I.DBF", "I.NDX"}) veldar::testing::write_bytes(d + name, start.at(name));
  {
    Table t;
    open_indexed(t, system_storage(), true, d);
    DbError err;
    // Rewritten as they were read: the first takes the lease, the second
    // is the first record this program knows the file holds.
    for (int64_t n : {1, 2}) {
      ASSERT_TRUE(t.dbf().load(n, err));
      ASSERT_EQ(t.write(n, err), n) << err.text;
    }
    ASSERT_TRUE(t.dbf().load(1, err));
    t.put("KEY", index_key(11), err);
    ASSERT_EQ(t.write(1, err), 1) << err.text;
    ASSERT_TRUE(t.dbf().load(3, err));
    t.dbf().set_deleted(true);
    ASSERT_EQ(t.write(3, err), 3) << err.text;
    ASSERT_TRUE(t.dbf().load(4, err));
    ASSERT_TRUE(t.dbf().load(2, err));  // read again after another one
    t.put("KEY", index_key(12), err);
    ASSERT_EQ(t.write(2, err), 2) << err.text;
    ASSERT_TRUE(t.dbf().load(4, err));
    ASSERT_EQ(t.write(4, err), 4) << err.text;
    t.close(err);
    ASSERT_FALSE(err) << err.text;
  }
  Files now;
  for (const char* name : {"I.DBF", "I.NDX"}) now[name] = veldar::testing::read_bytes(d + name);
  expect_consistent(now, {index_key(11), index_key(12), index_key(3), index_key(4)}, "after the rewrites");
  MemoryStorage m;
  Table t;
  open_indexed(t, load(m, now));
  DbError err;
  ASSERT_TRUE(t.dbf().load(3, err));
  EXPECT_TRUE(t.dbf().deleted());
}

namespace {

// Files that cannot be mapped are read through the block cache the index
// files use. Whatever this program writes, fails to write or cuts off, a
// read answers what the file holds: across block edges, in a partial last
// block, past the end, after evictions (a 32 KB cache over a file that
// grows past 64 KB) and after a write that failed part way.
TEST(FailedWrites, ACachedFileReadsWhatItsFileHolds) {
  MemoryStorage m;
  m.put("F.BIN", std::string(3000, 'a'));
  PagedFile f(std::size_t{32} << 10);
  ASSERT_TRUE(f.open(m, "F.BIN"));
  ASSERT_FALSE(f.mapped());
  std::mt19937 rng(11);
  auto below = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  char buf[4096];
  int64_t largest = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string now = m.snapshot()["F.BIN"];
    const auto size = static_cast<int64_t>(now.size());
    const int64_t at = below(size + 1500), n = 1 + below(1500);
    switch (rng() % 8) {
      case 0:
      case 1: {
        const std::string bytes(static_cast<std::size_t>(n), static_cast<char>('b' + i % 20));
        if (i % 50 == 0) m.fail_write(1, ENOSPC, static_cast<std::size_t>(below(n)));
        bool ok = f.write(at, bytes);
        EXPECT_EQ(ok, i % 50 != 0) << i;
        largest = std::max(largest, size);
        break;
      }
      case 2:
        if (size > 120000 || rng() % 64 == 0) {
          ASSERT_TRUE(f.truncate(below(size + 1)));
        }
        break;
      default: {
        const int64_t got = f.read(at, buf, static_cast<std::size_t>(n));
        const std::string want = at < size ? now.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n)) : "";
        ASSERT_EQ(std::string(buf, static_cast<std::size_t>(std::max<int64_t>(got, 0))), want)
            << "step " << i << ": " << n << " bytes at " << at << " of " << size;
      }
    }
  }
  EXPECT_GT(largest, 65536);  // twice the cache: it had to evict
}

// A mapped file is read and written through windows of 16 MB, the last one
// used without a lookup: reads and writes anywhere in a file of three
// windows (many of them across a window's edge), and after the file was cut
// shorter, answer what a plain read of the file does.
TEST(FailedWrites, AMappedFileReadsWhatItsFileHolds) {
  veldar::testing::TempDir dir;
  const std::string path = dir / "M.BIN";
  constexpr int64_t kWindow = int64_t{16} << 20;
  {
    std::string bytes(static_cast<std::size_t>(kWindow * 2 + 5000), '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
    veldar::testing::write_bytes(path, bytes);
  }
  PagedFile f;
  ASSERT_TRUE(f.open(system_storage(), path));
  ASSERT_TRUE(f.mapped());
  const int plain = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(plain, 0);
  std::mt19937 rng(5);
  auto below = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
  char buf[4096], want[4096];
  for (int i = 0; i < 20000; ++i) {
    const int64_t size = f.size();
    // Half of the places lie near an edge of a window, or the file's end.
    const int64_t edge = std::min(kWindow * (1 + below(2)), size);
    const int64_t at = rng() % 2 ? below(size + 100) : std::max<int64_t>(0, edge - 3000 + below(6000));
    const auto n = static_cast<std::size_t>(1 + below(3000));
    if (i == 15000) {
      ASSERT_TRUE(f.truncate(kWindow + 12345));
    }
    if (rng() % 4 == 0) {
      const std::string bytes(n, static_cast<char>('a' + i % 26));
      ASSERT_TRUE(f.write(at, bytes)) << i;
      continue;
    }
    const int64_t got = f.read(at, buf, n);
    const ssize_t expected = ::pread(plain, want, n, at);
    ASSERT_EQ(got, expected) << "step " << i << ": " << n << " bytes at " << at << " of " << size;
    ASSERT_EQ(std::memcmp(buf, want, static_cast<std::size_t>(got)), 0) << "step " << i;
    if (at + static_cast<int64_t>(n) <= f.size()) {
      ASSERT_TRUE(f.read_exact(at, buf, n)) << i;
      ASSERT_EQ(std::memcmp(buf, want, n), 0) << "step " << i;
    }
  }
  ::close(plain);
}

}  // namespace
