// Runs that die: veldlx is killed with SIGKILL while it appends records and
// while it packs a table, and the table must open afterwards with every
// record whose append had returned, or whole before or after the pack.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/dbf.hpp"
#include "formats/table.hpp"
#include "formats/db_test_support.hpp"

extern char** environ;

using namespace veldar;
using namespace veldar::db;
using veldar::testing::read_bytes;
using veldar::testing::TempDir;
using veldar::testing::write_bytes;

namespace {

// Starts veldlx on `program` in `dir`, with output thrown away.
pid_t start(const TempDir& dir, const std::string& program) {
  write_bytes(dir / "P.VLS", program);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, dir.path().c_str());
  std::string bin = std::string(BINARY_DIR) + "/veldlx";
  char* argv[] = {bin.data(), const_cast<char*>("P.VLS"), nullptr};
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits (up to 30 seconds) until `ready` holds, then `ms` milliseconds
// more, and kills the run; a run that ends before is only reaped.
template <typename Ready>
void kill_after(pid_t pid, Ready ready, int ms) {
  int status;
  for (int i = 0; i < 30000 && !ready(); ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;  // it ended by itself
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// True once the folder holds a file whose name contains `part`.
bool has_file(const TempDir& dir, const std::string& part) {
  for (auto& e : std::filesystem::directory_iterator(dir.path()))
    if (e.path().filename().string().find(part) != std::string::npos) return true;
  return false;
}

// True once the program writes a new file beside the table: a temporary
// file under a name, or one without a name yet (open in the program, its
// entry under /proc reading "... (deleted)").
bool writes_new_file(pid_t pid, const TempDir& dir) {
  if (has_file(dir, ".tmp")) return true;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (target.rfind(dir.path(), 0) == 0 && target.find("(deleted)") != std::string::npos) return true;
  }
  return false;
}

std::string number(int64_t i) {
  std::string s = std::to_string(i);
  s.resize(8, ' ');
  return s;
}

TEST(Crash, KilledWhileAppendingKeepsEveryAppendedRecord) {
  for (int ms : {0, 30, 150}) {
    TempDir dir;
    write_bytes(dir / "T.STR", "NR;C;8;0\nTEXT;C;30;0\n");
    DbError err;
    ASSERT_TRUE(Dbf::create(dir / "T.STR", dir / "T.DBF", err));
    pid_t pid = start(dir,
                      "DECLARE I&, N&\n"
                      "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
                      "WHILE 1\n"
                      "LET I& = @ADD(I&,1)\n"
                      "@DBAPPENDBLANK()\n"
                      "LET N& = @DBPUT(\"NR\",@STR$(I&))\n"
                      "LET N& = @DBPUT(\"TEXT\",\"Datensatz\")\n"
                      "LET N& = @DBPUTREC(0)\n"
                      "WEND\n");
    // Killed once appending has begun.
    std::string table = dir / "T.DBF";
    kill_after(pid, [&] { return read_bytes(table).substr(4, 2) > std::string(2, '\0'); }, ms);
    Dbf t;
    ASSERT_TRUE(t.open(table, err)) << err.text;
    EXPECT_GT(t.count(), 0) << ms;
    // Every record was filled in; the last one may still be blank (the run
    // was killed between its append and the write of its fields), never a
    // copy of another record.
    for (int64_t i = 1; i <= t.count(); ++i) {
      ASSERT_TRUE(t.load(i, err)) << i;
      if (i == t.count() && t.field_text(0) == std::string(8, ' ')) break;
      ASSERT_EQ(t.field_text(0), number(i)) << "record " << i << " of " << t.count();
    }
    int64_t size = static_cast<int64_t>(std::filesystem::file_size(dir / "T.DBF"));
    EXPECT_GE(size, t.header_length() + t.count() * t.record_length());
    // Other readers see the same records; dbfread, which reads up to the
    // end marker, also sees a record killed between its write and the count.
    if (veldar::testing::python_with_dbf().empty()) continue;
    std::string out = veldar::testing::run_python(
        dir, "import dbf, dbfread\nn = len(list(dbfread.DBF('T.DBF')))\n"
             "d = dbf.Table('T.DBF')\nd.open()\nprint(n - len(d) in (0, 1), len(d))\n");
    EXPECT_EQ(out, "True " + std::to_string(t.count()) + "\n");
  }
}

// However a run ends, its open tables are closed: the file ends with its end
// marker right after the last record, and the header holds the count.
TEST(Crash, EveryEndOfARunClosesItsTables) {
  const char* body =
      "DECLARE I&, N&\n"
      "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
      "WHILE @LT(I&,500)\n"
      "LET I& = @ADD(I&,1)\n"
      "@DBAPPENDBLANK()\n"
      "LET N& = @DBPUT(\"NR\",@STR$(I&))\n"
      "LET N& = @DBPUTREC(0)\n"
      "WEND\n";
  struct End {
    const char* what;
    std::string tail;
    bool interrupt;
  } ends[] = {
      {"last line", "", false},
      {"END", "END\nPRINT 1\n", false},
      {"fatal error", "GIBTESNICHT\n", false},
      {"Ctrl+C", "ASSIGN #1, \"BEREIT\"\nREWRITE #1\nCLOSE #1\nWHILE 1\nWEND\n", true},
  };
  for (const End& e : ends) {
    TempDir dir;
    write_bytes(dir / "T.STR", "NR;C;8;0\n");
    DbError err;
    ASSERT_TRUE(Dbf::create(dir / "T.STR", dir / "T.DBF", err));
    pid_t pid = start(dir, body + e.tail);
    if (e.interrupt) {
      // The program leaves a file when its appends are done and it loops.
      for (int i = 0; i < 30000 && !std::filesystem::exists(dir / "BEREIT"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      kill(pid, SIGINT);
    }
    int status;
    waitpid(pid, &status, 0);
    std::string bytes = read_bytes(dir / "T.DBF");
    ASSERT_EQ(bytes.size(), 32 + 32 + 1 + 500 * 9 + 1u) << e.what;
    EXPECT_EQ(bytes.substr(4, 4), std::string("\xF4\x01\0\0", 4)) << e.what;
    EXPECT_EQ(bytes.substr(bytes.size() - 10), " 500     \x1A") << e.what;
  }
}

void put32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A table of n records whose odd records are deleted; record i has the
// memo "memo i" in block i.
void make_packable(const TempDir& dir, int n) {
  std::string h(32, '\0');
  h[0] = '\x83';
  h[1] = 120;
  h[2] = h[3] = 1;
  put32(h, 4, static_cast<uint32_t>(n));
  h[8] = 32 * 2 + 33;
  h[10] = 19;
  std::string d(32, '\0');
  d.replace(0, 2, "NR");
  d[11] = 'C';
  d[16] = 8;
  h += d;
  d.assign(32, '\0');
  d.replace(0, 4, "TEXT");
  d[11] = 'M';
  d[16] = 10;
  h += d;
  h.push_back('\x0D');
  std::string memo(512, '\0');
  put32(memo, 0, static_cast<uint32_t>(n + 1));
  for (int i = 1; i <= n; ++i) {
    std::string block = std::to_string(i);
    h += (i % 2 ? "*" : " ") + number(i) + std::string(10 - block.size(), ' ') + block;
    std::string m = "memo " + block + "\x1A";
    m.resize(512, '\0');
    memo += m;
  }
  h.push_back('\x1A');
  write_bytes(dir / "T.DBF", h);
  write_bytes(dir / "T.DBF.DBT", memo);
}

TEST(Crash, KilledWhilePackingLeavesTheTableWhole) {
  const int n = 40000;
  for (int ms : {0, 2, 10, 40, 1000}) {
    TempDir dir;
    make_packable(dir, n);
    pid_t pid = start(dir,
                      "DECLARE N&\n"
                      "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
                      "PRINT @DBPACK()\n");
    // Killed once the new files are being written.
    bool named = false;
    auto writing = [&] {
      if (!writes_new_file(pid, dir)) return false;
      named = has_file(dir, ".tmp");
      return true;
    };
    kill_after(pid, writing, ms);
    // Where the file system has files without names, a pack killed while it
    // copies leaves nothing behind, even before the next open.
    if (ms == 0 && !named) {
      EXPECT_FALSE(has_file(dir, ".tmp"));
    }
    Dbf t;
    DbError err;
    ASSERT_TRUE(t.open(dir / "T.DBF", err)) << err.text;
    // Opening the table removed what the killed pack left behind, if the
    // new files had names yet.
    EXPECT_FALSE(has_file(dir, ".tmp")) << ms;
    ASSERT_TRUE(t.open_memo(err)) << err.text;
    bool packed = t.count() == n / 2;
    ASSERT_TRUE(packed || t.count() == n) << t.count();
    std::string memo = read_bytes(dir / "T.DBF.DBT");
    for (int64_t i = 1; i <= t.count(); ++i) {
      ASSERT_TRUE(t.load(i, err));
      int64_t nr = packed ? 2 * i : i;
      ASSERT_EQ(t.field_text(0), number(nr)) << i;
      // The table is never paired with the other memo file.
      std::size_t block = std::stoul(std::string(t.field_text(1)));
      std::string want = "memo " + std::to_string(nr) + "\x1A";
      ASSERT_EQ(memo.compare(block * 512, want.size(), want), 0)
          << "memo of record " << i << " (killed " << ms << " ms in)";
    }
  }
}


// The index of a table that a run was killed in, walked after the next
// open (see index_faults). Returns the number of faults.
int index_faults(const TempDir& dir, std::string& what) {
  Table t;
  DbError err;
  if (!t.open(dir / "T.DBF", err)) {
    what = err.text;
    return 1;
  }
  t.open_indexes(dir / "TNR", err);
  if (!t.index_active()) {
    what = "index: " + err.text;
    return 1;
  }
  return veldar::testing::index_faults(t, what);
}

// Runs killed while they append records and rewrite keys with an index
// open: the next open finds table and index in step.
TEST(Crash, KilledWritesKeepTheIndexInStep) {
  const char* appender =
      "DECLARE I&, N&\n"
      "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
      "LET N& = @DBINDEX(\"TNR\")\n"
      "WHILE 1\n"
      "LET I& = @ADD(I&,1)\n"
      "@DBAPPENDBLANK()\n"
      "LET N& = @DBPUT(\"NR\",@STR$(@MOD(@MUL(I&,7919),100000)))\n"
      "LET N& = @DBPUTREC(0)\n"
      "WEND\n";
  const char* rewriter =
      "DECLARE I&, N&\n"
      "LET N& = @DBOPEN(#1,\"T.DBF\")\n"
      "LET N& = @DBINDEX(\"TNR\")\n"
      "WHILE 1\n"
      "LET I& = @ADD(I&,1)\n"
      "LET N& = @DBGO(@ADD(@MOD(I&,300),1))\n"
      "LET N& = @DBPUT(\"NR\",@STR$(@MOD(@MUL(I&,104729),100000)))\n"
      "LET N& = @DBPUTREC(0)\n"
      "WEND\n";
  int runs = 0, faults = 0;
  std::string what;
  for (const char* program : {appender, rewriter}) {
    for (int k = 0; k < 25; ++k) {
      TempDir dir;
      write_bytes(dir / "T.STR", "NR;C;8;0\nTEXT;C;30;0\n");
      DbError err;
      ASSERT_TRUE(Dbf::create(dir / "T.STR", dir / "T.DBF", err));
      {
        Table t;
        ASSERT_TRUE(t.open(dir / "T.DBF", err));
        for (int i = 1; i <= 300; ++i) {
          t.dbf().blank();
          t.put("NR", std::to_string(i * 31 % 1000), err);
          ASSERT_EQ(t.write(0, err), i);
        }
        t.create_index("NR", dir / "TNR", err);
        ASSERT_FALSE(err) << err.text;
        t.close(err);
      }
      pid_t pid = start(dir, program);
      // Killed at a moment that differs from run to run.
      kill_after(pid, [] { return true; }, 20 + (k * 37) % 120);
      ++runs;
      faults += index_faults(dir, what);
    }
  }
  EXPECT_EQ(faults, 0) << "in " << runs << " killed runs; last: " << what;
}

// A pack and an index build over a table that claims a million records of
// 1000 bytes (a sparse file of a gigabyte) stop at SIGTERM: the run ends
// with the interrupt's exit code, the table stays as it was and no new file
// is left behind. Ctrl+C sets the same flag.
TEST(Crash, LongOperationsStopOnSigterm) {
  struct Op {
    const char* what;
    const char* line;
  } ops[] = {{"pack", "LET N& = @DBPACK()\n"}, {"index build", "DBCREATEINDEX \"NAME\" > \"T\"\n"}};
  for (const Op& op : ops) {
    TempDir dir;
    write_bytes(dir / "T.STR", "NAME;C;10;0\nTEXT;C;254;0\nMEHR;C;254;0\nNOCH;C;254;0\nREST;C;227;0\n");
    DbError err;
    ASSERT_TRUE(Dbf::create(dir / "T.STR", dir / "T.DBF", err));
    {
      // The header claims the records; the file holds them as a hole.
      std::string h = read_bytes(dir / "T.DBF");
      const uint32_t count = 1000000;
      for (int i = 0; i < 4; ++i) h[4 + i] = char(count >> (8 * i));
      uint16_t header = uint16_t(uint8_t(h[8]) | uint8_t(h[9]) << 8);
      uint16_t length = uint16_t(uint8_t(h[10]) | uint8_t(h[11]) << 8);
      ASSERT_EQ(length, 1000);
      h.resize(header);
      write_bytes(dir / "T.DBF", h);
      std::filesystem::resize_file(dir / "T.DBF", uint64_t(header) + uint64_t(count) * length);
    }
    const uintmax_t size = std::filesystem::file_size(dir / "T.DBF");
    auto head_of = [&] {
      std::ifstream f(dir / "T.DBF", std::ios::binary);
      std::string h(32, '\0');
      f.read(h.data(), 32);
      return h;
    };
    const std::string head = head_of();
    auto inode = [&] {
      struct stat st {};
      ::stat((dir / "T.DBF").c_str(), &st);
      return st.st_ino;
    };
    const ino_t before = inode();  // a finished pack renames a new file over the table
    pid_t pid = start(dir, std::string("DECLARE N&\nLET N& = @DBOPEN(#1,\"T.DBF\")\n") + op.line + "PRINT 1\n");
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 30000 && !writes_new_file(pid, dir); ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(ended) << op.what << ": ended before it began to write";
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << op.what;
    EXPECT_EQ(WEXITSTATUS(status), 2) << op.what;
    EXPECT_EQ(std::filesystem::file_size(dir / "T.DBF"), size) << op.what;
    EXPECT_EQ(head_of(), head) << op.what;
    EXPECT_EQ(inode(), before) << op.what;
    EXPECT_FALSE(has_file(dir, ".tmp")) << op.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "T.NDX")) << op.what;
  }
}


// A scan of a table much larger than the memory a run may hold (a sparse
// file of a gigabyte) holds a few windows of it at a time.
TEST(Memory, AScanOfALargeTableHoldsLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers hold memory of their own";
#endif
  TempDir dir;
  std::string fields;
  for (int i = 0; i < 100; ++i) fields += "F" + std::to_string(100 + i) + ";C;250;0\n";
  write_bytes(dir / "B.STR", fields);
  DbError err;
  ASSERT_TRUE(Dbf::create(dir / "B.STR", dir / "B.DBF", err)) << err.text;
  std::string head = read_bytes(dir / "B.DBF");
  uint16_t header = static_cast<uint8_t>(head[8]) | static_cast<uint8_t>(head[9]) << 8;
  uint16_t length = static_cast<uint8_t>(head[10]) | static_cast<uint8_t>(head[11]) << 8;
  const int64_t records = (int64_t{1} << 30) / length;
  std::string count(4, '\0');
  for (int i = 0; i < 4; ++i) count[static_cast<std::size_t>(i)] = static_cast<char>((records >> (8 * i)) & 0xFF);
  {
    std::fstream f(dir / "B.DBF", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4);
    f.write(count.data(), 4);
  }
  std::filesystem::resize_file(dir / "B.DBF", static_cast<uintmax_t>(header + records * length + 1));
  pid_t pid = start(dir,
                    "DECLARE N&, K&\n"
                    "LET N& = @DBOPEN(#1,\"B.DBF\")\n"
                    "LET N& = @DBGO(\"TOP\")\n"
                    "WHILENOT %DBEOF\n"
                    "LET K& = @ADD(K&,1)\n"
                    "LET N& = @DBGO(\"NEXT\")\n"
                    "WEND\n");
  int status = 0;
  struct rusage usage {};
  ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kilobytes resident";
}

}  // namespace
