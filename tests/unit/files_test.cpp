// The file library without an engine: text and byte channels, the wildcard
// matcher, INI lookup and rewriting, command words and starting programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/channels.hpp"
#include "base/dir_search.hpp"
#include "formats/ini.hpp"
#include "base/spawn.hpp"

using namespace veldar;
namespace fs = std::filesystem;

namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("veldar-files-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  std::string get(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

// Reads every line of `bytes` through a text channel.
std::vector<std::string> read_lines(const std::string& bytes) {
  int fd = memfd_create("lines", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  lseek(fd, 0, SEEK_SET);
  TextChannel ch;
  ch.attach_read(FileHandle(fd));
  std::vector<std::string> lines;
  Str line;
  int r;
  for (;;) {
    int end_result;
    bool end = ch.at_end(end_result);
    EXPECT_EQ(end_result, 0);
    r = ch.read_line(line);
    EXPECT_EQ(end, r == dos::kReadPastEnd) << "at line " << lines.size();
    if (r != 0) break;
    lines.push_back(line.str());
  }
  EXPECT_EQ(r, dos::kReadPastEnd);
  EXPECT_TRUE(line.empty());
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextChannelRead, LineEndsCutsAndOddBytes) {
  const std::string nul("a\0b", 3);
  struct Case {
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},  // no line break at the end
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r\rc", {"a", "b", "", "c"}},  // a lone CR ends a line as well
      {"\n\n", {"", ""}},
      {nul + "\n\xff\x1a", {nul, "\xff\x1a"}},
      {std::string(300, 'x') + "\nz", {std::string(255, 'x'), "z"}},
      // A CR LF split by the end of the read buffer is one line end.
      {std::string(65535, 'x') + "\r\ny", {std::string(255, 'x'), "y"}},
      {std::string(65535, 'x') + "\r", {std::string(255, 'x')}},
      // A line longer than the buffer is still one line.
      {std::string(200000, 'y') + "\nz\n", {std::string(255, 'y'), "z"}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_lines(c.bytes), c.lines) << c.bytes.substr(0, 20);
}

TEST_F(TempDir, TextChannelWritesThroughItsBufferAndReportsWrongUse) {
  TextChannel ch;
  Str line;
  int r;
  EXPECT_EQ(ch.write("x"), dos::kNotOpen);
  EXPECT_EQ(ch.read_line(line), dos::kNotOpen);
  EXPECT_TRUE(ch.at_end(r));
  EXPECT_EQ(r, dos::kNotOpen);
  EXPECT_EQ(ch.close(), dos::kNotOpen);
  EXPECT_EQ(ch.open_read(path("missing")), dos::kFileNotFound);
  EXPECT_EQ(ch.open_read(path("nodir/x")), dos::kFileNotFound);
  EXPECT_EQ(ch.open_write(path(""), false), dos::kAccessDenied);  // the folder itself

  ASSERT_EQ(ch.open_write(path("t.txt"), false), 0);
  EXPECT_EQ(ch.read_line(line), dos::kNotOpenForReading);
  std::string big(100000, 'b');
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ch.write("line"), 0);
  EXPECT_EQ(ch.newline(), 0);
  EXPECT_EQ(get("t.txt").size(), 0u);  // still in the buffer
  EXPECT_EQ(ch.write(big), 0);
  EXPECT_EQ(get("t.txt").size(), 104001u);  // in order: the buffer, then the big piece
  EXPECT_EQ(ch.close(), 0);
  EXPECT_EQ(get("t.txt").size(), 104001u);

  ASSERT_EQ(ch.open_write(path("t.txt"), true), 0);
  EXPECT_EQ(ch.write("end"), 0);
  ASSERT_EQ(ch.open_read(path("t.txt")), 0);  // opening anew writes out first
  EXPECT_EQ(ch.write("x"), dos::kNotOpenForWriting);
  EXPECT_EQ(get("t.txt").substr(104001), "end");
  ASSERT_EQ(ch.open_write(path("t.txt"), false), 0);
  EXPECT_EQ(ch.close(), 0);
  EXPECT_EQ(get("t.txt"), "");
}

TEST_F(TempDir, ByteChannelReadsAndWritesAtItsPosition) {
  ByteChannel b;
  uint8_t v;
  int64_t size;
  EXPECT_EQ(b.put(1), dos::kNotOpen);
  EXPECT_EQ(b.get(v), dos::kNotOpen);
  EXPECT_EQ(b.size(size), dos::kNotOpen);
  EXPECT_EQ(b.open(path("n.bin"), 2), dos::kFileNotFound);
  ASSERT_EQ(b.create(path("n.bin")), 0);
  EXPECT_EQ(b.put('A'), 0);
  EXPECT_EQ(b.put('B'), 0);
  EXPECT_EQ(b.position(), 2);
  EXPECT_EQ(b.get(v), dos::kReadPastEnd);
  EXPECT_EQ(b.position(), 2);
  EXPECT_EQ(b.seek(1), 0);
  EXPECT_EQ(b.get(v), 0);
  EXPECT_EQ(v, 'B');
  EXPECT_NE(b.seek(-1), 0);
  EXPECT_EQ(b.seek(5), 0);
  EXPECT_EQ(b.put('C'), 0);  // past the end: the gap reads as zero bytes
  EXPECT_EQ(b.size(size), 0);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(b.close(), 0);
  EXPECT_EQ(get("n.bin"), std::string("AB\0\0\0C", 6));

  // A second channel on the same file sees what the first one wrote.
  ByteChannel other;
  ASSERT_EQ(b.open(path("n.bin"), 2), 0);
  ASSERT_EQ(other.open(path("n.bin"), 0), 0);
  EXPECT_EQ(other.get(v), 0);
  EXPECT_EQ(b.put('Z'), 0);
  EXPECT_EQ(other.seek(0), 0);
  EXPECT_EQ(other.get(v), 0);
  EXPECT_EQ(v, 'Z');
  EXPECT_NE(other.put('Y'), 0);  // opened for reading only
  ASSERT_EQ(b.create(path("n.bin")), 0);
  EXPECT_EQ(b.size(size), 0);
  EXPECT_EQ(size, 6);  // creating keeps an existing file's content
  EXPECT_NE(b.open(path(""), 2), 0);  // a folder
}

TEST_F(TempDir, ByteChannelWorksInFilesOverTwoGigabytes) {
  {
    FileHandle f = FileHandle::open(path("big"), O_RDWR | O_CREAT);
    ASSERT_TRUE(f.valid());
    if (!f.truncate(int64_t{3} << 30)) GTEST_SKIP() << "no sparse files here";
  }
  ByteChannel b;
  ASSERT_EQ(b.open(path("big"), 2), 0);
  int64_t size;
  EXPECT_EQ(b.size(size), 0);
  EXPECT_EQ(size, int64_t{3} << 30);
  EXPECT_EQ(b.seek(INT32_MAX), 0);
  EXPECT_EQ(b.put(7), 0);
  EXPECT_EQ(b.seek(INT32_MAX), 0);
  uint8_t v;
  EXPECT_EQ(b.get(v), 0);
  EXPECT_EQ(v, 7);
  EXPECT_EQ(b.position(), int64_t{INT32_MAX} + 1);
}

TEST(Wildcards, MatchCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "", true},          {"*", ".", true},         {"*.txt", "a.txt", true},  {"*.txt", "a.TXT", false},
      {"?.*", "a.b", true},     {"?.*", "ab.c", false},   {"a*b*c", "aXbYbZc", true}, {"a*b", "ab", true},
      {"a*b", "abc", false},    {"*a", "*ba", true},      {"**", "x", true},         {"?", "", false},
      {"x", "x", true},         {"x", "X", false},        {"*.*", "noext", false},   {"*a*a*a*b", "aaaaaaaaaa", false},
  };
  for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST_F(TempDir, DirectorySearchNamesEntriesAsAListing) {
  fs::create_directories(dir_ / "sub");
  put("a.txt", "x");
  put(".p", "x");
  DirSearch s;
  std::string item;
  std::vector<std::string> all;
  for (int r = s.first(path("*"), item); r == 0; r = s.next(item)) all.push_back(item);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (Lines{".p", "[..]", "[.]", "[sub]", "a.txt"}));
  EXPECT_EQ(s.next(item), search_result::kNoMoreEntries);
  EXPECT_EQ(s.first(path("*.none"), item), search_result::kNoMoreEntries);
  EXPECT_EQ(s.first(path("none/*"), item), search_result::kPathNotFound);
  EXPECT_EQ(s.first(path("none"), item), search_result::kPathNotFound);
  EXPECT_EQ(s.first(path("sub"), item), 0);
  EXPECT_EQ(item, "[sub]");

  EXPECT_EQ(file_attributes(path("sub")), 16);
  EXPECT_EQ(file_attributes(path("a.txt")), 32);
  EXPECT_EQ(file_attributes(path("none")), -1);
  fs::permissions(dir_ / "a.txt", fs::perms::owner_read);
  if (access(path("a.txt").c_str(), W_OK) != 0) {
    EXPECT_EQ(file_attributes(path("a.txt")), 33);
  }
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  EXPECT_EQ(file_attributes(".p"), 34);
  EXPECT_EQ(file_attributes("./a.txt") & 2, 2);  // the name as given begins with "."
  EXPECT_EQ(file_attributes("."), 16);
  ASSERT_EQ(chdir("/"), 0);
}

