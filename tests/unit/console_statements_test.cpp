// The console statements on the memory back end: what lands in the screen
// grid, the cursor and attribute, the keyboard registers, the INPUT slots,
// the list store and the message box.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "terminal/backends.hpp"
#include "console/console_state.hpp"
#include "engine/engine.hpp"
#include "harness.hpp"
#include "files/files.hpp"

using namespace veldar;

namespace {

using veldar::testing::Screen;
using veldar::testing::Session;

// Fills rows 1 to 24 with "x" so that clearing shows.
void fill(Session& t) {
  // Only rows 1 to 24 are filled, so row 25 stays blank, as the TBOX check expects outside the
  // box.
  for (int r = 1; r <= 24; ++r) {
    t.con.go_to(1, r);
    t.con.write(std::string(80, 'x'));
  }
  // The cursor goes back to the top-left corner before the program runs.
  t.con.go_to(1, 1);
}

// --- TBOX ---

struct Frame {
  // The glyph codes of a box: its four corners, then the horizontal and vertical edges.
  unsigned char tl, tr, bl, br, h, v;
};
// Style 0 and any style outside 1 to 3 (7 and -1 in the cases) draw this frame.
constexpr Frame kSingle{218, 191, 192, 217, 196, 179};
constexpr Frame kDouble{201, 187, 200, 188, 205, 186};
constexpr Frame kMixed{213, 184, 212, 190, 205, 179};
// Style 3 draws blanks, so by the check below none of its cells is marked as frame.
constexpr Frame kBlank{' ', ' ', ' ', ' ', ' ', ' '};

TEST(ConsoleTbox, DrawsFrameClearsInsideAndPlacesCursor) {
  struct Case {
    const char* stmt;
    int r1, c1, r2, c2;
    Frame f;
  } cases[] = {
      {"TBOX 5,10-8,30;1", 5, 10, 8, 30, kDouble},
      {"TBOX 5,10-8,30;0", 5, 10, 8, 30, kSingle},
      {"TBOX 5,10-8,30;2", 5, 10, 8, 30, kMixed},
      {"TBOX 1,1-24,79;3", 1, 1, 24, 79, kBlank},
      {"TBOX 5,10-8,30;7", 5, 10, 8, 30, kSingle},    // unknown style
      {"TBOX 5,10-8,30;-1", 5, 10, 8, 30, kSingle},   // negative style
      {"TBOX 2,2-3,20;0", 2, 2, 3, 20, kSingle},      // height 2: no side edges
      {"TBOX 2,2-10,3;0", 2, 2, 10, 3, kSingle},      // width 2: nothing cleared
      {"TBOX 5 , 10 - 8 , 30 ; 1", 5, 10, 8, 30, kDouble},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stmt);
    Session t{FrontEnd::Source, Screen::Grid};
    // COLOR 14,1 sets attribute 0x1E, and every cell inside the box must carry it, edges and
    // inside alike.
    ASSERT_EQ(t.load(std::string("COLOR 14,1\n") + c.stmt + "\n"), 0);
    fill(t);
    t.run();
    ASSERT_EQ(t.code, 0);
    // Row 25 is checked too: outside the rectangle it must stay blank, while rows 1 to 24 must
    // keep the fill.
    for (int r = 1; r <= 25; ++r) {
      for (int col = 1; col <= 80; ++col) {
        const Cell& cell = t.con.cell(col, r);
        bool inside_rect = r >= c.r1 && r <= c.r2 && col >= c.c1 && col <= c.c2;
        if (!inside_rect) {
          ASSERT_EQ(cell.ch, r <= 24 ? 'x' : ' ') << "col " << col << " row " << r;
          continue;
        }
        bool top = r == c.r1, bottom = r == c.r2, left = col == c.c1, right = col == c.c2;
        // Corners take precedence over edges, and the inside is blank. With height 2 ("TBOX
        // 2,2-3,20"), every non-corner cell is on the top or bottom row, so no vertical edge
        // appears.
        unsigned char want = ' ';
        if (top && left) want = c.f.tl;
        else if (top && right) want = c.f.tr;
        else if (bottom && left) want = c.f.bl;
        else if (bottom && right) want = c.f.br;
        else if (top || bottom) want = c.f.h;
        else if (left || right) want = c.f.v;
        ASSERT_EQ(cell.ch, want) << "col " << col << " row " << r;
        // Only cells holding a non-blank glyph are flagged as frame.
        EXPECT_EQ(cell.frame, want != ' ') << "col " << col << " row " << r;
        EXPECT_EQ(cell.attr, 0x1E) << "col " << col << " row " << r;
      }
    }
    // The cursor ends one column and one row inside the top-left corner. For a box at 5,10 that is
    // column 11, row 6.
    EXPECT_EQ(t.con.column(), c.c1 + 1);
    EXPECT_EQ(t.con.row(), c.r1 + 1);
  }
}

