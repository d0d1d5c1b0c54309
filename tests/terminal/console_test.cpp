// The console layer on the memory back end: the message box (geometry,
// colours, prompt, scrolling of four lines, what closing restores), boxes
// clipped to the window, writing inside a window, cursor positioning and
// line input.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "terminal/backends.hpp"
#include "terminal/console.hpp"

using namespace veldar;

namespace {

// Both prompts are 36 bytes, which is exactly columns 23 to 58 of the prompt row. Each literal is
// split after its hex escape because a following "c" would otherwise be read as another hex digit.
constexpr std::string_view kKeyPrompt = "    Bitte eine Taste dr\xFC" "cken ...    ";
constexpr std::string_view kYesNoPrompt = " Bitte [J]a oder [N]ein dr\xFC" "cken ... ";

// Remembers the rectangles the console reports as scrolled.
struct RecordingBackend : MemoryBackend {
  // Records every rectangle the console reports as scrolled, in order, so tests can compare the
  // whole list of scrolls with one expected vector.
  void scrolled(const Rect& r) override { scrolls.push_back(r); }
  std::vector<Rect> scrolls;
};

// The order of the members matters: `con` is built from `out` and `keys`, so it must be declared
// after both of them.
struct Screen {
  RecordingBackend out;
  KeyQueue keys;
  Console con{out, keys};

