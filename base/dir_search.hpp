// The directory search behind @FINDFIRST$, @FINDNEXT$ and ADDFILES: the
// entries of one directory whose names match the last component of a
// pattern, in the order the directory lists them, each named as a listing
// shows it.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <string_view>

namespace veldar {

// "*" matches any run of characters (also none), "?" any one character;
// every other character itself, case-sensitive. A name that begins with "."
// is matched like any other.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The attribute bits of a file as a directory listing reports them: 16 for
// a directory, else 32; plus 1 when the user may not write to it; plus 2
// for a file (not a directory) whose name as given begins with ".". -1 when
// nothing exists under that path.
int file_attributes(const std::string& path);

// How a listing names an entry: a directory the user may write to (the
// attribute bits exactly 16) in square brackets, anything else plain.
std::string listing_name(const std::string& path, std::string_view name);

// Results of a search step, as the pending operation error reports them.
namespace search_result {
inline constexpr int kFound = 0;
inline constexpr int kPathNotFound = 3;
inline constexpr int kNoMoreEntries = 18;
}  // namespace search_result

class DirSearch {
 public:
  // Starts a search for `pattern` (a path whose last component may hold
  // "*" and "?") and puts the first match into `item`. A pattern without
  // wildcards looks up exactly that path. Returns a search_result number.
  int first(std::string_view pattern, std::string& item);
  // The next match of the running search.
  int next(std::string& item);
  // Ends the search (the directory is closed).
  void end();

 private:
  struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir_;
  std::string prefix_;   // the pattern's directory part, with its "/"
  std::string pattern_;  // the last component
};

}  // namespace veldar
