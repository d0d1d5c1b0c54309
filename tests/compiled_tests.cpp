// The compiler, the runtime and the linker as a user runs them: names,
// screen texts, message boxes, exit codes, and linked executables (which
// must run whatever the linker wrote into bytes 112 to 115).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.hpp"

namespace fs = std::filesystem;

namespace {

using veldar_test::RunResult;
using veldar_test::slurp;

// Runs argv in `dir` with an empty standard input.
RunResult run(const std::vector<std::string>& argv, const fs::path& dir) { return veldar_test::run(argv, dir, ""); }

uint32_t field_at(const std::string& s, std::size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 | static_cast<uint8_t>(s[at + 2]) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

const fs::path kBin(BINARY_DIR);
const std::string kRuntimeBox = "VELDAR CONSOLE f\xC3\xBCr Linux\n";

// A program that uses procedures, user functions, CASE prefixes and labels.
const char* const kProgram =
    "$P+\n"
    "DEF @TWICE(1) @MUL(@%(1),2)\n"
    "PROC SHOW\n"
    "PARAMETERS N%\n"
    "PRINT \"N=\";N%;\" \";@TWICE(N%)\n"
    "ENDPROC\n"
    "DECLARE I%\n"
    "DECIMALS 0\n"
    "again:\n"
    "INC I%\n"
    "SHOW I%\n"
    "CASE @LT(I%,3): GOTO \"again\"\n"
    "PRINT %PARCOUNT\n";

class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("veldar-compiled-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  RunResult tool(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), (kBin / name).string());
    return run(args, dir_);
  }
  // The linker takes the runtime from the current folder.
  void provide_runtime() { fs::create_symlink(kBin / "vldrrun", dir_ / "vldrrun"); }
  fs::path dir_;
};

TEST(RuntimeImage, OffsetFieldReadsZero) {
  std::string rt = slurp(kBin / "vldrrun");
  ASSERT_GT(rt.size(), 116u);
  EXPECT_EQ(field_at(rt, 112), 0u);
}

TEST_F(Programs, CompilerTextsAndNames) {
  write("demo.VLS", "PRINT \"demo\"\nPRINT 2\n");
  RunResult r = tool("vldrcomp", {"demo"});
  EXPECT_EQ(r.out,
            "Programm:\ndemo.VLS\nCompiliere Zeile    2\n\n\nKTW-VELDAR COMPILER 4.0\n-----------------------\n"
            "VELDAR Entwicklerteam\n(c) 2026 VELDAR Projekt\n\nProgramm erfolgreich compiliert!\n"
            "Compiliertes Programm: demo.vlc\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(tool("vldrrun", {"demo"}).out, "demo\n2\n");

  write("my.prog.vls", "");
  EXPECT_EQ(tool("vldrcomp", {"my.prog.vls"}).code, 0);
  EXPECT_EQ(slurp(dir_ / "my.vlc").size(), 32u);

  r = tool("vldrcomp", {});
  EXPECT_EQ(r.err, "Aufruf mit: VLDRCOMP <Dateiname>\n");
  EXPECT_EQ(r.code, 2);
  // A source that cannot be read: which file, and why.
  fs::create_directory(dir_ / "ordner.vls");
  r = tool("vldrcomp", {"fehlt"});
  EXPECT_EQ(r.err, "Datei kann nicht gelesen werden: fehlt.VLS\nvldrcomp: fehlt.VLS: Datei nicht gefunden\n");
  EXPECT_EQ(r.code, 2);
  r = tool("vldrcomp", {"ordner.vls"});
  EXPECT_EQ(r.err, "Datei kann nicht gelesen werden: ordner.vls\nvldrcomp: ordner.vls: ist ein Verzeichnis\n");
  EXPECT_EQ(r.code, 2);
}

TEST_F(Programs, CompilerLoadAndCompileErrors) {
  std::string lines;
  for (int i = 0; i < 9999; ++i) lines += "REM\n";
  write("voll.vls", lines);
  write("lang.vls", lines + "REM\n");
  write("breit.vls", "PRINT 1\n" + std::string(255, 'x') + "\n");
  write("inc.vls", "$I fehlt.inc\n");
  write("nest.vls", "$I a.inc\n");
  write("a.inc", "$I b.inc\n");
  write("show.vls", "PRINT 1\nREM\nSHOW\nPROC SHOW\nENDPROC\n");
  write("str.vls", "PRINT \"abc\n");
  write("p.vls", "$I p.inc\n");
  write("p.inc", "$P+\n");
  write("first.vls", "PRNT 1\n");
  write("deep.vls", "REM\n$I deep.inc\nREM\nPRINT @FOO(1)\n");
  write("deep.inc", "PRINT 1\nPRINT %NIX\n");
  // Besides the specified line, each error names its file and line in the
  // form that editors follow (a missing include also by its name).
  struct Case {
    const char* file;
    const char* progress;
    const char* err;
    const char* where;
    int code;
    const char* more = "";
  } cases[] = {
      {"voll.vls", "Compiliere Zeile 9999\n", "", "", 0},
      {"lang.vls", "Compiliere Zeile\n", "Nur 9999 Zeilen sind erlaubt!\n", "lang.vls:10000: ", 1},
      {"breit.vls", "Compiliere Zeile\n", "Zeile zu lang (max. 254 Zeichen)!\n", "breit.vls:2: ", 1},
      {"inc.vls", "Compiliere Zeile\n", "INCLUDE-Datei nicht gefunden!\n", "inc.vls:1: ", 1,
       " (fehlt.inc: Datei nicht gefunden)"},
      {"nest.vls", "Compiliere Zeile\n", "INCLUDE-Verschachtelung verboten!\n", "a.inc:1: ", 1},
      {"show.vls", "Compiliere Zeile    2\n", "Prozedur steht unter ihrem Aufruf: SHOW\n", "show.vls:3: ", 2},
      {"str.vls", "Compiliere Zeile\n", "String-Ende fehlt!\n", "str.vls:1: ", 2},
      {"p.vls", "Compiliere Zeile    1\n", "Befehl unbekannt: $P+\n", "p.inc:1: ", 2},
      {"first.vls", "Compiliere Zeile\n", "Befehl unbekannt: PRNT\n", "first.vls:1: ", 2},
      {"deep.vls", "Compiliere Zeile    3\n", "Systemvariable unbekannt: %NIX\n", "deep.inc:2: ", 2},
  };
  for (const Case& c : cases) {
    RunResult r = tool("vldrcomp", {c.file});
    std::string head = std::string("Programm:\n") + c.file + "\n" + c.progress;
    EXPECT_EQ(r.out.substr(0, head.size()), head) << c.file;
    std::string located = *c.where ? c.where + std::string(c.err) : "";
    if (*c.more) located.insert(located.size() - 1, c.more);
    EXPECT_EQ(r.err, c.err + located) << c.file;
    EXPECT_EQ(r.code, c.code) << c.file;
    // A failed compilation leaves no program behind.
    std::string vlc = std::string(c.file).substr(0, std::string(c.file).find('.')) + ".vlc";
    EXPECT_EQ(fs::exists(dir_ / vlc), c.code == 0) << c.file;
  }
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST_F(Programs, MaskedAndPlainRunAlike) {
  write("masked.vls", kProgram);
  write("plain.vls", std::string(kProgram).replace(0, 3, "REM"));
  ASSERT_EQ(tool("vldrcomp", {"masked.vls"}).code, 0);
  ASSERT_EQ(tool("vldrcomp", {"plain.vls"}).code, 0);
  std::string m = slurp(dir_ / "masked.vlc"), p = slurp(dir_ / "plain.vlc");
  ASSERT_EQ(m.size(), p.size());
  EXPECT_EQ(m.substr(0, 19), p.substr(0, 19));
  EXPECT_EQ(m.substr(30, 2), std::string(" ") + '\0');
  EXPECT_NE(m.substr(32), p.substr(32));  // fails only for the mask byte 0 (1 in 65536)
  RunResult a = tool("vldrrun", {"masked"}), b = tool("vldrrun", {"plain.vlc"});
  EXPECT_EQ(a.out, "N=1 2\nN=2 4\nN=3 6\n1\n");
  EXPECT_EQ(a.out, b.out);
  EXPECT_EQ(a.code, 0);
}

TEST_F(Programs, RuntimeStartAndLoadErrors) {
  const std::string header = std::string(" KTW-VELDAR3 DATEI\x1A") + std::string(12, ' ') + '\0';
  std::string many = header;
  for (int i = 0; i < 32768; ++i) many += std::string("\x01\x27", 2);
  write("leer.vlc", header);
  write("quelle.vlc", "PRINT 1\n");
  write("kurz.vlc", header + "\x03\xA2" "1");
  write("breit.vlc", header + "\x01\x27\xFF" + std::string(255, '1'));
  write("viele.vlc", many);
  fs::create_directory(dir_ / "ordner.vlc");
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int code;
  } cases[] = {
      {{}, "HINWEIS:\n" + kRuntimeBox + "Gewidmet allen VELDAR-Freunden\nAufruf mit: VLDRRUN <Dateiname>\n", 2},
      {{"fehlt"}, "FEHLER:\n" + kRuntimeBox + "Datei nicht gefunden: \nvldrrun: fehlt.vlc: Datei nicht gefunden\n", 2},
      {{"LEER.vlc"}, "FEHLER:\n" + kRuntimeBox + "Datei nicht gefunden: \nvldrrun: LEER.vlc: Datei nicht gefunden\n", 2},
      {{"ordner.vlc"}, "FEHLER:\n" + kRuntimeBox + "Datei nicht gefunden: \nvldrrun: ordner.vlc: ist ein Verzeichnis\n", 2},
      {{"leer"}, "", 0},
      // After the box, the file and the record (its line) as "FILE:LINE: message".
      {{"quelle.vlc"}, "FEHLER:\n" + kRuntimeBox + "Keine VELDLINUX Datei!\nquelle.vlc: Keine VELDLINUX Datei!\n", 1},
      {{"kurz.vlc"}, "FEHLER:\n" + kRuntimeBox + "Programmdatei fehlerhaft!\nkurz.vlc:1: Programmdatei fehlerhaft!\n", 1},
      {{"breit.vlc"},
       "FEHLER:\n" + kRuntimeBox + "Zeile zu lang (max. 254 Zeichen)!\nbreit.vlc:2: Zeile zu lang (max. 254 Zeichen)!\n", 1},
      {{"viele.vlc"},
       "FEHLER:\n" + kRuntimeBox + "Nur 9999 Zeilen sind erlaubt!\nviele.vlc:32768: Nur 9999 Zeilen sind erlaubt!\n", 1},
  };
  for (const Case& c : cases) {
    RunResult r = tool("vldrrun", c.args);
    std::string name = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.err, c.err) << name;
    EXPECT_EQ(r.code, c.code) << name;
  }
}

TEST_F(Programs, LinkedExecutableRunsItsProgram) {
  provide_runtime();
  write("prog.vls", kProgram);
  ASSERT_EQ(tool("vldrcomp", {"prog.vls"}).code, 0);
  RunResult link = tool("vldrlink", {"prog.vlc"});
  const std::string rt = slurp(kBin / "vldrrun"), vlc = slurp(dir_ / "prog.vlc");
  EXPECT_EQ(link.out, "LINKER - VELDAR KONSOLE\n-----------------------\nErzeugung des Programmes: prog.exe\n" +
                          std::to_string(rt.size()) + " Bytes RUNTIME werden kopiert.\n" +
                          std::to_string(vlc.size()) + " Bytes PROGRAMM werden dazugelinkt.\n\n"
                          "EXE-Programm erfolgreich erzeugt!\n");
  EXPECT_EQ(link.err, "");
  ASSERT_EQ(link.code, 0);

  // The runtime image, the gap byte, the program; the offset in 112..115.
  const std::string exe = slurp(dir_ / "prog.exe");
  ASSERT_EQ(exe.size(), rt.size() + 1 + vlc.size());
  EXPECT_EQ(field_at(exe, 112), rt.size() + 1);
  EXPECT_EQ(exe.substr(0, 112), rt.substr(0, 112));
  EXPECT_EQ(exe.substr(116, rt.size() - 116), rt.substr(116));
  EXPECT_EQ(exe[rt.size()], '\0');
  EXPECT_EQ(exe.substr(rt.size() + 1), vlc);
  struct stat st;
  ASSERT_EQ(stat((dir_ / "prog.exe").c_str(), &st), 0);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask);

