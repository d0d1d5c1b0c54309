// The structure file that a new table is created from: one field per line,
// "name;type;length;decimals".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/db_error.hpp"

namespace veldar::db {

// A table holds at most this many fields when it is created here.
inline constexpr std::size_t kMaxCreateFields = 128;

struct FieldSpec {
  std::string name;  // upper case, at most 10 characters
  char type = 'C';   // C, D, L, M or N
  uint8_t length = 0;
  uint8_t decimals = 0;
};

// Reads the fields of a structure file's text. Lines that hold nothing but
// blanks are passed over. Stops at the first bad line with the error
// (801 duplicate name, 802 bad length, 803 bad decimals, 616 more than 128
// fields; `file_name` is the detail of the last) and returns false.
bool parse_structure(std::string_view text, std::string_view file_name, std::vector<FieldSpec>& out,
                     DbError& error);

}  // namespace veldar::db