// "1,1-24,79" is accepted in the cases above, while row 25 or column 80 is refused.
TEST(ConsoleTbox, OutsideTheLimitsIsError222AndDrawsNothing) {
  for (const char* stmt : {"TBOX 1,1-25,10;0", "TBOX 1,1-10,80;0"}) {
    SCOPED_TRACE(stmt);
    Session t{FrontEnd::Source, Screen::Grid};
    // With SETERRORLEVEL -1, the error only sets last_error and the program goes on. The screen
    // and the cursor set by LOCATE must be untouched.
    ASSERT_EQ(t.load(std::string("SETERRORLEVEL -1\nLOCATE 3,4\n") + stmt + "\n"), 0);
    fill(t);
    t.run();
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(t.e.last_error, 222);
    for (int r = 1; r <= 24; ++r) ASSERT_EQ(t.con.row_text(r), std::string(80, 'x')) << r;
    EXPECT_EQ(t.con.column(), 4);
    EXPECT_EQ(t.con.row(), 3);

    // Without SETERRORLEVEL, the same statement ends the run with code 2 and shows its message on
    // row 12.
    Session fatal{FrontEnd::Source, Screen::Grid};
    fatal.run(std::string(stmt) + "\n");
    EXPECT_EQ(fatal.code, 2);
    EXPECT_NE(fatal.con.row_text(12).find("Box nicht innerhalb des Fensters!"), std::string::npos);
  }
}

TEST(ConsoleTbox, PendingIoResultOnlyMovesTheCursor) {
  Session t{FrontEnd::Source, Screen::Grid};
  ASSERT_EQ(t.load("TBOX 5,10-8,30;1\n"), 0);
  fill(t);
  // A nonzero pending I/O result suppresses all drawing, but the cursor still moves to 11,6 as for
  // a drawn box.
  files(t.e).io_result = 103;
  t.run();
  for (int r = 1; r <= 24; ++r) ASSERT_EQ(t.con.row_text(r), std::string(80, 'x')) << r;
  EXPECT_EQ(t.con.column(), 11);
  EXPECT_EQ(t.con.row(), 6);
}

// --- cursor, colours, clearing ---

TEST(ConsoleStatements, ColorSetsAttributeBits) {
  // The attribute is background times 16 plus foreground. Bit 7 of the first number sets blink,
  // and the background keeps only three bits. For example, 142 is 128 + 14, which gives 0x8E, and
  // with background 4 that becomes 0xCE. For 270 = 0x10E, only 0x0E counts, so background 2 gives
  // 0x2E.
  struct Case {
    const char* stmt;
    uint8_t attr;
  } cases[] = {
      {"COLOR 14,1", 0x1E},   // yellow on blue
      {"COLOR 7,9", 0x17},    // background 9 acts as 1
      {"COLOR 15,15", 0x7F},  // background 15 acts as 7
      {"COLOR 128,0", 0x80},  // bit 7: blink
      {"COLOR 142,4", 0xCE},  // blinking yellow on red
      {"COLOR 270,2", 0x2E},  // only the low byte's colour and blink bits
  };
  for (const Case& c : cases) {
    Session t{FrontEnd::Source, Screen::Grid};
    t.run(std::string(c.stmt) + "\nPRINT \"A\"\n");
    EXPECT_EQ(t.con.attribute(), c.attr) << c.stmt;
    EXPECT_EQ(t.con.cell(1, 1).attr, c.attr) << c.stmt;
  }
}

