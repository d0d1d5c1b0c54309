// Reading a source program into the lines of the line table: include files
// spliced in, continuation lines joined, "$P+" noted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veldar {

struct SourceProgram {
  std::vector<std::string> lines;  // lines[0] is not used
  bool masked = false;             // "$P+" stood in the main file
  int error = 0;                   // load error 901 to 904, or 0
};

// Loads a program whose main file holds `main_text`; include files are read
// from the file system. At most `max_lines` lines are accepted.
SourceProgram load_source(std::string_view main_text, int max_lines);

// The whole content of a file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& out);

// Appends the extension when the name holds no "." anywhere.
std::string with_default_extension(std::string name, std::string_view ext);

// The name up to and including its first ".", followed by `ext`.
std::string derived_name(const std::string& name, std::string_view ext);

}  // namespace veldar
