// Argument reading that the file subsystem's handlers share.
#pragma once

#include <string>

#include "engine/engine.hpp"
#include "files/files.hpp"

namespace veldar {

// "#n" of a file statement: the "#" is required (error 104, after which n
// is still read when the program goes on), n is read up to `terminator`
// and must be 1 to 8 (error 210). Returns n, or 0 when nothing may be
// accessed.
int statement_file_number(Engine& e, int terminator);

// The file number of a function, with or without "#", read up to ")".
// Returns 1 to 8, or 0 after error 210.
int function_file_number(Engine& e);

// False, with the pending result 102, for a slot that was never assigned.
inline bool assigned(Files& f, const FileSlot& s) {
  if (!s.assigned) f.fail(dos::kNotAssigned);
  return s.assigned;
}

// A name or path argument: a string is required.
inline std::string read_name(Engine& e, int terminator) {
  e.scan(terminator, Expect::String);
  return std::string(e.cur.t());
}

// Result setters; the evaluator makes the integer the long's low 16 bits.
inline void set_result(Engine& e, Kind kind, int64_t v) {
  int32_t l = v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
  e.cur.kind = kind;
  e.cur.set_numbers(l);
}
inline void set_text_result(Engine& e, std::string_view s) {
  e.cur.kind = Kind::String;
  e.cur.text.set(s);
}

}  // namespace veldar
