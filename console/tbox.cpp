// TBOX draws a framed, cleared rectangle with box-drawing characters;
// MESSAGEBOX and @MESSAGEBOX show the message box with the title "MELDUNG".
#include "console/console_state.hpp"
#include "engine/kit.hpp"

namespace veldar {

namespace {

// Code page 437 frame characters of the four styles: top-left, top-right,
// bottom-left, bottom-right, horizontal, vertical. Style 3 is all blanks.
struct FrameStyle {
  unsigned char tl, tr, bl, br, h, v;
};
constexpr FrameStyle kStyles[4] = {
    {218, 191, 192, 217, 196, 179},  // single
    {201, 187, 200, 188, 205, 186},  // double
    {213, 184, 212, 190, 205, 179},  // double horizontal, single vertical
    {' ', ' ', ' ', ' ', ' ', ' '},  // no frame
};

// One character at a position of the current window. Blanks are drawn as
// plain cells, the rest as frame characters.
void put(Console& con, int col, int row, unsigned char c) {
  con.go_to(col, row);
  if (c == ' ')
    con.draw(" ");
  else
    con.draw_frame_char(c);
}

// TBOX row1,col1-row2,col2;style
void cmd_tbox(Engine& e) {
  e.scan(',');
  int row1 = static_cast<uint8_t>(e.cur.i);
  e.scan('-');
  int col1 = static_cast<uint8_t>(e.cur.i);
  e.scan(',');
  int row2 = static_cast<uint8_t>(e.cur.i);
  e.scan(';');
  int col2 = static_cast<uint8_t>(e.cur.i);
  e.scan(' ');
  unsigned style = static_cast<uint8_t>(e.cur.i);
  if (row2 > 24 || col2 > 79) {
    e.raise_error(222);
    return;
  }
  const FrameStyle& s = kStyles[style < 4 ? style : 0];
  Console& con = e.con;
  const int width = col2 - col1 + 1, height = row2 - row1 + 1;
  const int right = col1 + width - 1, bottom = row1 + height - 1;

  put(con, col1, row1, s.tl);
  put(con, right, row1, s.tr);
  for (int i = 1; i <= width - 2; ++i) put(con, col1 + i, row1, s.h);
  for (int i = 1; i <= width - 2; ++i) put(con, col1 + i, bottom, s.h);
  for (int i = 1; i <= height - 2; ++i) put(con, col1, row1 + i, s.v);
  for (int i = 1; i <= height - 2; ++i) put(con, right, row1 + i, s.v);
  put(con, col1, bottom, s.bl);
  put(con, right, bottom, s.br);
  // The inside: at most 78 blanks per row, since col2 is at most 79.
  static constexpr std::string_view kBlanks = "                                                                                ";
  if (width > 2) {
    for (int r = row1 + 1; r <= bottom - 1; ++r) {
      con.go_to(col1 + 1, r);
      con.draw(kBlanks.substr(0, static_cast<std::size_t>(width - 2)));
    }
  }
  con.go_to(col1 + 1, row1 + 1);
}

// The three arguments of MESSAGEBOX and @MESSAGEBOX (the last one ended by
// `last_term`) and the box.
void message_box(Engine& e, int last_term, Expect last_type) {
  e.scan(',', Expect::String);
  Str text(e.cur.t());
  e.scan(',', Expect::String);
  Str caption(e.cur.t());
  e.scan(last_term, last_type);
  e.show_message({"MELDUNG", text, caption});
}

void cmd_messagebox(Engine& e) {
  message_box(e, ' ', Expect::Number);
}

// The box has no buttons: the result is the integer the last argument left
// in the current value.
void fn_messagebox(Engine& e) {
  message_box(e, ')', Expect::Any);
  e.cur.kind = Kind::Integer;
}

}  // namespace

constexpr CommandRow kCommands[] = {
    {Cmd::TBOX, cmd_tbox},
    {Cmd::MESSAGEBOX, cmd_messagebox},
};

constexpr FunctionRow kFunctions[] = {
    {Fn::MESSAGEBOX, fn_messagebox},
};

void register_boxes(Registry& r) {
  r.register_table(kCommands);
  r.register_table(kFunctions);
}

}  // namespace veldar