TEST(IniFiles, LookupFollowsTheSectionRules) {
  const std::string text =
      "; comment\n[A] \r\n x = 1 \nx=2\n  [B]\ny=3\n[C]\nlong=" + std::string(300, 'v') + "\nk\nk=\n";
  struct Case {
    const char* section;
    const char* key;
    bool found;
    std::string value;
  } cases[] = {
      {"A", "x", true, "1"},           // first key line wins, key and value trimmed
      {"a", "x", false, ""},           // names are case-sensitive
      {"A", "y", true, "3"},           // "  [B]" does not begin with "[": still section A
      {"B", "y", true, "3"},           // ... but is a header of B
      {"C", "long", true, std::string(250, 'v')},  // the line is cut at 255 characters
      {"C", "k", true, ""},
      {"D", "k", false, ""},
      {"A", "[B]", false, ""},
  };
  for (const Case& c : cases) {
    Str v;
    EXPECT_EQ(ini_lookup(text, c.section, c.key, v), c.found) << c.section << "/" << c.key;
    EXPECT_EQ(v.str(), c.value) << c.section << "/" << c.key;
  }
}

TEST(IniFiles, SetChangesOnlyWhatItMust) {
  struct Case {
    std::string before, section, key, value, after;
  } cases[] = {
      {"", "A", "x", "1", "[A]\nx=1\n"},
      {"[A]\nx=1\n", "A", "y", "2", "[A]\nx=1\ny=2\n"},
      {"[A]\nx=1\n", "A", "x", "5", "[A]\nx=5\n"},
      {"[A]\nx=1\n[B]\ny=2\n", "A", "y", "2", "[A]\nx=1\ny=2\n[B]\ny=2\n"},
      {"[A]\nx=1\n[B]\ny=2\n", "C", "z", "9", "[A]\nx=1\n[B]\ny=2\n[C]\nz=9\n"},
      // every key line of the name in the body is replaced; the line end stays
      {"[A]\r\n x =1\r\nx=2\r\n[B]\r\nx=3", "A", "x", "0", "[A]\r\nx=0\r\nx=0\r\n[B]\r\nx=3"},
      // a new line ends as the file's first line does; a missing last line end is added
      {"; c\r\n[A]\r\nq=1", "A", "x", "1", "; c\r\n[A]\r\nq=1\r\nx=1\r\n"},
      {"[A]", "B", "x", "1", "[A]\n[B]\nx=1\n"},
      // comments, blank lines and long lines survive whole
      {"[A]\n\n# c\n" + std::string(400, 'L') + "\n[B]\n", "A", "k", "v",
       "[A]\n\n# c\n" + std::string(400, 'L') + "\nk=v\n[B]\n"},
      {"[A] \n  [B]\nx=1\n", "A", "x", "2", "[A] \n  [B]\nx=2\n"},
      {std::string("[A]\nk=\0\n", 8), "A", "k", "v", "[A]\nk=v\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini_set(c.before, c.section, c.key, c.value), c.after) << c.before << " " << c.key;
}

TEST(Processes, WordsAndStarting) {
  EXPECT_EQ(command_words("  /bin/ls   -l\b\"a b\"\n|x\tq "), (Lines{"/bin/ls", "-l", "\"a", "b\"", "|x\tq"}));
  EXPECT_EQ(command_words("   "), Lines{});
  EXPECT_EQ(start_and_wait({"/bin/true"}), StartResult::Ran);
  EXPECT_EQ(start_and_wait({"/bin/sh", "-c", "exit 3"}), StartResult::Ran);
  EXPECT_EQ(start_and_wait({"/nonexistent/program"}), StartResult::CannotStart);
  EXPECT_EQ(start_and_wait({"true"}), StartResult::CannotStart);  // no search path
  EXPECT_EQ(start_and_wait({}), StartResult::CannotStart);
}

}  // namespace

// --- WRITEINI against a run that is killed at any moment ---

#include <signal.h>
#include <sys/wait.h>

#include <random>

#include "terminal/backends.hpp"
#include "engine/engine.hpp"
#include "programs/language.hpp"

namespace {

TEST_F(TempDir, KilledWriteIniLeavesTheOldOrTheNewFileWhole) {
  std::string filler;
  for (int i = 0; i < 3000; ++i) filler += "; Zeile " + std::to_string(i) + " bleibt, wie sie ist\n";
  const std::string head = "[Zaehler]\n", tail = "[Fest]\na=unveraendert\n" + filler;
  put("k.ini", head + "wert=0\n" + tail);
  put("$.BAK", "meins\n");
  auto whole = [&](const std::string& text, long& n) {
    if (text.compare(0, head.size(), head) != 0 || text.compare(head.size(), 5, "wert=") != 0) return false;
    std::size_t nl = text.find('\n', head.size());
    if (nl == std::string::npos || text.substr(nl + 1) != tail) return false;
    n = std::stol(text.substr(head.size() + 5, nl - head.size() - 5));
    return true;
  };

  std::mt19937 rng(12345);
  long last = 0;
  for (int round = 0; round < 25; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child never returns into the test framework.
      try {
        if (chdir(dir_.c_str()) != 0) _exit(1);
        MemoryBackend out;
        KeyQueue keys;
        Console con(out, keys);
        Engine e(con, language());
        e.load_text(
            "DECLARE I&\nLET I& = @VAL(@READINI$(\"k.ini\", \"Zaehler\", \"wert\"))\nWHILE 1\nLET I& = @ADD(I&, 1)\n"
            "WRITEINI \"k.ini\", \"Zaehler\", \"wert\" = I&\nWEND\n");
        e.run();
        fprintf(stderr, "%s\n", con.row_text(12).c_str());
      } catch (...) {
      }
      _exit(2);
    }
    // Wait until the run has written (the file is checked meanwhile too),
    // then kill it a moment later, somewhere inside a write or between two.
    for (int waited = 0; waited < 10000; ++waited) {
      long now = -1;
      std::string seen = get("k.ini");
      ASSERT_TRUE(whole(seen, now)) << "while running: " << seen.substr(0, 60);
      if (now > last) break;
      usleep(1000);
    }
    usleep(std::uniform_int_distribution<int>(0, 8000)(rng));
    kill(pid, SIGKILL);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    long n = -1;
    std::string text = get("k.ini");
    ASSERT_TRUE(whole(text, n)) << "round " << round << ": " << text.substr(0, 60);
    EXPECT_GT(n, last) << "round " << round << " never got to write";
    last = n;
  }
  EXPECT_EQ(get("$.BAK"), "meins\n");
  for (auto& entry : fs::directory_iterator(dir_)) {
    std::string name = entry.path().filename().string();
    if (name == "k.ini" || name == "$.BAK") continue;
    // Only the temporary files of runs killed while writing stay behind.
    EXPECT_EQ(name.rfind(".k.ini.", 0), 0u) << name;
  }
}

}  // namespace
