/*
 * Finds the entries of one directory whose names match the last component of a pattern.
 * DirSearch::first splits the pattern into a directory prefix and that component. Without "*" or
 * "?" it only checks that the whole path exists; otherwise it opens the directory and hands over
 * to next. next reads entries until wildcard_match accepts one, names it through listing_name, and
 * closes the directory once it runs out. first must come before next, because next relies on the
 * dir_, prefix_ and pattern_ that first sets.
 */
#include "base/dir_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace veldar {

// Backtracks only to the last "*", so the time stays linear in practice and
// quadratic at worst.
bool wildcard_match(std::string_view pat, std::string_view name) {
  // star is the last "*" seen and mark is how far into the name it has reached; on a mismatch that
  // star takes one more character. For example, with "a*c" and "abc", "c" fails against "b", then
  // p returns to 2 and n to 2, and "c" matches.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pat.size() && (pat[p] == '?' || pat[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

int file_attributes(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A link that points nowhere is still an entry of its directory.
    if (::lstat(path.c_str(), &st) != 0) return -1;
  }
  bool dir = S_ISDIR(st.st_mode);
  int attr = dir ? 16 : 32;
  if (::access(path.c_str(), W_OK) != 0) attr |= 1;
  // This tests the first character of the whole path, so ".x" gets 2 and "dir/.x" does not.
  if (!dir && !path.empty() && path[0] == '.') attr |= 2;
  return attr;
}

std::string listing_name(const std::string& path, std::string_view name) {
  struct stat st;
  // A directory that stat cannot reach, or that the user may not write to, is named plain.
  bool plain_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
  if (!plain_dir) return std::string(name);
  std::string item = "[";
  item += name;
  item += ']';
  return item;
}

int DirSearch::first(std::string_view pattern, std::string& item) {
  // Closing any earlier search makes first a restart.
  end();
  item.clear();
  std::size_t slash = pattern.rfind('/');
  std::string_view last = slash == std::string_view::npos ? pattern : pattern.substr(slash + 1);
  // The prefix keeps its "/", so next can form each path as prefix_ plus the entry name.
  prefix_.assign(slash == std::string_view::npos ? std::string_view() : pattern.substr(0, slash + 1));
  pattern_.assign(last);
  if (last.find_first_of("*?") == std::string_view::npos) {
    // No wildcard: that one entry, if it exists.
    std::string path(pattern);
    struct stat st;
    // A pattern that ends in "/" leaves last empty and reports not found.
    if (last.empty() || (::stat(path.c_str(), &st) != 0 && ::lstat(path.c_str(), &st) != 0))
      return search_result::kPathNotFound;
    item = listing_name(path, last);
    return search_result::kFound;
  }
  std::string dir = prefix_.empty() ? std::string(".") : prefix_;
  dir_.reset(::opendir(dir.c_str()));
  if (!dir_) return search_result::kPathNotFound;
  return next(item);
}

int DirSearch::next(std::string& item) {
  item.clear();
  if (!dir_) return search_result::kNoMoreEntries;
  while (dirent* ent = ::readdir(dir_.get())) {
    std::string_view name = ent->d_name;
    // readdir also yields "." and "..", so a pattern such as "*" lists them too.
    if (!wildcard_match(pattern_, name)) continue;
    item = listing_name(prefix_ + std::string(name), name);
    return search_result::kFound;
  }
  // Later next calls then find dir_ null and return kNoMoreEntries.
  end();
  return search_result::kNoMoreEntries;
}

void DirSearch::end() { dir_.reset(); }

}  // namespace veldar
