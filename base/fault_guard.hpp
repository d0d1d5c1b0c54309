// Copies to and from memory-mapped files that another program may cut
// short at any moment: a copy that touches a page past the file's new end
// fails (false) instead of ending the process with SIGBUS.
#pragma once

#include <cstddef>

namespace veldar {

// Copies n bytes; false when the copy touched a mapped page that no longer
// exists in its file (some bytes may then have been copied).
bool guarded_copy(void* dst, const void* src, std::size_t n);

}  // namespace veldar
