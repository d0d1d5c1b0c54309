#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/loader.hpp"

using namespace veldar;
namespace fs = std::filesystem;

namespace {

// Runs each test in a folder of its own, for the include files.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / (std::string("veldar-loader-") + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }
  fs::path old_, dir_;
};

TEST_F(Loader, LinesAndContinuations) {
  SourceProgram p = load_source("  PRINT 1,\\\n  2  \n\nX\r\n", 100);
  ASSERT_EQ(p.error, 0);
  ASSERT_EQ(p.lines.size(), 5u);  // lines 1..4
  EXPECT_EQ(p.lines[1], "");
  EXPECT_EQ(p.lines[2], "PRINT 1,2");
  EXPECT_EQ(p.lines[3], "");
  EXPECT_EQ(p.lines[4], "X");
  EXPECT_EQ(load_source("", 100).lines.size(), 1u);  // no lines at all
}

TEST_F(Loader, LineLength) {
  std::string l254(254, 'x'), l255(255, 'x');
  EXPECT_EQ(load_source(l254 + "\n", 100).error, 0);
  EXPECT_EQ(load_source(l255 + "\n", 100).error, 902);
  EXPECT_EQ(load_source(std::string(200, 'a') + "\\\n" + std::string(60, 'b') + "\n", 100).error, 902);
  // Blanks beyond the 255th character are lost before the line is trimmed.
  EXPECT_EQ(load_source(l254 + std::string(10, ' ') + "\n", 100).error, 0);
}

TEST_F(Loader, LineLimit) {
  std::string many;
  for (int i = 0; i < 32767; ++i) many += "REM\n";
  EXPECT_EQ(load_source(many, 32767).error, 0);
  EXPECT_EQ(load_source(many + "REM\n", 32767).error, 901);
  EXPECT_EQ(load_source("A\nB\nC\n", 2).error, 901);
}

TEST_F(Loader, Includes) {
  std::string inc;
  for (int i = 1; i <= 10; ++i) inc += std::string("I") + std::to_string(i) + "\n";
  write("inc.txt", inc);
  SourceProgram p = load_source("M1\nM2\nM3\nM4\n$I inc.txt \nM6\n", 100);
  ASSERT_EQ(p.error, 0);
  ASSERT_EQ(p.lines.size(), 17u);
  EXPECT_EQ(p.lines[5], "");
  EXPECT_EQ(p.lines[6], "I1");
  EXPECT_EQ(p.lines[15], "I10");
  EXPECT_EQ(p.lines[16], "M6");

  write("nested.txt", "A\n$I inc.txt\n");
  write("marks.txt", "$P+\n$p+\n");
  EXPECT_EQ(load_source("$I missing.txt\n", 100).error, 903);
  EXPECT_EQ(load_source("$I nested.txt\n", 100).error, 904);
  SourceProgram m = load_source("$P+\n$p+\n$i inc.txt\n$I marks.txt\n", 100);
  EXPECT_TRUE(m.masked);
  EXPECT_EQ(m.lines[1], "");
  EXPECT_EQ(m.lines[2], "$p+");
  EXPECT_EQ(m.lines[3], "$i inc.txt");
  EXPECT_EQ(m.lines[5], "$P+");  // not recognised in an include file
}

TEST_F(Loader, Encodings) {
  // UTF-8 sources become Latin-1; other bytes stay as they are.
  EXPECT_EQ(load_source("PRINT \"\xC3\xA4\xE2\x82\xAC\"\n", 10).lines[1], "PRINT \"\xE4?\"");
  EXPECT_EQ(load_source("PRINT \"\xE4\"\n", 10).lines[1], "PRINT \"\xE4\"");
  // The length limit counts characters after the conversion.
  std::string umlauts;
  for (int i = 0; i < 200; ++i) umlauts += "\xC3\xB6";
  EXPECT_EQ(load_source(umlauts + "\n", 10).error, 0);
}