// LOCATE takes the row first. An argument outside rows 1 to 25 or columns 1 to 80 leaves the
// cursor at 2,2 from the first LOCATE, without ending the run.
TEST(ConsoleStatements, LocateMovesOnlyInsideTheWindow) {
  struct Case {
    const char* stmt;
    int col, row;
  } cases[] = {
      {"LOCATE 3,10", 10, 3}, {"LOCATE 25,80", 80, 25}, {"LOCATE 0,0", 2, 2},
      {"LOCATE 26,1", 2, 2},  {"LOCATE 1,81", 2, 2},    {"LOCATE -1,5", 2, 2},
  };
  for (const Case& c : cases) {
    Session t{FrontEnd::Source, Screen::Grid};
    t.run(std::string("LOCATE 2,2\n") + c.stmt + "\nPRINT \"A\";\n");
    EXPECT_EQ(t.con.cell(c.col, c.row).ch, 'A') << c.stmt;
    EXPECT_EQ(t.code, 0);
  }
}

TEST(ConsoleStatements, ClsAndWindowClearInTheCurrentBackground) {
  // Even a WINDOW whose arguments cannot be evaluated clears the screen and homes the cursor.
  for (const char* stmt : {"CLS", "WINDOW 1,1-40,10", "WINDOW @NOSUCH(,,"}) {
    Session t{FrontEnd::Source, Screen::Grid};
    ASSERT_EQ(t.load(std::string("LOCATE 5,5\nCOLOR 2,1\n") + stmt + "\n"), 0);
    fill(t);
    t.run();
    EXPECT_EQ(t.code, 0) << stmt;
    for (int r = 1; r <= 25; ++r)
      for (int c = 1; c <= 80; ++c) ASSERT_EQ(t.con.cell(c, r), (Cell{' ', 0x12, false})) << stmt;
    EXPECT_EQ(t.con.column(), 1);
    EXPECT_EQ(t.con.row(), 1);
  }
}

TEST(ConsoleStatements, CompiledWindowLeavesTheScreen) {
  Session t{FrontEnd::Compiled, Screen::Grid};
  // Record 0 is empty, as in the compiled files. Token 0xBB with window arguments leaves the fill
  // in place, unlike the source WINDOW above.
  t.e.load_lines({"", "\xBB" "1,1-40,10"});
  fill(t);
  t.run();
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.con.row_text(1), std::string(80, 'x'));
}

TEST(ConsoleStatements, WindowedDialectCommandsAreAccepted) {
  Session t{FrontEnd::Source, Screen::Grid};
  // These commands run without effect or error even with malformed arguments, so PRINT still lands
  // on row 1.
  t.run(
      "WINDOWTITLE @NOSUCH(\nWINDOWSTYLE ,,,\nSHOWMAX\nSHOWMIN x\nSHOWNORMAL\n"
      "SETWINDOWPOS 1,2,3,4\nFONT \"Courier\",12\nPRINT \"ok\"\n");
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.e.error_flag, 0);
  EXPECT_EQ(t.row(1), "ok");
}

// --- PRINT ---

TEST(ConsolePrint, SeparatorsAndWidths) {
  // A comma prints a single blank between items and, at the end of a statement, leaves the cursor
  // two columns on. A trailing semicolon keeps the line. STRWIDTH right-aligns only strings and
  // NUMWIDTH only numbers, and neither cuts a longer value. 70000 stored in A% prints as 4464,
  // which is 70000 - 65536.
  struct Case {
    const char* src;
    const char* row1;
    // The cursor column and row expected after the statement.
    int col, row;  // cursor afterwards
  } cases[] = {
      {"PRINT", "", 1, 2},
      {"PRINT \"A\",\"B\"", "A B", 1, 2},
      {"PRINT \"A\";\"B\"", "AB", 1, 2},
      {"PRINT \"A\";", "A", 2, 1},
      {"PRINT \"A\",", "A", 3, 1},
      {"PRINT \"a,b\";\"c;d\"", "a,bc;d", 1, 2},
      {"ADDSTRING \"q\"\nPRINT @LISTBOXITEM$(0);\"z\"", "qz", 1, 2},
      {"STRWIDTH 5\nPRINT \"ab\"", "   ab", 1, 2},
      {"STRWIDTH 2\nPRINT \"abc\"", "abc", 1, 2},
      {"STRWIDTH 4\nPRINT 7", "7", 1, 2},
      {"NUMWIDTH 6\nPRINT 42", "    42", 1, 2},
      {"NUMWIDTH 6\nPRINT \"x\"", "x", 1, 2},
      {"NUMWIDTH 2\nPRINT 12345", "12345", 1, 2},
      {"PRINT 3.0", "3.000000", 1, 2},
      {"DECIMALS 2\nPRINT 3.14159", "3.14", 1, 2},
      {"PRINT 70000", "70000", 1, 2},
      {"DECLARE A%\nLET A% = 70000\nPRINT A%;A%", "44644464", 1, 2},
  };
  for (const Case& c : cases) {
    Session t{FrontEnd::Source, Screen::Grid};
    t.run(std::string(c.src) + "\n");
    EXPECT_EQ(t.code, 0) << c.src;
    EXPECT_EQ(t.row(1), c.row1) << c.src;
    EXPECT_EQ(t.con.column(), c.col) << c.src;
    EXPECT_EQ(t.con.row(), c.row) << c.src;
  }
}

