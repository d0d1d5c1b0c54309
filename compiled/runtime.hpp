// How the runtime finds and reads its program: a compiled program file
// named on the command line, or a program appended to its own executable
// (whose offset the linker wrote into bytes 112 to 115).
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

#include "compiled/format.hpp"

namespace veldar {

// Position of the program offset field in an executable.
inline constexpr std::size_t kOffsetField = 112;

// The program offset stored in the executable at `path`; 0 when the file
// holds none or cannot be read. An executable with an offset is a linked
// program: it runs the program appended to it, whatever its arguments.
uint32_t appended_program_offset(const std::string& path);

// Reads the compiled program that starts at `offset` of the file at `path`
// (to the end of the file). False when the file cannot be opened (errno
// EINTR when `interrupt` was set while opening waited, as for a pipe);
// load errors are left in `program.error`.
bool read_program_file(const std::string& path, uint32_t offset, LoadedProgram& program,
                       const volatile std::sig_atomic_t* interrupt = nullptr);

}  // namespace veldar
