// A failed write, walked over every write of an operation on files in
// memory (a full disk, a device error, a short write): afterwards the files
// hold the old state or the new one, no temporary file is left, and the
// failure is reported as a write error.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <map>
#include <string>

#include "db_test_support.hpp"
#include "formats/dbf.hpp"
#include "formats/storage.hpp"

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
  Dbf u;
  u.set_storage(m);
  ASSERT_TRUE(u.open("T.DBF", err)) << err.text;
  ASSERT_TRUE(u.open_memo(err)) << err.text;
  ASSERT_EQ(u.count(), 4);
  // Every memo pointer names its memo in the new memo file.
  std::string memo = m.snapshot()["T.DBT"];
  for (int64_t i = 1; i <= u.count(); ++i) {
    ASSERT_TRUE(u.load(i, err));
    std::string f(u.field_text(1));
    if (f.find_first_not_of(' ') == std::string::npos) continue;
    std::size_t block = std::stoul(f);
    std::string want = i <= 2 ? "erste Notiz" : "zweite Notiz";
    EXPECT_EQ(memo.compare(block * 512, want.size(), want), 0) << i;
  }
  expect_no_leftovers(m.snapshot());
}
