// Joining the runtime executable and a compiled program into one program:
// a copy of the runtime, a zero byte, the compiled program, and the
// program's offset in bytes 112 to 115 of the copy.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace veldar {

inline constexpr std::string_view kLinkerTitle = "LINKER - VELDAR KONSOLE";

// A file a link could not open for reading, and why (errno).
struct UnreadableFile {
  std::string name;
  int err = 0;
};

// Links `program` behind a copy of `runtime` into `output`. Progress lines
// go to `say`. Returns the failure text, or an empty text on success; where
// the program or the runtime cannot be opened, `unreadable` names it. The
// output is written under a temporary name in its folder and renamed when
// complete, so a failed link leaves no half-written program behind; it
// gets the run bits of a new executable (0755 less the umask).
std::string link_program(const std::string& program, const std::string& runtime, const std::string& output,
                         const std::function<void(std::string_view)>& say, UnreadableFile& unreadable);

}  // namespace veldar