// A field wider than 255 still pads to its full width and wraps across the 80-column rows, which
// is why four rows are joined.
TEST(ConsolePrint, FieldsWiderThanATextKeepTheValue) {
  struct Case {
    const char* src;
    int width;
    const char* value;
  } cases[] = {
      {"NUMWIDTH 300\nPRINT 42;\"|\"", 300, "42|"},
      {"NUMWIDTH 256\nPRINT -7;\"|\"", 256, "-7|"},
      {"NUMWIDTH 300\nDECIMALS 2\nPRINT 1.5;\"|\"", 300, "1.50|"},
      {"NUMWIDTH 300\nDECIMALS -1\nPRINT 12345.678;\"|\"", 300, "1.234567800000000E+004|"},
      {"STRWIDTH 300\nPRINT \"ab\"", 300, "ab"},
  };
  for (const Case& c : cases) {
    Session t{FrontEnd::Source, Screen::Grid};
    t.run(std::string(c.src) + "\n");
    std::string screen;
    for (int r = 1; r <= 4; ++r) screen += t.con.row_text(r);
    std::size_t digits = std::strcspn(c.value, "|");
    // The expected text is the padding plus the value. For "42|" at width 300, the value part
    // before '|' is 2 characters, so 298 blanks come first. With no '|', as in "ab", the whole
    // value counts.
    std::string want = std::string(static_cast<std::size_t>(c.width) - digits, ' ') + c.value;
    EXPECT_EQ(screen.substr(0, want.size()), want) << c.src;
  }
}

TEST(ConsolePrint, FileNumberIsChecked) {
  // File number 9 is fatal, with its message on row 12.
  Session bad{FrontEnd::Source, Screen::Grid};
  bad.run("PRINT #9, \"x\"\n");
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.con.row_text(12).find("Dateinummer falsch!"), std::string::npos);

  Session go_on{FrontEnd::Source, Screen::Grid};
  // #0 is refused with error 210 when not fatal. Neither #0 nor #1 writes to the screen, so "y" is
  // still printed on row 1.
  go_on.run("SETERRORLEVEL -1\nPRINT #0, \"x\"\nPRINT #1\nPRINT \"y\"\n");
  EXPECT_EQ(go_on.code, 0);
  EXPECT_EQ(go_on.e.last_error, 210);
  EXPECT_EQ(go_on.row(1), "y");
}

TEST(ConsolePrint, PendingIoResultWritesNothing) {
  Session t{FrontEnd::Source, Screen::Grid};
  ASSERT_EQ(t.load("PRINT \"abc\"\nCOLOR 1,2\nBEEP\n"), 0);
  // A pending I/O result stops the output and leaves the cursor on row 1, but COLOR still sets
  // 0x21.
  files(t.e).io_result = 2;
  t.run();
  EXPECT_EQ(t.row(1), "");
  EXPECT_EQ(t.con.row(), 1);
  EXPECT_EQ(t.con.attribute(), 0x21);  // colours still change
}

// --- INPUT ---