  // It runs its program whatever its arguments, and prints what the
  // interpreter prints with the same arguments.
  const std::string exe_path = (dir_ / "prog.exe").string();
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{}, {"-v"}, {"0"}, {"data.txt", "2"}}) {
    std::vector<std::string> interp = {(kBin / "veldlx").string(), "prog.vls"}, exe = {exe_path};
    interp.insert(interp.end(), args.begin(), args.end());
    exe.insert(exe.end(), args.begin(), args.end());
    RunResult want = run(interp, dir_), got = run(exe, dir_);
    EXPECT_EQ(got.out, want.out) << args.size();
    EXPECT_EQ(got.err, "") << args.size();
    EXPECT_EQ(got.code, 0) << args.size();
  }
  // Its arguments are numbered as the interpreter numbers them, with the
  // name it was started by in the program's place.
  write("par.vls", "PRINT %PARCOUNT\nPRINT @PAR$(1)\nPRINT @PAR$(2)\nPRINT @PAR$(3)\nPRINT @PAR$(4)\n");
  ASSERT_EQ(tool("vldrcomp", {"par.vls"}).code, 0);
  ASSERT_EQ(tool("vldrlink", {"par.vlc"}).code, 0);
  RunResult interp = run({(kBin / "veldlx").string(), "par.vls", "eins", "zwei"}, dir_);
  RunResult par = run({"./par.exe", "eins", "zwei"}, dir_);
  EXPECT_EQ(interp.out, "3\npar.vls\neins\nzwei\n");
  EXPECT_EQ(par.out, "3\n./par.exe\neins\nzwei\n");
  EXPECT_EQ(par.err, "FEHLER!\nKommandozeilenparameter fehlt!\n     5 !\n");
  EXPECT_EQ(par.code, 2);

  // Its messages name it, not the runtime: a program whose end is lost.
  std::string cut = exe.substr(0, exe.size() - 2);
  write("kaputt.exe", cut);
  fs::permissions(dir_ / "kaputt.exe", fs::perms::owner_all);
  RunResult broken = run({"./kaputt.exe", "eins"}, dir_);
  const int records = static_cast<int>(std::count(kProgram, kProgram + std::strlen(kProgram), '\n'));
  EXPECT_EQ(broken.err, "FEHLER:\n" + kRuntimeBox + "Programmdatei fehlerhaft!\n./kaputt.exe:" +
                            std::to_string(records) + ": Programmdatei fehlerhaft!\n");
  EXPECT_EQ(broken.code, 1);
}