// Extensions are looked for in the last part of a path only, so that
// folders with a "." and names like "./demo" work as they do without them.
TEST(FileNames, Rules) {
  struct Row {
    const char* arg;
    const char* with_ext;  // with the default extension ".VLS"
    const char* derived;   // with the extension "vlc"
  } rows[] = {
      {"demo", "demo.VLS", "demo.vlc"},
      {"demo.txt", "demo.txt", "demo.vlc"},
      {"my.prog.vls", "my.prog.vls", "my.vlc"},
      {"./demo", "./demo.VLS", "./demo.vlc"},
      {"./prog.vls", "./prog.vls", "./prog.vlc"},
      {"../p/einmaleins.vls", "../p/einmaleins.vls", "../p/einmaleins.vlc"},
      {"/dev/./zero", "/dev/./zero.VLS", "/dev/./zero.vlc"},
      {"v1.2/prog", "v1.2/prog.VLS", "v1.2/prog.vlc"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(with_default_extension(r.arg, ".VLS"), r.with_ext) << r.arg;
    EXPECT_EQ(derived_name(r.with_ext, "vlc"), r.derived) << r.arg;
  }
}

TEST_F(Loader, ExtensionInEitherCase) {
  write("klein.vls", "");
  write("GROSS.VLS", "");
  write("teil.inc", "PRINT 1\n");
  EXPECT_EQ(program_file_name("klein", ".VLS"), "klein.vls");
  EXPECT_EQ(program_file_name("GROSS", ".vls"), "GROSS.VLS");
  EXPECT_EQ(program_file_name("fehlt", ".VLS"), "fehlt.VLS");
  EXPECT_EQ(program_file_name("klein.VLS", ".VLS"), "klein.VLS");  // written out: taken as it is
  SourceProgram p = load_source("$I teil.INC\n", 10);
  EXPECT_EQ(p.error, 0);
  EXPECT_EQ(p.lines[2], "PRINT 1");
}

TEST_F(Loader, ByteOrderMarkAndOrigins) {
  write("inc.txt", "\xEF\xBB\xBFI1\nI2\n");
  LoadOptions o;
  o.main_name = "main.vls";
  SourceProgram p = load_source("\xEF\xBB\xBFPRINT \"\xC3\xA4\"\nM2\\\nM3\n$I inc.txt\nM5\n", 100, o);
  ASSERT_EQ(p.error, 0);
  EXPECT_EQ(p.lines[1], "PRINT \"\xE4\"");
  EXPECT_EQ(p.lines[5], "I1");
  EXPECT_EQ(p.where(1), "main.vls:1");
  EXPECT_EQ(p.where(3), "main.vls:3");
  EXPECT_EQ(p.where(5), "inc.txt:1");
  EXPECT_EQ(p.where(6), "inc.txt:2");
  EXPECT_EQ(p.where(7), "main.vls:5");
  EXPECT_EQ(p.where(0), "");

  SourceProgram e = load_source("A\n$I missing.txt\n", 100, o);
  EXPECT_EQ(e.error, 903);
  EXPECT_EQ(e.where(e.error_line), "main.vls:2");
}

// A file longer than any program can be ends in a load error without being
// read whole; an interrupt ends opening and reading.
TEST_F(Loader, EndlessAndInterruptedFiles) {
  std::string text;
  EXPECT_EQ(read_source_file("/dev/zero", text, 5000), ReadStatus::Cut);
  EXPECT_EQ(text.size(), 5000u);
  EXPECT_GE(source_size_limit(32767), 32768u * 510u);  // 255 two-byte characters a line

  SourceProgram z = load_source("A\n$I /dev/zero\n", 100);
  EXPECT_EQ(z.error, 902);
  EXPECT_EQ(z.error_line, 3);
  LoadOptions cut;
  cut.main_text_cut = true;
  EXPECT_EQ(load_source("A\nB", 100, cut).error, 902);
  std::string lines(100 * 2 + 10, '\n');  // more lines than the limit
  EXPECT_EQ(load_source(lines, 100, cut).error, 901);

  volatile std::sig_atomic_t flag = 1;
  LoadOptions stop;
  stop.interrupt = &flag;
  write("inc.txt", "I\n");
  EXPECT_EQ(load_source("A\n$I inc.txt\n", 100, stop).error, kLoadInterrupted);
  EXPECT_EQ(read_source_file("inc.txt", text, 100, &flag), ReadStatus::Interrupted);
}

TEST(Arguments, ConvertedLikeSources) {
  EXPECT_EQ(argument_text("Gr\xC3\xBC\xC3\x9F" "e"), "Gr\xFC\xDF" "e");
  EXPECT_EQ(argument_text("Gr\xFC\xDF" "e"), "Gr\xFC\xDF" "e");  // Latin-1 stays
  EXPECT_EQ(argument_text("plain"), "plain");
}

}  // namespace
