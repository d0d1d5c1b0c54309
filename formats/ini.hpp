// INI files: sections introduced by a header line "[name]", followed by key
// lines "key=value". Looking a value up reads lines as a text channel reads
// them (cut at 255 characters); setting a value rewrites the text and keeps
// every line it does not change byte for byte.
//
// Rules shared by both:
// - a header is a line whose text, trimmed, is exactly "[" + section + "]";
// - a section's body runs to the next line whose first character is "[";
// - a key line holds "="; its key is the text before the first "=", trimmed;
//   names are compared exactly, case-sensitive.
#pragma once

#include <string>
#include <string_view>

#include "base/text.hpp"

namespace veldar {

// Finds the value of the first key line named `key` in the body of the
// first section named `section`, fed one line at a time.
class IniLookup {
 public:
  IniLookup(std::string_view section, std::string_view key);
  // Takes the next line (without its line end); false once the search has
  // ended, found or not.
  bool feed(std::string_view line);
  bool found() const { return found_; }
  // The value, trimmed; empty when nothing was found.
  std::string_view value() const { return value_.view(); }

 private:
  Str header_;
  Str key_;
  bool in_section_ = false;
  bool done_ = false;
  bool found_ = false;
  Str value_;
};

// Looks a value up in a whole INI text.
bool ini_lookup(std::string_view text, std::string_view section, std::string_view key, Str& value);

// The text of an INI file after setting `key` in `section` to `value`:
// every key line of that name in the section's body becomes key=value; when
// there is none, the line goes at the end of the body; without the section,
// its header and the line go at the end. New lines end as the text's first
// line does (LF or CR LF).
std::string ini_set(std::string_view text, std::string_view section, std::string_view key,
                    std::string_view value);

}  // namespace veldar
