// The file subsystem's state of a run: the nine file slots, the file mode
// and the directory search. The results that file operations leave pending
// for %IORESULT are the engine's (Engine::io_result, op_error), since the
// console stops its output while one is pending; this state names them.
#pragma once

#include "base/dir_search.hpp"
#include "engine/engine.hpp"
#include "formats/channels.hpp"

namespace veldar {

class Files final : public PartState, public FileChannels {
 public:
  static constexpr Part kPart = Part::Files;
  explicit Files(Engine& e) : io_result(e.io_result), op_error(e.op_error), engine_(e) {
    engine_.file_channels = this;
  }
  ~Files() override {
    Files::close_all();
    engine_.file_channels = nullptr;
  }
  // Every open channel is closed, its buffered lines written out.
  void close_all() override;

  // PRINT #n and INPUT #n of the console statements.
  void print(Engine& e, int n) override;
  void input_line(Engine& e, int n, Str& line) override;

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

  int& io_result;     // pending I/O result; while set, console output stops
  int& op_error;      // pending operation error (directory search, processes)
  int file_mode = 2;  // how OPENRW and @FILESIZE open files
  FileSlot slots[9];  // the language uses 1 to 8
  DirSearch search;   // @FINDFIRST$ and @FINDNEXT$

 private:
  Engine& engine_;
};

inline Files& files(Engine& e) { return e.part<Files>(); }

// False, with the pending result 102, for a slot that was never assigned.
inline bool assigned(Files& f, const FileSlot& s) {
  if (!s.assigned) f.fail(dos::kNotAssigned);
  return s.assigned;
}

// The file subsystem's statements, functions and system variables.
void register_file_commands(Registry& r);

}  // namespace veldar
