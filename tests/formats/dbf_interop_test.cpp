// Tables exchanged with other dBase readers and writers: Debian's Python
// modules dbf and dbfread read what is written here, and what they write
// opens and reads here. Skipped when no Python with both modules is found.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "formats/table.hpp"
#include "db_test_support.hpp"

using namespace veldar;
using namespace veldar::db;
using veldar::testing::TempDir;
using veldar::testing::run_python;
using veldar::testing::write_bytes;

namespace {

// Skips the test when python_with_dbf() finds no interpreter; the trailing static_assert(true)
// makes each use of the macro need a semicolon, like a statement.
#define NEED_PYTHON()                                                           \
  if (veldar::testing::python_with_dbf().empty()) GTEST_SKIP() << "python3 with dbf and dbfread missing"; \
  static_assert(true)

TEST(Interop, TablesWrittenHereReadElsewhere) {
  NEED_PYTHON();
  TempDir dir;
  // Each structure line is name;type;length;decimals, and the date field leaves length and
  // decimals empty.
  write_bytes(dir / "T.STR", "NAME;C;10;0\nBETRAG;N;8;2\nDATUM;D;;\nOK;L;1;0\n");
  DbError err;
  ASSERT_TRUE(Dbf::create(dir / "T.STR", dir / "T.DBF", err)) << err.text;
  {
    Table t;
    ASSERT_TRUE(t.open(dir / "T.DBF", err));
    t.start(err);
    struct Row {
      // Amounts are given right-aligned to the field width of 8, as the field stores them; an
      // empty date or logical is put as "".
      const char *name, *amount, *date, *ok;
    } rows[] = {{"Meier", "   12.50", "20240229", "T"},
                {"Huber", "    7.00", "", "F"},
                {"M\xFCller", "   -3.25", "19991231", ""}};
    for (const Row& r : rows) {
      t.append_blank(err);
      t.put("NAME", r.name, err);
      t.put("BETRAG", r.amount, err);
      t.put("DATUM", r.date, err);
      t.put("OK", r.ok, err);
      // Each row is appended blank, filled field by field, then written back at the current record
      // number.
      t.write(t.dbf().recno(), err);
    }
    t.go(2, err);
    // Record 2, Huber, is marked deleted, so dbfread leaves it out of iteration and lists it under
    // t.deleted, while dbf still iterates it and reports is_deleted True.
    t.set_deleted(true, err);
    ASSERT_FALSE(err) << err.text;
    t.close(err);
  }
  // Both modules decode the bytes as Latin-1 or cp1252, so the 0xFC written for ü comes back
  // printed as UTF-8 0xC3 0xBC.
  std::string out = run_python(dir, R"(
import dbfread, dbf
t = dbfread.DBF('T.DBF', encoding='latin-1')
for r in t: print(r['NAME'], r['BETRAG'], r['DATUM'], r['OK'])
print('deleted', [r['NAME'] for r in t.deleted])
d = dbf.Table('T.DBF', codepage='cp1252')
d.open()
for r in d: print(r.name.strip(), r.betrag, r.datum, r.ok, dbf.is_deleted(r))
)");
  // The empty date reads as None in both modules, and the empty logical reads as None.
  EXPECT_EQ(out,
            "Meier 12.5 2024-02-29 True\n"
            "M\xC3\xBCller -3.25 1999-12-31 None\n"
            "deleted ['Huber']\n"
            "Meier 12.5 2024-02-29 True False\n"
            "Huber 7.0 None False True\n"
            "M\xC3\xBCller -3.25 1999-12-31 None False\n");
}

TEST(Interop, TablesWrittenElsewhereReadAndPackedHere) {
  NEED_PYTHON();
  TempDir dir;
  std::string made = run_python(dir, R"(
import dbf, datetime
for name, fields in (('P.dbf', 'NAME C(10); BETRAG N(8,2); DATUM D; OK L; TEXT M'),
                   ('Q.dbf', 'NAME C(10); BETRAG N(8,2); DATUM D; OK L')):
    t = dbf.Table(name, fields, dbf_type='db3', codepage='cp1252')
    t.open(dbf.READ_WRITE)
    memo = 'TEXT' in fields
    t.append(('Meier', 12.5, datetime.date(2024, 2, 29), True) + (('Erste Notiz',) if memo else ()))
    t.append(('Huber', 7, None, False) + (('weg',) if memo else ()))
    t.append(('Mueller', -3.25, None, None) + (('x' * 600,) if memo else ()))
    dbf.delete(t[1])
    t.close()
print('ok')
)");
  ASSERT_EQ(made, "ok\n");

  // The same checks run on the table without memo (Q) and the one with a memo field (P).
  for (const char* name : {"Q.dbf", "P.dbf"}) {
    Table t;
    DbError err;
    ASSERT_TRUE(t.open(dir / name, err)) << err.text;
    t.start(err);
    ASSERT_FALSE(err) << name << err.text;
    // The count includes the deleted record, which stays in the file until the pack.
    EXPECT_EQ(t.dbf().count(), 3) << name;
    EXPECT_EQ(t.get("NAME", err), "Meier     ");
    EXPECT_EQ(t.get("BETRAG", err), "   12.50");
    EXPECT_EQ(t.get("DATUM", err), "20240229");
    EXPECT_EQ(t.get("OK", err), "T");
    t.go(move_code(ndx::Move::Next), err);
    EXPECT_TRUE(t.dbf().deleted()) << name;
    t.go(move_code(ndx::Move::Next), err);
    // A date written as None reads here as eight blanks.
    EXPECT_EQ(t.get("DATUM", err), "        ");
    EXPECT_EQ(t.get("BETRAG", err), "   -3.25");
    ASSERT_FALSE(err) << name << err.text;
    t.pack(err);
    ASSERT_FALSE(err) << name << err.text;
    // The pack drops Huber, leaving Meier and Mueller.
    EXPECT_EQ(t.dbf().count(), 2);
  }
  std::string out = run_python(dir, R"(
import dbfread
for name in ('Q.dbf', 'P.dbf'):
    for r in dbfread.DBF(name, encoding='latin-1'):
        print(name, r['NAME'], r['BETRAG'], r.get('TEXT', '')[:20], len(r.get('TEXT', '')))
)");
  // For P the 600-byte memo comes back whole after the pack; Q has no TEXT field, so get falls
  // back to "" and length 0.
  EXPECT_EQ(out,
            "Q.dbf Meier 12.5  0\n"
            "Q.dbf Mueller -3.25  0\n"
            "P.dbf Meier 12.5 Erste Notiz 11\n"
            "P.dbf Mueller -3.25 xxxxxxxxxxxxxxxxxxxx 600\n");
}

}  // namespace