TEST(ConsoleInput, ConvertsByTypeAndFillsTheSlots) {
  // A% rejects any text that is not a whole number, including a trailing blank ("7 "), but accepts
  // leading blanks and $ hexadecimal, and wraps 70000 to 4464. A& takes 32 bits, so $FFFFFFFF is
  // -1. Empty input gives 0 or an empty string.
  struct Case {
    const char* var;
    const char* typed;
    const char* want;  // the variable's value as text
  } cases[] = {
      {"A%", "12", "12"},       {"A%", "12x", "0"},     {"A%", "70000", "4464"}, {"A%", "1.5", "0"},
      {"A%", "  -7", "-7"},     {"A%", "$FF", "255"},   {"A%", "7 ", "0"},       {"A&", "70000", "70000"},
      {"A&", "$FFFFFFFF", "-1"}, {"A&", "", "0"},       {"A!", "1.5", "1.5"},    {"A!", "2e3", "2000"},
      {"A!", "abc", "0"},       {"A$", "Hallo, Welt", "Hallo, Welt"},            {"A$", "", ""},
  };
  for (const Case& c : cases) {
    std::string trace = std::string(c.var) + " <- \"" + c.typed + "\"";
    SCOPED_TRACE(trace);
    Session t{FrontEnd::Source, Screen::Grid};
    t.keys.push(c.typed);
    t.keys.push("\r");
    t.run(std::string("DECLARE ") + c.var + "\nINPUT " + c.var + "\n");
    ASSERT_EQ(t.code, 0);
    std::string got;
    // The suffix character picks both the variable reader and the INPUT slot that must hold the
    // same value.
    switch (c.var[1]) {
      case '%':
        got = std::to_string(t.var_int(c.var));
        EXPECT_EQ(std::to_string(console_state(t.e).input_int), got);
        break;
      case '&':
        got = std::to_string(t.var_long(c.var));
        EXPECT_EQ(std::to_string(console_state(t.e).input_long), got);
        break;
      case '!': {
        std::ostringstream s;
        s << t.var_float(c.var);
        got = s.str();
        EXPECT_EQ(console_state(t.e).input_float, t.var_float(c.var));
        break;
      }
      default:
        got = t.var_str(c.var);
        EXPECT_EQ(console_state(t.e).input_str.str(), got);
    }
    EXPECT_EQ(got, c.want);
    // The typed line is echoed, an empty line follows it.
    std::string typed = c.typed;
    // The echo has trailing blanks removed, so "7 " shows as "7".
    EXPECT_EQ(t.row(1), typed.substr(0, typed.find_last_not_of(' ') + 1));
    EXPECT_EQ(t.row(2), "");
    EXPECT_EQ(t.con.row(), 3);
  }
}

// Lower-case names reach the upper-case variables. The long and float slots stay 0 because only %
// and $ were read.
TEST(ConsoleInput, SlotsChangeOnlyForTheirTypeAndNamesAreUpperCased) {
  Session t{FrontEnd::Source, Screen::Grid};
  t.keys.push("5\rWort\r");
  t.run("DECLARE N%, S$, X!\nINPUT n%\nINPUT s$\n");
  EXPECT_EQ(t.var_int("N%"), 5);
  EXPECT_EQ(t.var_str("S$"), "Wort");
  EXPECT_EQ(console_state(t.e).input_int, 5);
  EXPECT_EQ(console_state(t.e).input_str.str(), "Wort");
  EXPECT_EQ(console_state(t.e).input_long, 0);
  EXPECT_EQ(console_state(t.e).input_float, 0.0);
}

// After two DECLAREs of A%, slot 1 is the newer one and receives the value, while slot 0 stays 0.
TEST(ConsoleInput, NewestVariableOfTheNameIsTheTarget) {
  Session t{FrontEnd::Source, Screen::Grid};
  t.keys.push("9\r");
  t.run("DECLARE A%\nDECLARE A%\nINPUT A%\n");
  EXPECT_EQ(t.e.vars.int_at(1), 9);
  EXPECT_EQ(t.e.vars.int_at(0), 0);
}

TEST(ConsoleInput, UndeclaredVariableIsError215) {
  // A name without a suffix and a missing name count as undeclared too. The keys stay queued:
  // "abc\r" is 4.
  for (const char* stmt : {"INPUT B$", "INPUT B", "INPUT"}) {
    Session t{FrontEnd::Source, Screen::Grid};
    t.keys.push("abc\r");
    t.run(std::string("SETERRORLEVEL -1\n") + stmt + "\n");
    EXPECT_EQ(t.code, 0) << stmt;
    EXPECT_EQ(t.e.last_error, 215) << stmt;
    EXPECT_EQ(t.keys.left(), 4u) << stmt;  // nothing was read
  }
  Session fatal{FrontEnd::Source, Screen::Grid};
  fatal.run("INPUT b$\n");
  EXPECT_EQ(fatal.code, 2);
  EXPECT_NE(fatal.con.row_text(12).find("Variable nicht declariert: B$"), std::string::npos);
}