  // Turns a 1-based screen column into a 0-based substring index, so text(22, 11, 38) reads
  // indices 21 to 58 of row 11.
  std::string text(int col, int row, int len) const { return con.row_text(row).substr(col - 1, len); }
};

// Foreground goes in the low nibble and background in the high nibble, so attr(15, 4) is 0x4F and
// attr(7, 0) is the plain 0x07.
uint8_t attr(int fg, int bg) { return static_cast<uint8_t>(fg | (bg << 4)); }

// Both bounds are inclusive on both axes.
bool inside(int col, int row, int l, int t, int r, int b) { return col >= l && col <= r && row >= t && row <= b; }

TEST(MessageBox, KindGeometryColoursAndPrompt) {
  struct Case {
    const char* title;
    int bg;
    std::string_view prompt;
  } cases[] = {
      {"FEHLER!", 4, kKeyPrompt}, {"FRAGE", 0, kYesNoPrompt},  {"FR", 0, kYesNoPrompt},
      {"Fragen", 4, kKeyPrompt},  // only an upper-case "FR" asks
      {"HINWEIS:", 2, kKeyPrompt}, {"INFO", 1, kKeyPrompt},   {"WARNUNG", 1, kKeyPrompt},
      {"", 1, kKeyPrompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Screen s;
    s.keys.push("x");
    s.con.show_message({c.title, "zweite Zeile", "3"});
    // The one key pushed in each case must be used up to close the box.
    EXPECT_EQ(s.keys.left(), 0u);
    std::string title = c.title;
    // The centre is column 41. For "FEHLER!" (7 bytes), 41 - 3 gives 38, so the title fills
    // columns 38 to 44; the 12-byte second line starts at 41 - 6 = 35.
    int first_col = 22 + 19 - static_cast<int>(title.size() / 2);  // centred in columns 22 to 59
    EXPECT_EQ(s.text(first_col, 11, static_cast<int>(title.size())), title);
    EXPECT_EQ(s.text(22 + 19 - 6, 12, 12), "zweite Zeile");
    EXPECT_EQ(s.text(22 + 19, 13, 1), "3");
    EXPECT_EQ(s.text(23, 14, 36), c.prompt);
    for (int row = 1; row <= kScreenRows; ++row) {
      for (int col = 1; col <= kScreenCols; ++col) {
        uint8_t want = 0x07;
        // The whole box (20..61 by 10..15) takes white on the kind's background. Then the prompt
        // strip on row 14 overrides it with white on black, 0x0F.
        if (inside(col, row, 20, 10, 61, 15)) want = attr(15, c.bg);
        if (inside(col, row, 23, 14, 58, 14)) want = attr(15, 0);
        ASSERT_EQ(s.con.cell(col, row).attr, want) << "column " << col << " row " << row;
        // Only the text area 22..59 by 11..14 may hold characters; the coloured margin and the
        // rest of the screen stay blank.
        if (!inside(col, row, 22, 11, 59, 14)) {
          ASSERT_EQ(s.con.cell(col, row).ch, ' ');
        }
      }
    }
    // After the key, the attribute is back to 0x07 and the window is back to the default, empty
    // Rect.
    EXPECT_EQ(s.con.attribute(), 0x07);
    EXPECT_EQ(s.con.window(), Rect{});
  }
}

TEST(MessageBox, FourLinesScrollTheFirstOut) {
  Screen s;
  s.con.show_message({"INFO", "L2", "L3", "L4"});
  // With four lines, only three rows fit above the prompt. "INFO" is scrolled out of the text
  // area, and "L2" now sits centred on row 11 with 18 blanks on each side.
  EXPECT_EQ(s.text(22, 11, 38), std::string(18, ' ') + "L2" + std::string(18, ' '));
  EXPECT_EQ(s.text(40, 12, 2), "L3");
  EXPECT_EQ(s.text(40, 13, 2), "L4");
  EXPECT_EQ(s.text(23, 14, 36), kKeyPrompt);
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_EQ(s.con.row_text(row).find("INFO"), std::string::npos);
  EXPECT_EQ(s.out.scrolls, (std::vector<Rect>{{22, 11, 59, 14}}));
}

TEST(MessageBox, LongLinesAreCutTo38) {
  Screen s;
  std::string line;
  for (int i = 0; i < 50; ++i) line.push_back(static_cast<char>('A' + i % 26));
  s.con.show_message({"INFO", line, ""});
  // The 50-letter line keeps its first 38 letters; columns 60 and 61 stay blank, so nothing spills
  // into the margin.
  EXPECT_EQ(s.text(22, 12, 38), line.substr(0, 38));
  EXPECT_EQ(s.text(60, 12, 2), "  ");
}

// On standard error the lines go whole: the cut is the screen box's. No
// key is awaited: the keys of a script stay the program's.
TEST(MessageBox, StreamLinesAreNotCutAndTakeNoKey) {
  struct Lines : MemoryBackend {
    bool is_stream() const override { return true; }
    void message_lines(const std::vector<std::string_view>& l) override { lines.assign(l.begin(), l.end()); }
    std::vector<std::string> lines;
  } out;
  KeyQueue keys;
  keys.push("a");
  Console con(out, keys);
  // This line is longer than 38 bytes, so on a stream it must come through uncut.
  std::string where = "   4: PRINT \"Der Kunde \"; NAME$; \" wohnt in \"; ORT$";
  con.show_message({"WARNUNG", "Variable nicht declariert: NAME$", where});
  EXPECT_EQ(out.lines, (std::vector<std::string>{"WARNUNG", "Variable nicht declariert: NAME$", where}));
  EXPECT_EQ(keys.left(), 1u);
}

TEST(MessageBox, ClosingRestoresWindowAttributeAndCursor) {
  Screen s;
  s.con.set_window(Rect{5, 3, 70, 20});
  s.con.set_foreground(14);
  s.con.set_background(1);
  s.con.go_to(7, 4);
  // The two codes of F1 are used as one closing key, which leaves only "a" in the queue.
  s.keys.push_special(scan::kF1);  // both codes of a special key close the box
  s.keys.push("a");
  s.con.show_message({"FEHLER!", "x", "y"});
  EXPECT_EQ(s.keys.left(), 1u);
  EXPECT_EQ(s.con.window(), (Rect{5, 3, 70, 20}));
  EXPECT_EQ(s.con.attribute(), attr(14, 1));
  EXPECT_EQ(s.con.column(), 7);
  EXPECT_EQ(s.con.row(), 4);  // back where the box found it
  s.con.write("z");
  // The cursor (7, 4) is relative to the window starting at (5, 3), so "z" lands at screen column
  // 5+7-1 = 11, row 3+4-1 = 6, in yellow on blue.
  EXPECT_EQ(s.con.cell(11, 6).ch, 'z');
  EXPECT_EQ(s.con.cell(11, 6).attr, attr(14, 1));

  // Output after a box goes on behind what was written before it.
  Screen t;
  t.con.write("Hallo");
  t.con.newline();
  t.con.show_message({"INFO", "", ""});
  t.con.write("Ende");
  EXPECT_EQ(t.text(1, 1, 5), "Hallo");
  EXPECT_EQ(t.text(1, 2, 4), "Ende");
  EXPECT_EQ(t.con.window(), Rect{});
}

TEST(MessageBox, PendingOutputBlockDrawsOnlyTheColouredArea) {
  Screen s;
  // A non-zero pending block makes the box draw its colours only: no text and no prompt appear,
  // and no key is taken.
  int pending = 1;
  s.con.set_output_block(&pending);
  s.con.show_message({"FEHLER!", "Meldung", "Zeile"});
  EXPECT_EQ(s.keys.left(), 0u);
  for (int row = 10; row <= 15; ++row) EXPECT_EQ(s.text(20, row, 42), std::string(42, ' '));
  EXPECT_EQ(s.con.cell(20, 10).attr, attr(15, 4));
}

TEST(Boxes, OpenBoxIsClippedToTheWindowAndRestored) {
  Screen s;
  s.con.set_window(Rect{1, 1, 40, 12});
  s.con.set_foreground(3);
  Console::Box b = s.con.open_box(Rect{30, 10, 60, 20}, false, 15, 1);
  // The requested 30..60 by 10..20 is intersected with the window 1..40 by 1..12, giving 30..40 by
  // 10..12. Cells just past that edge keep 0x07.
  EXPECT_EQ(b.rect, (Rect{30, 10, 40, 12}));
  EXPECT_EQ(s.con.window(), b.rect);
  EXPECT_EQ(s.con.cell(40, 12).attr, attr(15, 1));
  EXPECT_EQ(s.con.cell(41, 12).attr, 0x07);
  EXPECT_EQ(s.con.cell(40, 13).attr, 0x07);
  s.con.close_box(b);
  EXPECT_EQ(s.con.window(), (Rect{1, 1, 40, 12}));
  // Closing the box restores both the window and the foreground set before it, so the attribute is
  // attr(3, 0).
  EXPECT_EQ(s.con.attribute(), 0x03);

  Console::Box f = s.con.open_box(Rect{5, 2, 20, 8}, true, 15, 2);
  // A framed box insets the text area by two columns and one row: 5+2 = 7, 20-2 = 18, 2+1 = 3, 8-1
  // = 7.
  EXPECT_EQ(s.con.window(), (Rect{7, 3, 18, 7}));  // the frame margin is not part of the text area
  EXPECT_EQ(s.con.cell(5, 2).attr, attr(15, 2));
  s.con.close_box(f);
}

TEST(Window, TextWrapsAndScrollsInsideTheWindowOnly) {
  Screen s;
  s.con.go_to(9, 6);
  s.con.write("#");
  s.con.go_to(20, 6);
  s.con.write("#");
  s.con.set_window(Rect{10, 5, 19, 7});
  s.con.set_background(1);
  // The window is 10 columns by 3 rows, so 30 characters fill it exactly. The markers at columns 9
  // and 20 of row 6 show whether the scroll stays inside the window.
  s.con.write("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");  // exactly fills the three rows
  EXPECT_TRUE(s.out.scrolls.empty());
  EXPECT_EQ(s.text(10, 7, 10), "UVWXYZ0123");
  s.con.write("!");  // the wrap happens only now
  EXPECT_EQ(s.out.scrolls, (std::vector<Rect>{{10, 5, 19, 7}}));
  // The one scroll moved each window row up by one and blanked the bottom row, leaving the markers
  // untouched.
  EXPECT_EQ(s.text(9, 5, 12), " KLMNOPQRST ");
  EXPECT_EQ(s.text(9, 6, 12), "#UVWXYZ0123#");
  EXPECT_EQ(s.text(9, 7, 12), " !          ");
  EXPECT_EQ(s.con.cell(19, 7).attr, attr(7, 1));  // the new row takes the current colours
  s.con.newline();
  EXPECT_EQ(s.out.scrolls.size(), 2u);
  EXPECT_EQ(s.text(10, 6, 1), "!");
  EXPECT_EQ(s.con.column(), 1);
  // column() and row() are relative to the window. The newline scrolled a second time and put the
  // cursor on the window's last row, column 1.
  EXPECT_EQ(s.con.row(), 3);
  EXPECT_EQ(s.con.cell(10, 8).ch, ' ');
}

TEST(Window, PositionsOutsideTheWindowAreIgnored) {
  Screen s;
  s.con.set_window(Rect{10, 5, 19, 7});
  s.con.go_to(4, 2);
  // Each pair breaks the window's 10 by 3 size: a zero, a value past the edge, a negative number,
  // or an extreme int. None of them may move the cursor from (4, 2).
  const int bad[][2] = {{0, 1}, {1, 0}, {11, 1}, {1, 4}, {-5, 2}, {INT_MAX, 1}, {1, INT_MAX}, {INT_MIN, INT_MIN}};
  for (const auto& p : bad) {
    s.con.go_to(p[0], p[1]);
    EXPECT_EQ(s.con.column(), 4) << p[0] << "," << p[1];
    EXPECT_EQ(s.con.row(), 2) << p[0] << "," << p[1];
  }
  s.con.go_to(10, 3);
  // cursor_col and cursor_row give screen positions: window column 10 is screen 10+10-1 = 19, and
  // row 3 is 5+3-1 = 7.
  EXPECT_EQ(s.con.cursor_col(), 19);
  EXPECT_EQ(s.con.cursor_row(), 7);
}

TEST(ReadLine, EchoEditingAndLimits) {
  struct Case {
    const char* name;
    std::string keys;
    std::string line;
  } cases[] = {
      {"plain", "abc\r", "abc"},
      {"backspace as 8 and 127", "abx\x08y\x7f" "c\r", "abc"},
      {"backspace on an empty line", "\x08\x08" "a\r", "a"},
      {"special keys and control keys are ignored", std::string("a\0;\x1b\x01" "b\r", 7), "ab"},
      {"Latin-1 characters", "\xe4\xdf\r", "\xe4\xdf"},
      {"end of input ends the line", "abc", "abc"},
      {"at most 255 characters", std::string(300, 'x') + "\r", std::string(255, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.keys.push(c.keys);
    EXPECT_EQ(s.con.read_line(), c.line);
    // Longer lines wrap past row 1, so the echo is only checked when the line fits on one row.
    if (c.line.size() < 80) {
      EXPECT_EQ(s.text(1, 1, static_cast<int>(c.line.size()) + 1), c.line + " ");
      EXPECT_EQ(s.con.row(), 2);
      EXPECT_EQ(s.con.column(), 1);
    }
  }
}

TEST(ReadLine, BackspaceStepsBackOverAWrappedRow) {
  Screen s;
  s.con.set_window(Rect{1, 1, 5, 3});
  // Starting at window column 4, "ab" fills row 1 and "cd" wraps onto row 2. The three backspaces
  // remove d, c and b, crossing back onto row 1.
  s.con.go_to(4, 1);
  s.keys.push("abcd\x08\x08\x08x\r");
  EXPECT_EQ(s.con.read_line(), "ax");
  EXPECT_EQ(s.con.row_text(1).substr(0, 5), "   ax");
  EXPECT_EQ(s.con.row_text(2).substr(0, 5), "     ");
}

}  // namespace

namespace {

// A run that goes on reading long after its input has ended is stopped, and
// so is one whose output has gone away, where the run asks for it.
TEST(RunLimits, ReadsAtTheEndOfInput) {
  Screen s;
  s.keys.push("a\r");
  s.con.set_reads_at_end_limit(3);
  // After the queue runs dry, the read_line, read_key and wait_key use up the limit of 3, so the
  // fourth read throws.
  EXPECT_EQ(s.con.read_line(), "a");  // reads before the end do not count
  EXPECT_EQ(s.con.read_line(), "");
  EXPECT_EQ(s.con.read_key(), kKeyEscape);
  s.con.wait_key();
  EXPECT_THROW(s.con.read_key(), InputEnded);

  Screen unlimited;
  // Without a limit set, 2000 reads at the end of input all return without throwing.
  for (int i = 0; i < 2000; ++i) unlimited.con.read_key();
}

TEST(RunLimits, ClosedOutput) {
  struct Closing : MemoryBackend {
    bool closed = false;
    bool output_closed() const override { return closed; }
  } out;
  KeyQueue keys;
  Console con(out, keys);
  out.closed = true;
  con.write("x");  // the run did not ask: nothing happens
  con.set_end_on_closed_output(true);
  // Once the run asks for it, writing, starting a new line and even reading a key all throw when
  // output is closed.
  EXPECT_THROW(con.write("x"), OutputClosed);
  EXPECT_THROW(con.newline(), OutputClosed);
  EXPECT_THROW(con.read_key(), OutputClosed);
}

TEST(RunLimits, FailedOutput) {
  struct Failing : MemoryBackend {
    int error = 0;
    int output_error() const override { return error; }
  } out;
  KeyQueue keys;
  Console con(out, keys);
  out.error = ENOSPC;
  con.write("x");  // the run did not ask: nothing happens
  con.set_end_on_closed_output(true);
  // The unary plus turns each captureless lambda into a function pointer, so the braced list has
  // one element type. Each step must throw OutputFailed carrying the backend's error number.
  for (auto step : {+[](Console& c) { c.write("x"); }, +[](Console& c) { c.newline(); },
                    +[](Console& c) { c.flush(); }}) {
    try {
      step(con);
      ADD_FAILURE() << "the run goes on";
    } catch (const OutputFailed& f) {
      EXPECT_EQ(f.error, ENOSPC);
    }
  }
}

}  // namespace
