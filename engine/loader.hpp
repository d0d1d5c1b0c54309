// Reading a source program into the lines of the line table: include files
// spliced in, continuation lines joined, "$P+" noted; and the names of the
// program files the four programs open and write.
#pragma once

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

namespace veldar {

// Error number of a load that Ctrl+C or SIGTERM stopped ("Programm abgebrochen!").
inline constexpr int kLoadInterrupted = 999;

// A run of line-table lines that come from one file, one physical line each.
struct SourceSpan {
  int first_line;       // first line-table line of the run
  int first_file_line;  // its physical line in the file
  int file;             // index into SourceMap::files
};

// Where the lines of the line table come from: the line table is flat
// (include files are spliced in), messages name a line by its file and
// its own line there.
struct SourceMap {
  std::vector<std::string> files;  // main file first, then the include files
  std::vector<SourceSpan> spans;   // ascending by first_line

  // The file (index into files) and physical line of a line-table line;
  // false when the line is not known.
  bool locate(int line, int& file, int& file_line) const;
  // "FILE:LINE" of a line-table line, for messages that editors and build
  // tools can follow; empty when the line is not known.
  std::string where(int line) const;
};

struct SourceProgram {
  std::vector<std::string> lines;  // lines[0] is not used
  bool masked = false;             // "$P+" stood in the main file
  int error = 0;                   // load error 901 to 904, kLoadInterrupted, or 0
  int error_line = 0;              // line-table line the load error belongs to
  std::string include_name;        // error 903: the include file as written
  int include_errno = 0;           // and why it could not be read
  SourceMap map;
  // Line-table lines whose UTF-8 text held characters past Latin-1, which
  // became "?".
  std::vector<int> replaced_lines;
  // "FILE:LINE: ..." for each of them, the load warnings.
  std::vector<std::string> replacement_warnings() const;

  std::string where(int line) const { return map.where(line); }
  // The load error as "FILE:LINE: message", with the include file that
  // could not be read and why.
  std::string located_error() const;
};

struct LoadOptions {
  std::string main_name;  // the main file's name, as the user gave it
  // Set by Ctrl+C or SIGTERM: reading and opening files gives up.
  const volatile std::sig_atomic_t* interrupt = nullptr;
  // The main text ends where reading stopped at source_size_limit().
  bool main_text_cut = false;
};

// Loads a program whose main file holds `main_text`; include files are read
// from the file system. At most `max_lines` lines are accepted.
SourceProgram load_source(std::string_view main_text, int max_lines, const LoadOptions& options = {});

// No valid program of `max_lines` lines is longer than this many bytes
// (each line holds at most 255 characters, UTF-8 or Latin-1, with room for
// blanks at its end); reading stops there, so an endless file such as a
// device ends in a load error instead of filling the memory.
std::size_t source_size_limit(int max_lines);

enum class ReadStatus {
  Ok,
  Failed,       // cannot be opened or read; errno tells why
  Interrupted,  // Ctrl+C or SIGTERM arrived while opening or reading
  Cut,          // longer than the limit: `out` holds the first `limit` bytes
};

// Reads a program file of at most `limit` bytes.
ReadStatus read_source_file(const std::string& path, std::string& out, std::size_t limit,
                            const volatile std::sig_atomic_t* interrupt = nullptr);

// The whole content of a file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& out);

// Appends the extension when the last part of the path holds no ".".
std::string with_default_extension(std::string name, std::string_view ext);

// The program file a command-line argument names: the argument with the
// default extension `ext` added as with_default_extension. Where the
// extension was added and no such file exists, the name with the extension
// in the other letter case is taken if that one exists, since a file system
// that tells case apart may hold "hallo.vls" for "hallo.VLS".
std::string program_file_name(const std::string& arg, std::string_view ext);

// The name of an existing file for `name`: the name itself, or where it
// does not exist, the name with its extension in lower or upper case.
std::string existing_case_variant(const std::string& name);

// The name in its folder, its last part up to and including its first ".",
// followed by `ext`: "../p/prog.vls" gives "../p/prog.vlc".
std::string derived_name(const std::string& name, std::string_view ext);

// Why a program file cannot be opened, in the messages' language.
std::string file_problem(int err);

// A command-line argument as the engine's Latin-1 text: converted from
// UTF-8 where it is UTF-8, as source files are.
std::string argument_text(std::string_view arg);

}  // namespace veldar

namespace veldar {

// Answers "--help" and "-h" with `usage` and "--version" with the version
// line of `program`, on standard output: the texts are UTF-8, written as
// Latin-1 when the terminal does not speak UTF-8. Returns true when the
// first argument was one of them: the caller then ends with exit code 0.
bool answer_info_option(int argc, const char* const* argv, std::string_view program, std::string_view usage,
                        bool utf8);

// Writes "PROGRAM: FILE: REASON" on standard error: why a program file
// could not be opened, for the user after the terminal is restored.
void report_file_problem(std::string_view program, const std::string& file, int err);

// Writes a Latin-1 message line on standard error, in UTF-8 where the
// terminal speaks it: "FILE:LINE: message" of a load error, for the user
// after the terminal is restored and for editors that follow it.
void report_line(std::string_view text, bool utf8);

}  // namespace veldar