TEST(ConsoleInput, PendingIoResultReadsNothing) {
  Session t{FrontEnd::Source, Screen::Grid};
  t.keys.push("12\r");
  // The variables end up 0 and empty rather than 3 and "alt". The 3 keys of "12\r" stay unread.
  ASSERT_EQ(t.load("DECLARE A%, S$\nLET A% = 3\nLET S$ = \"alt\"\nINPUT A%\nINPUT S$\n"), 0);
  files(t.e).io_result = 100;
  t.run();
  EXPECT_EQ(t.var_int("A%"), 0);
  EXPECT_EQ(t.var_str("S$"), "");
  EXPECT_EQ(t.keys.left(), 3u);
  EXPECT_EQ(t.row(1), "");
  EXPECT_EQ(t.con.row(), 1);
}

TEST(ConsoleInput, FileNumberIsChecked) {
  Session t{FrontEnd::Source, Screen::Grid};
  // INPUT checks the file number the same way PRINT does.
  t.run("DECLARE A$\nSETERRORLEVEL -1\nINPUT #9, A$\n");
  EXPECT_EQ(t.e.last_error, 210);
}

// --- key waits ---

TEST(ConsoleWaitKey, FillsTheKeyboardRegisters) {
  // The queue holds F1, 'a' and Up. A special key leaves last_key 0 and puts its scan code (59 for
  // F1) in last_scan.
  for (const char* stmt : {"WAITKEY", "WAITSCAN", "WAITINPUT"}) {
    SCOPED_TRACE(stmt);
    Session t{FrontEnd::Source, Screen::Grid};
    t.keys.push_special(scan::kF1);
    t.keys.push("a");
    t.keys.push_special(scan::kUp);
    ASSERT_EQ(t.load(std::string(stmt) + "\n"), 0);
    t.run();
    EXPECT_EQ(console_state(t.e).last_key, 0);
    EXPECT_EQ(console_state(t.e).last_scan, 59);
    // Resetting cur_line to 0 runs the same one-line program again, with the console state kept.
    t.e.cur_line = 0;
    t.run();  // a plain key clears the scan code
    EXPECT_EQ(console_state(t.e).last_key, 'a');
    EXPECT_EQ(console_state(t.e).last_scan, 0);
    // The second code that @INKEY$ left behind comes before the queue.
    console_state(t.e).pending_key = scan::kF10;
    t.e.cur_line = 0;
    t.run();
    EXPECT_EQ(console_state(t.e).last_key, scan::kF10);
    // The pending code is used up and reset to -1, and the queue is not read: Up still counts 2.
    EXPECT_EQ(console_state(t.e).pending_key, -1);
    EXPECT_EQ(t.keys.left(), 2u);
    EXPECT_EQ(t.row(1), "");  // nothing echoed
  }
}

// --- list store ---

TEST(ConsoleListStore, HoldsTenThousandEntries) {
  // 10000 entries fit. The next ADDSTRING fails with 232 and adds nothing. %GETCOUNT is the
  // highest index, so it reads 9999.
  std::string src = "SETERRORLEVEL -1\nDECLARE N%, M%\n";
  for (int i = 0; i < 10000; ++i) src += "ADDSTRING \"e" + std::to_string(i) + "\"\n";
  src += "LET N% = %GETCOUNT\nADDSTRING \"too many\"\nLET M% = %GETCOUNT\n";
  Session t{FrontEnd::Source, Screen::Grid};
  t.run(src);
  EXPECT_EQ(t.e.last_error, 232);
  EXPECT_EQ(t.var_int("N%"), 9999);
  EXPECT_EQ(t.var_int("M%"), 9999);
  ASSERT_EQ(console_state(t.e).list.size(), 10000u);
  EXPECT_EQ(console_state(t.e).list.back(), "e9999");
}

