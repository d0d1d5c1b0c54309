// The file subsystem's state of a run: the results that file operations
// leave pending for %IORESULT. While an I/O result is pending, console
// output stops.
#pragma once

#include "engine/engine.hpp"

namespace veldar {

class Files : public PartState {
 public:
  static constexpr Part kPart = Part::Files;
  explicit Files(Console& con) : con_(con) { con_.set_output_block(&io_result); }
  ~Files() override { con_.set_output_block(nullptr); }

  int io_result = 0;  // pending I/O result; while set, console output stops
  int op_error = 0;   // pending operation error (directory search, processes)

 private:
  Console& con_;
};

inline Files& files(Engine& e) { return e.part<Files>(); }

}  // namespace veldar
