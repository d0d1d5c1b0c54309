// The file slots of a run and the results that file operations leave pending.
#pragma once

namespace veldar {

struct FileState {
  int io_result = 0;  // pending I/O result; while set, console output stops
  int op_error = 0;   // pending operation error (directory search, processes)
};

}  // namespace veldar