TEST(ConsoleListStore, SetGetAndClear) {
  Session t{FrontEnd::Source, Screen::Grid};
  // An empty store gives %GETCOUNT -1. ADDSTRING 2 stores the text "2". Reading index -1 gives an
  // empty string. Assigning index 2 with two entries fails with 233.
  t.run(
      "DECLARE A$, B$, C$, N%, E%\nSETERRORLEVEL -1\n"
      "CLEARLIST\nLET N% = %GETCOUNT\n"
      "ADDSTRING \"eins\"\nADDSTRING 2\nLISTBOXITEM$ 0 = \"null\"\n"
      "LET A$ = @LISTBOXITEM$(0)\nLET B$ = @LISTBOXITEM$(1)\nLET C$ = @LISTBOXITEM$(-1)\n"
      "LISTBOXITEM$ 2 = \"x\"\nLET E% = %ERRNUMBER\n");
  EXPECT_EQ(t.var_int("N%"), -1);
  EXPECT_EQ(t.var_str("A$"), "null");
  EXPECT_EQ(t.var_str("B$"), "2");
  EXPECT_EQ(t.var_str("C$"), "");
  EXPECT_EQ(t.var_int("E%"), 233);

  struct Case {
    const char* stmt;
    int error;
  } cases[] = {
      {"LISTBOXITEM$ -1 = \"x\"", 233}, {"LISTBOXITEM$ 1 = \"x\"", 233}, {"PRINT @LISTBOXITEM$(1)", 206},
      {"PRINT @LISTBOXITEM$(-5)", 0},   {"LISTBOXITEM$ 0 = \"x\"", 0},
  };
  for (const Case& c : cases) {
    Session r{FrontEnd::Source, Screen::Grid};
    r.run(std::string("ADDSTRING \"a\"\n") + c.stmt + "\n");
    EXPECT_EQ(r.code, c.error ? 2 : 0) << c.stmt;
    if (c.error) {
      std::string want = c.error == 206 ? "So viele Elemente sind nicht da!" : "Das Element gibt es nicht!";
      EXPECT_NE(r.con.row_text(12).find(want), std::string::npos) << c.stmt;
    }
  }
  Session cleared{FrontEnd::Source, Screen::Grid};
  cleared.run("ADDSTRING \"a\"\nADDSTRING \"b\"\nCLEARLIST\n");
  EXPECT_TRUE(console_state(cleared.e).list.empty());
}

// The fixture builds a folder per process holding a subfolder, a hidden file and names that differ
// only in case.
class ConsoleAddFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("veldar-addfiles-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "sub");
    for (const char* f : {"a.txt", "b.txt", "c.dat", ".hidden.txt", "A.TXT"}) std::ofstream(dir_ / f) << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // op_error is preset to 18 and must come back 0, so each ADDFILES clears it, even when nothing
  // matches.
  std::vector<std::string> add(const std::string& mask) {
    Session t{FrontEnd::Source, Screen::Grid};
    EXPECT_EQ(t.load("ADDFILES \"" + mask + "\"\n"), 0);
    files(t.e).op_error = 18;
    t.run();
    EXPECT_EQ(t.code, 0);
    EXPECT_EQ(files(t.e).op_error, 0);
    return sorted(console_state(t.e).list);
  }
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  std::filesystem::path dir_;
};

// Folders are listed in brackets, "." and ".." included. Matching is case-sensitive, so "*.txt"
// misses A.TXT, and a leading dot needs no explicit match. "?.*" takes ".." as "[..]".
TEST_F(ConsoleAddFiles, MatchesTheLastComponent) {
  std::string d = dir_.string();
  using V = std::vector<std::string>;
  EXPECT_EQ(add(d + "/*.txt"), sorted({".hidden.txt", "a.txt", "b.txt"}));
  EXPECT_EQ(add(d + "/?.*"), sorted({"A.TXT", "[..]", "a.txt", "b.txt", "c.dat"}));
  EXPECT_EQ(add(d + "/*"), sorted({".hidden.txt", "A.TXT", "[.]", "[..]", "[sub]", "a.txt", "b.txt", "c.dat"}));
  EXPECT_EQ(add(d + "/s*"), (V{"[sub]"}));
  EXPECT_EQ(add(d + "/sub"), (V{"[sub]"}));  // no wildcard: that entry
  EXPECT_EQ(add(d + "/c.dat"), (V{"c.dat"}));
  EXPECT_EQ(add(d + "/*.none"), V{});
  EXPECT_EQ(add(d + "/missing/*"), V{});
  EXPECT_EQ(add(d + "/missing"), V{});
}

