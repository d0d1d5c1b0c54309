// Console state of a run that the statements and functions share: the
// keyboard registers, the INPUT result slots and the list store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "base/text.hpp"

namespace veldar {

class ConsoleState : public PartState {
 public:
  static constexpr Part kPart = Part::Console;
  void close_all() override {
    list.clear();
    list.shrink_to_fit();
  }

  uint8_t last_key = 0;   // %KEY
  uint8_t last_scan = 0;  // %SCANKEY
  // The second code of a special key that @INKEY$ has split off and not yet
  // handed out; -1 when none. The next key read of any statement takes it
  // first, so the two codes of one key are never separated by another key.
  int pending_key = -1;
  int16_t input_int = 0;  // %INPUT
  int32_t input_long = 0;
  double input_float = 0;
  Str input_str;
  // The list store: entries 0 to size()-1; %GETCOUNT is size()-1.
  static constexpr std::size_t kListCapacity = 10000;
  std::vector<std::string> list;
};

inline ConsoleState& console_state(Engine& e) { return e.part<ConsoleState>(); }

// The console subsystem's statements, functions and system variables.
void register_console_commands(Registry& r);
// Its groups: the list store, the boxes, the keyboard functions.
void register_list_store(Registry& r);
void register_boxes(Registry& r);
void register_keyboard_functions(Registry& r);

}  // namespace veldar