TEST_F(Programs, RuntimeRunsWhateverTheOffsetFieldHolds) {
  write("prog.vls", "PRINT \"ok\"\n");
  ASSERT_EQ(tool("vldrcomp", {"prog.vls"}).code, 0);
  std::string rt = slurp(kBin / "vldrrun");
  for (uint32_t v : {1u, 0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(rt.size() + 1)}) {
    std::string copy = rt;
    for (int k = 0; k < 4; ++k) copy[112 + static_cast<std::size_t>(k)] = static_cast<char>(v >> (8 * k));
    write("rt", copy);
    fs::permissions(dir_ / "rt", fs::perms::owner_all);
    const std::string path = (dir_ / "rt").string();
    // Any value but 0 makes it a linked executable, which looks for its
    // program at the offset whatever its arguments, and finds none.
    for (const auto& args : std::vector<std::vector<std::string>>{{path}, {path, "prog.vlc"}}) {
      RunResult r = run(args, dir_);
      EXPECT_EQ(r.err, "FEHLER:\n" + kRuntimeBox + "Keine VELDLINUX Datei!\n" + path + ": Keine VELDLINUX Datei!\n")
          << v;
      EXPECT_EQ(r.code, 1) << v;
    }
  }
}

TEST_F(Programs, LinkerNamesAndFailures) {
  write("prog.vlc", "");
  // A linker with no runtime beside it and none in the current folder.
  fs::create_directory(dir_ / "lone");
  fs::copy_file(kBin / "vldrlink", dir_ / "lone" / "vldrlink");
  RunResult r = run({(dir_ / "lone" / "vldrlink").string(), "prog.vlc"}, dir_);
  EXPECT_EQ(r.err, "FEHLER\nLINKER - VELDAR KONSOLE\nVLDRRUN nicht gefunden.\nvldrlink: vldrrun: Datei nicht gefunden\n");
  EXPECT_EQ(r.code, 2);
  EXPECT_FALSE(fs::exists(dir_ / "prog.exe"));

  // The runtime beside the linker, as an installation puts them.
  r = tool("vldrlink", {"prog.vlc"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(dir_ / "prog.exe").size(), slurp(kBin / "vldrrun").size());
  fs::remove(dir_ / "prog.exe");

  provide_runtime();
  r = tool("vldrlink", {});
  EXPECT_EQ(r.err, "HINWEIS\nLINKER - VELDAR KONSOLE\n Aufruf mit: \n VLDRLINK [<Dateiname>] \n");
  EXPECT_EQ(r.code, 2);
  // Without an extension: prog.VLC, or prog.vlc where only that exists,
  // as the compiler writes it; a file that cannot be read is named.
  r = tool("vldrlink", {"prog"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "prog.exe"));
  r = tool("vldrlink", {"setup"});
  EXPECT_EQ(r.err, "FEHLER\nLINKER - VELDAR KONSOLE\nDatei kann nicht gelesen werden.\nvldrlink: setup.VLC: Datei nicht gefunden\n");
  EXPECT_EQ(r.code, 2);

  // An empty program: the patched runtime alone, which finds no program.
  // The output's name comes from the last part of the path.
  r = tool("vldrlink", {"./prog.vlc"});
  EXPECT_EQ(r.code, 0);
  std::string rt = slurp(kBin / "vldrrun"), exe = slurp(dir_ / "prog.exe");
  EXPECT_EQ(exe.size(), rt.size());
  EXPECT_FALSE(fs::exists(dir_ / ".exe"));
  EXPECT_EQ(run({(dir_ / "prog.exe").string()}, dir_).code, 1);

  fs::create_directory(dir_ / "dir.exe");
  write("dir.vlc", "x");
  r = tool("vldrlink", {"dir.vlc"});
  EXPECT_EQ(r.err, "FEHLER\nLINKER - VELDAR KONSOLE\nProgramm kann nicht erzeugt werden.\n");
  EXPECT_EQ(r.code, 2);
  for (auto& e : fs::directory_iterator(dir_)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}


TEST_F(Programs, NamesWithFoldersAndExtensionCase) {
  fs::create_directory(dir_ / "p");
  write("p/eins.vls", "$I teil.INC\nPRINT \"eins\"\n");
  write("teil.inc", "PRINT \"teil\"\n");
  write("demo.vls", "PRINT \"demo\"\n");

  // The output lies beside the source; the name is cut at the first "." of
  // its last part, and the last line names it.
  RunResult r = tool("vldrcomp", {"p/eins.vls"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "p" / "eins.vlc"));
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "Compiliertes Programm: p/eins.vlc\n");
  EXPECT_EQ(tool("vldrcomp", {"./demo.vls"}).code, 0);
  EXPECT_TRUE(fs::exists(dir_ / "demo.vlc"));
  EXPECT_FALSE(fs::exists(dir_ / ".vlc"));

  // Without an extension the default one is added, in either letter case.
  fs::remove(dir_ / "p" / "eins.vlc");
  EXPECT_EQ(tool("vldrcomp", {"p/eins"}).code, 0);
  EXPECT_EQ(tool("veldlx", {"p/eins"}).out, "teil\neins\n");
  EXPECT_EQ(tool("vldrrun", {"p/eins"}).out, "teil\neins\n");
  fs::rename(dir_ / "p" / "eins.vlc", dir_ / "p" / "EINS.VLC");
  EXPECT_EQ(tool("vldrrun", {"p/EINS"}).out, "teil\neins\n");
  // A name with its extension is taken as written.
  EXPECT_EQ(tool("vldrrun", {"p/EINS.vlc"}).code, 2);
}

// --help, -h and --version answer on standard output, for every program,
// and the runtime takes them as its options only without an appended program.
TEST_F(Programs, HelpAndVersion) {
  for (const char* prog : {"veldlx", "vldrcomp", "vldrrun", "vldrlink"}) {
    RunResult v = tool(prog, {"--version"});
    EXPECT_EQ(v.out, std::string(prog) + " (VELDAR f\xC3\xBCr Linux) 1.0.0\n");
    EXPECT_EQ(v.err, "");
    EXPECT_EQ(v.code, 0);
    for (const char* opt : {"--help", "-h"}) {
      RunResult h = tool(prog, {opt});
      EXPECT_EQ(h.out.rfind(std::string("Aufruf: ") + prog + " PROGRAMM", 0), 0u) << prog << " " << opt;
      EXPECT_NE(h.out.find("--version"), std::string::npos) << prog;
      EXPECT_EQ(h.err, "");
      EXPECT_EQ(h.code, 0);
    }
  }
  provide_runtime();
  write("prog.vls", "PRINT @PAR$(2)\n");
  ASSERT_EQ(tool("vldrcomp", {"prog.vls"}).code, 0);
  ASSERT_EQ(tool("vldrlink", {"prog.vlc"}).code, 0);
  EXPECT_EQ(run({(dir_ / "prog.exe").string(), "--help"}, dir_).out, "--help\n");
}

}  // namespace
