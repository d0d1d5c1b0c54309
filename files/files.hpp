// The file subsystem's state of a run: the nine file slots, the file mode,
// the directory search, and the results that file operations leave pending
// for %IORESULT. While an I/O result is pending, console output stops.
#pragma once

#include "engine/engine.hpp"
#include "files/channels.hpp"
#include "files/dir_search.hpp"

namespace veldar {

class Files : public PartState {
 public:
  static constexpr Part kPart = Part::Files;
  explicit Files(Console& con) : con_(con) { con_.set_output_block(&io_result); }
  ~Files() override {
    Files::close_all();
    con_.set_output_block(nullptr);
  }
  // Every open channel is closed, its buffered lines written out.
  void close_all() override;

  // Records a failure; 0 changes nothing.
  void fail(int result) {
    if (result) io_result = result;
  }
  // Reads and clears the pending I/O result.
  int take_result() {
    int r = io_result;
    io_result = 0;
    return r;
  }

  int io_result = 0;  // pending I/O result; while set, console output stops
  int op_error = 0;   // pending operation error (directory search, processes)
  int file_mode = 2;  // how OPENRW and @FILESIZE open files
  FileSlot slots[9];  // the language uses 1 to 8
  DirSearch search;   // @FINDFIRST$ and @FINDNEXT$

 private:
  Console& con_;
};

inline Files& files(Engine& e) { return e.part<Files>(); }

// PRINT #n and INPUT #n, for the console's statements: the argument text
// starts with "#".
// Reads "#n" with the terminator ","; 0 (after error 210) outside 1 to 8.
int read_hash_file_number(Engine& e);
// Writes the rest of PRINT's list into slot n's text channel.
void print_to_file(Engine& e, int n);
// The next line of slot n's text channel; the empty line while an I/O
// result is pending or when the read fails (the failure stays pending).
void input_from_file(Engine& e, int n, Str& line);

}  // namespace veldar
