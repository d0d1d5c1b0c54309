// Keyboard functions: @INKEY$ and @GETKEY$ read keys, @KEYIN and @SCANKEY
// test the last key read. A special key arrives as 0 followed by its scan
// code.
#include <cstring>

#include "console/console_state.hpp"
#include "engine/kit.hpp"

namespace veldar {

namespace {

void set_char(Engine& e, int code) {
  char c = static_cast<char>(code & 0xFF);
  set_text_result(e, std::string_view(&c, 1));
}

// The next key of the program: the second code that @INKEY$ kept back, or
// a key from the console (waits). `special` tells whether it is the 0 that
// starts a special key; a scan code kept back never is.
int next_key(Engine& e, bool& special) {
  int k = console_state(e).pending_key;
  if (k >= 0) {
    console_state(e).pending_key = -1;
    special = false;
    return k;
  }
  k = e.con.read_key() & 0xFF;
  special = k == 0;
  return k;
}

// Does not wait. A special key delivers its 0 now and keeps its scan code
// for the next read. The keyboard registers stay as they are.
void fn_inkey(Engine& e) {
  if (console_state(e).pending_key < 0 && !e.con.key_pressed()) {
    set_text_result(e, "");
    return;
  }
  bool special;
  int k = next_key(e, special);
  if (special) console_state(e).pending_key = e.con.read_key() & 0xFF;
  set_char(e, k);
}

// Waits for a key and keeps it in the keyboard registers; the scan-code
// register changes only for a special key.
void fn_getkey(Engine& e) {
  bool special;
  int k = next_key(e, special);
  console_state(e).last_key = static_cast<uint8_t>(k);
  if (special) console_state(e).last_scan = static_cast<uint8_t>(e.con.read_key() & 0xFF);
  set_char(e, k);
}

void fn_keyin(Engine& e) {
  e.scan(')', Expect::String);
  std::string_view t = e.cur.t();
  bool found = !t.empty() && std::memchr(t.data(), console_state(e).last_key, t.size()) != nullptr;
  set_number(e, Kind::Integer, found ? 1 : 0, found ? 1 : 0);
}

void fn_scankey(Engine& e) {
  Num x = read_num(e, ')');
  bool same = x.i == console_state(e).last_scan;
  set_number(e, Kind::Integer, same ? 1 : 0, same ? 1 : 0);
}

}  // namespace

constexpr FunctionRow kFunctions[] = {
    {Fn::INKEY, fn_inkey},
    {Fn::GETKEY, fn_getkey},
    {Fn::KEYIN, fn_keyin},
    {Fn::SCANKEY, fn_scankey},
};

void register_keyboard_functions(Registry& r) {
  r.register_table(kFunctions);
}

}  // namespace veldar
