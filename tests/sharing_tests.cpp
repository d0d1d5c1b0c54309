// Several programs on one table at the same time, as real processes of both
// front ends: appends land one after another, a rewrite keeps the fields
// another program changed, a table in use is not replaced, a reader never
// sees a false damaged table, and a table cut short under a program ends
// its run with an error instead of a signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "formats/db_test_support.hpp"
#include "formats/dbf.hpp"
#include "formats/ndx.hpp"

extern char** environ;

using namespace veldar;
using namespace veldar::db;
using veldar::testing::read_bytes;
using veldar::testing::TempDir;
using veldar::testing::write_bytes;

namespace {

enum class Front { Source, Compiled };

// A program running in `dir` with its standard input from a pipe of ours
// and its output in files.
struct Program {
  pid_t pid = -1;
  int input = -1;  // write end of its standard input
  std::string out, err;

  Program() = default;
  Program(Program&& o) noexcept : pid(o.pid), input(o.input), out(std::move(o.out)), err(std::move(o.err)) {
    o.pid = -1;
    o.input = -1;
  }
  Program& operator=(Program&&) = delete;
  // A program that a failed check left running is ended, not left behind.
  ~Program() {
    if (input >= 0) ::close(input);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Sends text to its standard input.
  void send(const std::string& s) { ASSERT_EQ(::write(input, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  // Waits for its end: the exit code, or 128 + the signal that ended it.
  int wait() {
    if (input >= 0) ::close(input);
    input = -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
};

// Starts `program` (written as NAME.vls into `dir`) through veldlx, or
// compiled through vldrrun.
Program start(const TempDir& dir, const std::string& name, const std::string& program, Front front) {
  write_bytes(dir / (name + ".vls"), program);
  std::string bin = std::string(BINARY_DIR) + "/veldlx";
  std::string file = name + ".vls";
  if (front == Front::Compiled) {
    std::string cmd = "cd '" + dir.path() + "' && '" + BINARY_DIR + "/vldrcomp' " + file + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << name;
    bin = std::string(BINARY_DIR) + "/vldrrun";
    file = name + ".vlc";
  }
  Program r;
  r.out = dir / (name + ".out");
  r.err = dir / (name + ".err");
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  posix_spawn_file_actions_addopen(&fa, 1, r.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, r.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
  char* argv[] = {bin.data(), file.data(), nullptr};
  std::vector<std::string> env_strings = {"LC_ALL=C.UTF-8"};
  std::vector<char*> env = {env_strings[0].data(), nullptr};
  EXPECT_EQ(posix_spawn(&r.pid, bin.c_str(), &fa, nullptr, argv, env.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[0]);
  r.input = fds[1];
  ::signal(SIGPIPE, SIG_IGN);
  return r;
}

// Waits (up to 30 seconds) until the file at `path` contains `text`.
bool wait_for(const std::string& path, const std::string& text) {
  for (int i = 0; i < 3000; ++i) {
    if (std::filesystem::exists(path) && read_bytes(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void make_table(const TempDir& dir, int records = 0) {
  write_bytes(dir / "T.STR", "W;C;2;0\nNR;C;8;0\nA;C;8;0\nB;C;8;0\n");
  DbError err;
  ASSERT_TRUE(Dbf::create(dir / "T.STR", dir / "T.DBF", err)) << err.text;
  Dbf t;
  ASSERT_TRUE(t.open(dir / "T.DBF", err));
  for (int i = 1; i <= records; ++i) {
    t.blank();
    t.put_field(1, std::to_string(i));
    ASSERT_EQ(t.write(0, err), i);
  }
  t.close(err);
}

// Appends `n` records marked `w` (field W) and numbered 1..n (field NR),
// as programs usually append: a blank record, its fields, then the write.
// With `index`, the program first opens that index.
std::string appender(const std::string& w, int n, const std::string& index = "") {
  return "DECLARE I&, N&\n"
         "LET N& = @DBOPEN(#1,\"T.DBF\")\n" +
         (index.empty() ? std::string() : "LET N& = @DBINDEX(\"" + index + "\")\n") +
         "WHILE @LT(I&," + std::to_string(n) + ")\n"
         "LET I& = @ADD(I&,1)\n"
         "@DBAPPENDBLANK()\n"
         "LET N& = @DBPUT(\"W\",\"" + w + "\")\n"
         "LET N& = @DBPUT(\"NR\",@STR$(I&))\n"
         "LET N& = @DBPUTREC(0)\n"
         "WEND\n";
}

// Runs A (source) until it prints "bereit" and waits for a line, then B
// (compiled) to its end, then lets A go on; A's output.
std::string run_beside_a_waiting_one(const TempDir& dir, const std::string& a_program, const std::string& b_program) {
  Program a = start(dir, "A", a_program, Front::Source);
  EXPECT_TRUE(wait_for(a.out, "bereit"));
  Program b = start(dir, "B", b_program, Front::Compiled);
  EXPECT_EQ(b.wait(), 0) << read_bytes(b.err);
  a.send("\n");
  EXPECT_EQ(a.wait(), 0) << read_bytes(a.err);
  return read_bytes(a.out);
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

TEST(Sharing, ConcurrentAppendsAreAllKept) {
  for (int writers : {2, 4}) {
    TempDir dir;
    make_table(dir);
    const int n = 300;
    std::vector<Program> runs;
    for (int w = 0; w < writers; ++w)
      runs.push_back(start(dir, "W" + std::to_string(w), appender(std::to_string(w), n),
                           w % 2 ? Front::Compiled : Front::Source));
    for (Program& r : runs) EXPECT_EQ(r.wait(), 0) << read_bytes(r.err);

    DbError err;
    Dbf t;
    ASSERT_TRUE(t.open(dir / "T.DBF", err)) << err.text;
    ASSERT_EQ(t.count(), writers * n);
    std::map<std::pair<std::string, std::string>, int> seen;
    for (int64_t i = 1; i <= t.count(); ++i) {
      ASSERT_TRUE(t.load(i, err));
      ++seen[{trimmed(t.field_text(0)), trimmed(t.field_text(1))}];
    }
    for (int w = 0; w < writers; ++w)
      for (int i = 1; i <= n; ++i)
        EXPECT_EQ((seen[{std::to_string(w), std::to_string(i)}]), 1) << "writer " << w << " record " << i;
  }
}

// Programs of both front ends append to one table with the same index
// open (an entry for the blank record, then the entry moves to the record's
// key): afterwards the index holds exactly one entry for every record, under
// the key the record holds, in key order.
TEST(Sharing, ConcurrentAppendsKeepTheIndexTrue) {
  TempDir dir;
  make_table(dir);
  Program c = start(dir, "C", "DECLARE N&\nLET N& = @DBOPEN(#1,\"T.DBF\")\nDBCREATEINDEX \"NR+W\" > \"T\"\n", Front::Source);
  ASSERT_EQ(c.wait(), 0) << read_bytes(c.err);
  const int writers = 3, n = 1500;
  std::vector<Program> runs;
  for (int w = 0; w < writers; ++w)
    runs.push_back(start(dir, "W" + std::to_string(w), appender(std::to_string(w), n, "T"),
                         w % 2 ? Front::Compiled : Front::Source));
  for (Program& r : runs) {
    EXPECT_EQ(r.wait(), 0) << read_bytes(r.err);
    EXPECT_EQ(read_bytes(r.err), "");
  }

  DbError err;
  Dbf t;
  ASSERT_TRUE(t.open(dir / "T.DBF", err)) << err.text;
  ASSERT_EQ(t.count(), writers * n);
  std::vector<ndx::Field> fields;
  for (const Field& f : t.fields()) fields.push_back({f.name, f.type, f.offset, f.length});
  ndx::Index ix;
  ASSERT_TRUE(ix.open(dir / "T.NDX", fields)) << ix.error().number;
  std::map<uint32_t, int> entries;
  std::string last;
  for (uint32_t r = ix.move(ndx::Move::First); !ix.eof(); r = ix.move(ndx::Move::Next)) {
    ASSERT_FALSE(ix.error()) << ix.error().number;
    ASSERT_GE(r, 1u);
    ASSERT_LE(r, uint32_t(t.count()));
    ++entries[r];
    ASSERT_TRUE(t.load(r, err));
    ndx::Key k;
    ix.key_of(reinterpret_cast<const uint8_t*>(t.buffer().data()), t.buffer().size(), k);
    std::string key(ix.current_key().text());
    EXPECT_EQ(key, std::string(k.text())) << "record " << r;
    EXPECT_LE(last, key);
    last = key;
  }
  ASSERT_FALSE(ix.error()) << ix.error().number;
  for (int64_t r = 1; r <= t.count(); ++r) EXPECT_EQ(entries[uint32_t(r)], 1) << "record " << r;
}

// A program that opened the table before another appended keeps those
// records when it appends and closes.
TEST(Sharing, AnEarlierOpenKeepsWhatOthersAppended) {
  TempDir dir;
  make_table(dir);
  std::string out = run_beside_a_waiting_one(dir,
                                             "DECLARE N&, X$\n"
                                             "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
                                             "PRINT \"bereit\"\n"
                                             "INPUT X$\n"
                                             "@DBAPPENDBLANK()\n"
                                             "LET N& = @DBPUT(\"W\",\"A\")\n"
                                             "LET N& = @DBPUTREC(0)\n"
                                             "PRINT &DBRECNO\n",
                                             appender("B", 100));
  EXPECT_NE(out.find("101"), std::string::npos) << out;
  DbError err;
  Dbf t;
  ASSERT_TRUE(t.open(dir / "T.DBF", err));
  EXPECT_EQ(t.count(), 101);
}

// A program alone with a table trusts the record and the count it last read
// or wrote; once another program has written, it reads both again: its
// rewrite keeps the other's field and its append lands behind the other's
// records.
TEST(Sharing, WhatAProgramKnewIsReadAgainAfterOthersWrote) {
  TempDir dir;
  make_table(dir, 1);
  std::string out = run_beside_a_waiting_one(dir,
                                             "DECLARE N&, X$\n"
                                             "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
                                             "@DBAPPENDBLANK()\n"
                                             "LET N& = @DBPUTREC(0)\n"
                                             "LET N& = @DBGO(1)\n"
                                             "PRINT \"bereit\"\n"
                                             "INPUT X$\n"
                                             "LET N& = @DBPUT(\"A\",\"A\")\n"
                                             "LET N& = @DBPUTREC(0)\n"
                                             "@DBAPPENDBLANK()\n"
                                             "LET N& = @DBPUT(\"W\",\"A\")\n"
                                             "LET N& = @DBPUTREC(0)\n"
                                             "PRINT &DBRECNO\n",
                                             "DECLARE N&\n"
                                             "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
                                             "LET N& = @DBGO(1)\n"
                                             "LET N& = @DBPUT(\"B\",\"B\")\n"
                                             "LET N& = @DBPUTREC(0)\n"
                                             "LET N& = @DBCLOSE(#1)\n" +
                                                 appender("B", 100));
  EXPECT_NE(out.find("103"), std::string::npos) << out;
  DbError err;
  Dbf t;
  ASSERT_TRUE(t.open(dir / "T.DBF", err));
  EXPECT_EQ(t.count(), 103);
  ASSERT_TRUE(t.load(1, err));
  EXPECT_EQ(trimmed(t.field_text(2)), "A");
  EXPECT_EQ(trimmed(t.field_text(3)), "B");
  ASSERT_TRUE(t.load(103, err));
  EXPECT_EQ(trimmed(t.field_text(0)), "A");
}

// A program busy alone with a table holds its locks across operations; one
// that starts meanwhile asks for them and gets them while the first goes on
// (the first sees its records before it would stop by itself).
TEST(Sharing, ABusyProgramLetsALaterOneIn) {
  for (std::string index : {"", "T"}) {
    SCOPED_TRACE("index " + index);
    TempDir dir;
    make_table(dir);
    std::string open_index = index.empty() ? "" : "LET N& = @DBINDEX(\"" + index + "\")\n";
    if (!index.empty()) {
      Program c = start(dir, "C", "DECLARE N&\nLET N& = @DBOPEN(#1,\"T.DBF\")\nDBCREATEINDEX \"NR+W\" > \"T\"\n",
                        Front::Source);
      ASSERT_EQ(c.wait(), 0) << read_bytes(c.err);
    }
    // A's loop rewrites a record and moves through the index, if one is
    // open, until it sees B's records.
    Program a = start(dir, "A",
                      "DECLARE I&, N&, X$\n"
                      "LET N& = @DBOPEN(#1,\"T.DBF\")\n" +
                          open_index +
                          "@DBAPPENDBLANK()\n"
                          "LET N& = @DBPUTREC(0)\n"
                          "PRINT \"bereit\"\n"
                          "INPUT X$\n"
                          "WHILE @AND(@LT(&DBRECCOUNT,101),@LT(I&,30000000))\n"
                          "LET I& = @ADD(I&,1)\n"
                          "LET N& = @DBGO(1)\n"
                          "LET N& = @DBPUT(\"A\",@STR$(I&))\n"
                          "LET N& = @DBPUTREC(1)\n"
                          "LET N& = @DBGO(\"BOTTOM\")\n"
                          "WEND\n"
                          "PRINT &DBRECCOUNT\n",
                      Front::Source);
    ASSERT_TRUE(wait_for(a.out, "bereit"));
    a.send("\n");
    Program b = start(dir, "B", appender("B", 100, index), Front::Source);  // starts at once: not compiled
    EXPECT_EQ(b.wait(), 0) << read_bytes(b.err);
    EXPECT_EQ(a.wait(), 0) << read_bytes(a.err);
    std::string out = read_bytes(a.out);
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), "101\n") << out;
  }
}

// Two programs changing different fields of one record both keep every
// change.
TEST(Sharing, RewritesKeepTheFieldsOthersChanged) {
  TempDir dir;
  make_table(dir, 1);
  auto editor = [](const std::string& field) {
    return "DECLARE I&, N&\n"
           "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
           "WHILE @LT(I&,400)\n"
           "LET I& = @ADD(I&,1)\n"
           "LET N& = @DBGO(1)\n"
           "LET N& = @DBPUT(\"" + field + "\",@STR$(I&))\n"
           "LET N& = @DBPUTREC(1)\n"
           "WEND\n";
  };
  Program a = start(dir, "A", editor("A"), Front::Source);
  Program b = start(dir, "B", editor("B"), Front::Compiled);
  EXPECT_EQ(a.wait(), 0) << read_bytes(a.err);
  EXPECT_EQ(b.wait(), 0) << read_bytes(b.err);
  DbError err;
  Dbf t;
  ASSERT_TRUE(t.open(dir / "T.DBF", err));
  ASSERT_TRUE(t.load(1, err));
  EXPECT_EQ(trimmed(t.field_text(1)), "1");
  EXPECT_EQ(trimmed(t.field_text(2)), "400");
  EXPECT_EQ(trimmed(t.field_text(3)), "400");
}

// Packing and creating over a table that another program has open are
// refused with their own error and change nothing; once it is closed they
// work.
TEST(Sharing, ATableInUseIsNotReplaced) {
  TempDir dir;
  make_table(dir, 3);
  Program a = start(dir, "A",
                "DECLARE N&, X$\n"
                "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
                "PRINT \"bereit\"\n"
                "INPUT X$\n",
                Front::Source);
  ASSERT_TRUE(wait_for(a.out, "bereit"));
  std::string before = read_bytes(dir / "T.DBF");
  const std::string packer =
      "DECLARE N&\n"
      "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
      "LET N& = @DBGO(1)\n"
      "LET N& = @DBDELETE()\n"
      "LET N& = @DBPACK()\n"
      "PRINT &DBRECCOUNT\n";
  for (Front f : {Front::Source, Front::Compiled}) {
    Program b = start(dir, "B", packer, f);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_NE(read_bytes(b.err).find("Tabelle wird von einem anderen Programm benutzt"), std::string::npos)
        << read_bytes(b.err);
    Program c = start(dir, "C", "DBCREATE \"T.STR\" > \"T.DBF\"\n", f);
    EXPECT_EQ(c.wait(), 0);
    EXPECT_NE(read_bytes(c.err).find("Tabelle wird von einem anderen Programm benutzt"), std::string::npos)
        << read_bytes(c.err);
  }
  // Only the deletion flag of record 1 changed.
  std::string after = read_bytes(dir / "T.DBF");
  ASSERT_EQ(after.size(), before.size());
  DbError err;
  Dbf t;
  ASSERT_TRUE(t.open(dir / "T.DBF", err));
  EXPECT_EQ(t.count(), 3);
  t.close(err);
  a.send("\n");
  EXPECT_EQ(a.wait(), 0);
  Program b = start(dir, "B", packer, Front::Source);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(read_bytes(b.err), "");
  EXPECT_EQ(read_bytes(b.out), "2\n");
}

// Programs that open the table while another appends always find it whole.
TEST(Sharing, ReadersOpenWhileOthersAppend) {
  TempDir dir;
  make_table(dir);
  Program w = start(dir, "W", appender("1", 3000), Front::Source);
  Program r = start(dir, "R",
                "DECLARE I&, N&\n"
                "WHILE @LT(I&,400)\n"
                "LET I& = @ADD(I&,1)\n"
                "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
                "LET N& = @DBGO(\"BOTTOM\")\n"
                "LET N& = @DBCLOSE(#1)\n"
                "WEND\n",
                Front::Compiled);
  EXPECT_EQ(r.wait(), 0) << read_bytes(r.err);
  EXPECT_EQ(read_bytes(r.err), "");
  EXPECT_EQ(w.wait(), 0);
}

// A table that another program cuts short ends the reading program's run
// with an error that says so, never with a signal.
TEST(Sharing, ATableCutShortEndsTheRunWithAnError) {
  TempDir dir;
  make_table(dir, 2000);
  for (Front f : {Front::Source, Front::Compiled}) {
    Program r = start(dir, "R",
                  "DECLARE N&\n"
                  "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
                  "ASSIGN #1, \"READY\"\n"
                  "REWRITE #1\n"
                  "PRINT #1, \"bereit\"\n"
                  "CLOSE #1\n"
                  "WHILE 1\n"
                  "LET N& = @DBGO(\"TOP\")\n"
                  "WHILENOT %DBEOF\n"
                  "LET N& = @DBGO(\"NEXT\")\n"
                  "WEND\n"
                  "WEND\n",
                  f);
    ASSERT_TRUE(wait_for(dir / "READY", "bereit"));
    std::filesystem::remove(dir / "READY");
    std::filesystem::resize_file(dir / "T.DBF", 200);
    EXPECT_EQ(r.wait(), 2);
    EXPECT_NE(read_bytes(r.err).find("besch"), std::string::npos) << read_bytes(r.err);
    make_table(dir, 2000);
  }
}

// An index that another program has open is not built anew over it.
TEST(Sharing, AnIndexInUseIsNotReplaced) {
  TempDir dir;
  make_table(dir, 3);
  Program c = start(dir, "C", "DECLARE N&\nLET N& = @DBOPEN(#1,\"T.DBF\")\nDBCREATEINDEX \"NR\" > \"T\"\n", Front::Source);
  ASSERT_EQ(c.wait(), 0) << read_bytes(c.err);
  std::string before = read_bytes(dir / "T.NDX");
  Program a = start(dir, "A",
                    "DECLARE N&, X$\n"
                    "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
                    "LET N& = @DBINDEX(\"T\")\n"
                    "PRINT \"bereit\"\n"
                    "INPUT X$\n",
                    Front::Source);
  ASSERT_TRUE(wait_for(a.out, "bereit"));
  for (Front f : {Front::Source, Front::Compiled}) {
    Program b = start(dir, "B", "DECLARE N&\nLET N& = @DBOPEN(#2,\"T.DBF\")\nDBCREATEINDEX \"W\" > \"T\"\n", f);
    EXPECT_EQ(b.wait(), 0);
    EXPECT_NE(read_bytes(b.err).find("Index wird von einem anderen Programm benutzt"), std::string::npos)
        << read_bytes(b.err);
    EXPECT_EQ(read_bytes(dir / "T.NDX"), before);
  }
  a.send("\n");
  EXPECT_EQ(a.wait(), 0);
  Program b = start(dir, "B", "DECLARE N&\nLET N& = @DBOPEN(#2,\"T.DBF\")\nDBCREATEINDEX \"W\" > \"T\"\n", Front::Source);
  EXPECT_EQ(b.wait(), 0);
  EXPECT_EQ(read_bytes(b.err), "");
  EXPECT_NE(read_bytes(dir / "T.NDX"), before);
}
