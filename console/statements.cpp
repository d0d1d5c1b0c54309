// Console statements: output with PRINT, the cursor, colours and clearing,
// line input with INPUT, the key waits, and the commands of the windowed
// dialect that have nothing to do on a text console. The list store lives
// in liststore.cpp, framed boxes and MESSAGEBOX in tbox.cpp.
#include <algorithm>

#include "base/convert.hpp"
#include "console/console_state.hpp"
#include "engine/kit.hpp"
#include "engine/print.hpp"

namespace veldar {


namespace {

// PRINT's text on the console.
class ConsoleSink final : public PrintSink {
 public:
  explicit ConsoleSink(Console& con) : con_(con) {}
  void text(std::string_view s) override { con_.write(s); }
  void newline() override { con_.newline(); }

 private:
  Console& con_;
};

void cmd_print(Engine& e) {
  if (e.args.empty()) {
    e.con.newline();
    return;
  }
  if (e.args.front() == '#') {
    int n = read_slot(e, ',', kFileChannelSlot);
    if (e.file_channels) e.file_channels->print(e, n);
    return;
  }
  ConsoleSink sink(e.con);
  print_list(e, sink);
}

void cmd_locate(Engine& e) {
  e.scan(',', Expect::Number);
  int row = e.cur.i;
  e.scan(' ', Expect::Number);
  e.con.go_to(e.cur.i, row);
}

void cmd_color(Engine& e) {
  e.scan(',', Expect::Number);
  int fore = e.cur.i;
  e.scan(' ', Expect::Number);
  e.con.set_foreground(fore);
  e.con.set_background(e.cur.i);
}

void cmd_cls(Engine& e) {
  e.con.clear_window();
}

// WINDOW clears like CLS and ignores its arguments; compiled programs keep
// the screen as it is.
void cmd_window(Engine& e) {
  if (e.front_end() != FrontEnd::Compiled) e.con.clear_window();
}

void cmd_beep(Engine& e) {
  if (!e.con.output_blocked()) e.con.beep();
}

// WAITKEY, WAITSCAN and WAITINPUT: one key into the keyboard registers,
// both codes of a special key; nothing is echoed. A scan code that @INKEY$
// kept back is taken first, as a key of its own.
void cmd_waitkey(Engine& e) {
  console_state(e).last_scan = 0;
  if (console_state(e).pending_key >= 0) {
    console_state(e).last_key = static_cast<uint8_t>(console_state(e).pending_key);
    console_state(e).pending_key = -1;
    return;
  }
  int k = e.con.read_key();
  console_state(e).last_key = static_cast<uint8_t>(k);
  if (k == 0) console_state(e).last_scan = static_cast<uint8_t>(e.con.read_key());
}

void cmd_input(Engine& e) {
  int file = 0;
  if (!e.args.empty() && e.args.front() == '#') {
    file = read_slot(e, ',', kFileChannelSlot);
    if (file == 0) return;
    e.trim_args();
  }
  std::string_view raw = e.args.view();
  if (raw.size() > 32) raw = raw.substr(0, 32);
  Str name;
  for (unsigned char c : raw) name.push_back(static_cast<char>(name_upper(c)));
  Pool pool = pool_of(name);
  int idx = pool == Pool::Int || pool == Pool::Long || pool == Pool::Str || pool == Pool::Float
                ? e.find_var(name)
                : -1;
  if (idx < 0) {
    e.raise_error(215, name);
  } else {
    // While an I/O result is pending nothing is read: the variable gets the
    // empty line.
    Str line;
    if (file != 0) {
      if (e.file_channels) e.file_channels->input_line(e, file, line);
    } else if (e.io_result == 0) {
      console_state(e).pending_key = -1;  // half a special key has no place in a line
      line.assign(e.con.read_line());
    }
    switch (pool) {
      case Pool::Str:
        console_state(e).input_str = line;
        e.vars.str_at(idx) = console_state(e).input_str;
        break;
      case Pool::Int: {
        int32_t v;
        console_state(e).input_int = low16(read_integer(line, v) ? v : 0);
        e.vars.int_at(idx) = console_state(e).input_int;
        break;
      }
      case Pool::Long: {
        int32_t v;
        console_state(e).input_long = read_integer(line, v) ? v : 0;
        e.vars.long_at(idx) = console_state(e).input_long;
        break;
      }
      default: {
        double v;
        console_state(e).input_float = read_float(line, v) ? v : 0.0;
        e.vars.float_at(idx) = console_state(e).input_float;
        break;
      }
    }
  }
  // Console input leaves an empty line below the entered one.
  if (file == 0) e.con.newline();
}

// Commands of the windowed dialect: accepted, arguments not evaluated.
void cmd_no_effect(Engine&) {}

// The INPUT result slots and the keyboard registers.
void sv_input_int(Engine& e) { e.cur.set_numbers(console_state(e).input_int); }
void sv_input_long(Engine& e) { e.cur.set_numbers(console_state(e).input_long); }
void sv_input_float(Engine& e) {
  // Like a float variable: the long is the float cut toward zero.
  e.cur.f = console_state(e).input_float;
  e.cur.l = float_to_long(e.cur.f);
  e.cur.i = low16(e.cur.l);
}
void sv_input_str(Engine& e) { e.cur.text.set(console_state(e).input_str); }
void sv_key(Engine& e) { e.cur.set_numbers(console_state(e).last_key); }
void sv_scankey(Engine& e) { e.cur.set_numbers(console_state(e).last_scan); }
// Dialog and window state of the windowed dialect: nothing on a text console.
void sv_zero(Engine& e) { e.cur.set_numbers(0); }
void sv_empty(Engine& e) { e.cur.text.set(""); }

std::unique_ptr<PartState> make_console_state(Engine&) { return std::make_unique<ConsoleState>(); }

}  // namespace

constexpr SysvarRow kSysvars[] = {
    {Sv::INPUT_INT, sv_input_int},
    {Sv::INPUT_LONG, sv_input_long},
    {Sv::INPUT_FLOAT, sv_input_float},
    {Sv::INPUT_STR, sv_input_str},
    {Sv::KEY, sv_key},
    {Sv::SCANKEY, sv_scankey},
    {Sv::GETINPUT, sv_empty},
    {Sv::GETTEXT, sv_empty},
    {Sv::BUTTON, sv_zero},
    {Sv::GETCURSEL, sv_zero},
};

constexpr CommandRow kCommands[] = {
    {Cmd::WINDOWTITLE, cmd_no_effect},
    {Cmd::WINDOWSTYLE, cmd_no_effect},
    {Cmd::SHOWMAX, cmd_no_effect},
    {Cmd::SHOWMIN, cmd_no_effect},
    {Cmd::SHOWNORMAL, cmd_no_effect},
    {Cmd::SETWINDOWPOS, cmd_no_effect},
    {Cmd::FONT, cmd_no_effect},
    {Cmd::PRINT, cmd_print},
    {Cmd::LOCATE, cmd_locate},
    {Cmd::COLOR, cmd_color},
    {Cmd::CLS, cmd_cls},
    {Cmd::WINDOW, cmd_window},
    {Cmd::BEEP, cmd_beep},
    {Cmd::INPUT, cmd_input},
    {Cmd::WAITKEY, cmd_waitkey},
    {Cmd::WAITSCAN, cmd_waitkey},
    {Cmd::WAITINPUT, cmd_waitkey},
};

void register_console_commands(Registry& r) {
  r.register_state(Part::Console, make_console_state);
  r.register_table(kCommands);
  r.register_table(kSysvars);
  register_list_store(r);
  register_boxes(r);
  register_keyboard_functions(r);
}

}  // namespace veldar