TEST_F(ConsoleAddFiles, DirectoryTheUserMayNotWriteToHasNoBrackets) {
  // The test runs only where /proc/self exists and cannot be written to.
  if (access("/proc/self", F_OK) != 0 || access("/proc/self", W_OK) == 0) GTEST_SKIP() << "no read-only directory";
  EXPECT_EQ(add("/proc/sel?"), (std::vector<std::string>{"self"}));
}

// With 9998 entries already stored, only two of the matches fit before error 232, leaving exactly
// 10000.
TEST_F(ConsoleAddFiles, FullStoreStopsWithError232) {
  Session t{FrontEnd::Source, Screen::Grid};
  ASSERT_EQ(t.load("SETERRORLEVEL -1\nADDFILES \"" + dir_.string() + "/*\"\n"), 0);
  console_state(t.e).list.assign(9998, "x");
  t.run();
  EXPECT_EQ(t.e.last_error, 232);
  EXPECT_EQ(console_state(t.e).list.size(), 10000u);
}

// --- MESSAGEBOX ---

TEST(ConsoleMessageBox, FunctionShowsTheBoxAndYieldsTheLastInteger) {
  // The box takes one key. The function yields its last integer argument, 7.
  Session t{FrontEnd::Source, Screen::Grid};
  t.keys.push("k");
  t.run("DECLARE R%\nCOLOR 14,0\nLOCATE 20,1\nLET R% = @MESSAGEBOX(\"Hallo\",\"Welt\",7)\nPRINT \"after\";\n");
  EXPECT_EQ(t.code, 0);
  EXPECT_EQ(t.var_int("R%"), 7);
  EXPECT_EQ(t.keys.left(), 0u);
  // Text area: columns 22 to 59, rows 11 to 14; each line centred.
  EXPECT_EQ(t.con.row_text(11).substr(21, 38), std::string(16, ' ') + "MELDUNG" + std::string(15, ' '));
  EXPECT_EQ(t.con.row_text(12).substr(21, 38), std::string(17, ' ') + "Hallo" + std::string(16, ' '));
  EXPECT_EQ(t.con.row_text(13).substr(21, 38), std::string(17, ' ') + "Welt" + std::string(17, ' '));
  EXPECT_EQ(t.con.row_text(14).substr(22, 36), "    Bitte eine Taste dr\xFC" "cken ...    ");
  EXPECT_EQ(t.con.cell(38, 11).attr, 0x1F);  // white on blue
  EXPECT_EQ(t.con.cell(23, 14).attr, 0x0F);  // prompt white on black
  // Output afterwards keeps the colours from before the box.
  EXPECT_EQ(t.con.attribute(), 0x0E);
  const Cell& last = t.con.cell(t.con.cursor_col() - 1, t.con.cursor_row());
  EXPECT_EQ(last.ch, 'r');
  EXPECT_EQ(last.attr, 0x0E);
}

TEST(ConsoleMessageBox, StatementChecksItsArgumentTypes) {
  // The statement form takes the text first and the title second, so "Text" is centred on row 12:
  // 34 blanks, 17 of them on the left.
  Session ok{FrontEnd::Source, Screen::Grid};
  ok.keys.push("k");
  ok.run("MESSAGEBOX \"Text\",\"Titel\",0\n");
  EXPECT_EQ(ok.code, 0);
  EXPECT_EQ(ok.row(12).substr(21), std::string(17, ' ') + "Text");

  // Either string given a number, or the integer given a string, is fatal.
  for (const char* stmt : {"MESSAGEBOX 1,\"b\",0", "MESSAGEBOX \"a\",2,0", "MESSAGEBOX \"a\",\"b\",\"c\""}) {
    Session bad{FrontEnd::Source, Screen::Grid};
    bad.keys.push("kk");
    bad.run(std::string(stmt) + "\n");
    EXPECT_EQ(bad.code, 2) << stmt;
    EXPECT_NE(bad.con.row_text(12).find("Falscher Parametertyp"), std::string::npos) << stmt;
  }
}

}  // namespace
