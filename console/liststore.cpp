// The list store: up to 10000 texts that a program collects with ADDSTRING
// and ADDFILES, changes with LISTBOXITEM$ and reads with @LISTBOXITEM$ and
// %GETCOUNT.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "console/console_state.hpp"
#include "engine/engine.hpp"
#include "files/files.hpp"

namespace veldar {

namespace {

// Appends one entry; error 232 when the store is full. Returns false then.
bool list_add(Engine& e, std::string_view text) {
  auto& list = console_state(e).list;
  if (list.size() >= ConsoleState::kListCapacity) {
    e.raise_error(232);
    return false;
  }
  // The table is taken whole on first use, so adding never moves it again.
  if (list.capacity() < ConsoleState::kListCapacity) list.reserve(ConsoleState::kListCapacity);
  list.emplace_back(cut255(text));
  return true;
}

void cmd_clearlist(Engine& e) {
  e.handled = true;
  console_state(e).list.clear();
}

void cmd_addstring(Engine& e) {
  e.handled = true;
  e.scan(' ');
  list_add(e, e.cur.t());
}

// LISTBOXITEM$ n = text
void cmd_listboxitem(Engine& e) {
  e.handled = true;
  e.scan('=');
  int n = e.cur.i;
  e.scan(' ');
  auto& list = console_state(e).list;
  if (n < 0 || static_cast<std::size_t>(n) >= list.size()) {
    e.raise_error(233);
    return;
  }
  list[static_cast<std::size_t>(n)].assign(cut255(e.cur.t()));
}

// @LISTBOXITEM$(n): entry n; the empty string for a negative index.
void fn_listboxitem(Engine& e) {
  e.scan(')');
  int n = e.cur.i;
  e.cur.kind = Kind::String;
  const auto& list = console_state(e).list;
  if (n >= 0 && static_cast<std::size_t>(n) < list.size()) {
    e.cur.text.set(list[static_cast<std::size_t>(n)]);
    return;
  }
  e.cur.text.set({});
  if (n >= 0) e.raise_error(206);
}

// "*" matches any run of characters (also none), "?" any one character;
// case-sensitive. Backtracks only to the last "*", so time stays linear in
// practice and quadratic at worst.
bool wildcard_match(std::string_view pat, std::string_view name) {
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && (pat[p] == '?' || pat[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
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

// The item of a found entry: a directory the user may write to (attribute
// exactly "directory") in square brackets, anything else by its bare name.
std::string list_item(const std::string& path, std::string_view name) {
  struct stat st;
  bool plain_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), W_OK) == 0;
  if (!plain_dir) return std::string(name);
  std::string item = "[";
  item += name;
  item += ']';
  return item;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// ADDFILES mask: the entries of a directory whose names match the last path
// component of the mask, in the order the directory lists them.
void cmd_addfiles(Engine& e) {
  e.handled = true;
  e.scan(' ');
  std::string mask(e.cur.t());
  std::size_t slash = mask.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : mask.substr(0, slash == 0 ? 1 : slash);
  std::string prefix = slash == std::string::npos ? std::string() : mask.substr(0, slash + 1);
  std::string_view pattern = std::string_view(mask).substr(slash == std::string::npos ? 0 : slash + 1);

  if (pattern.find_first_of("*?") == std::string_view::npos) {
    // No wildcard: that one entry, if it exists.
    struct stat st;
    if (!pattern.empty() && ::stat(mask.c_str(), &st) == 0) list_add(e, list_item(mask, pattern));
  } else {
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (d) {
      while (dirent* ent = ::readdir(d.get())) {
        std::string_view name = ent->d_name;
        if (!wildcard_match(pattern, name)) continue;
        if (!list_add(e, list_item(prefix + std::string(name), name))) break;
      }
    }
  }
  // The end of the search is no failure the program has to see.
  files(e).op_error = 0;
}

void sv_getcount(Engine& e) { e.cur.set_numbers(static_cast<int32_t>(console_state(e).list.size()) - 1); }

}  // namespace

constexpr SysvarRow kSysvars[] = {
    {Sv::GETCOUNT, sv_getcount},
};

constexpr CommandRow kCommands[] = {
    {Cmd::CLEARLIST, cmd_clearlist},
    {Cmd::ADDSTRING, cmd_addstring},
    {Cmd::ADDFILES, cmd_addfiles},
    {Cmd::LISTBOXITEM, cmd_listboxitem},
};

constexpr FunctionRow kFunctions[] = {
    {Fn::LISTBOXITEM, fn_listboxitem},
};

void register_list_store(Registry& r) {
  r.register_table(kCommands);
  r.register_table(kSysvars);
  r.register_table(kFunctions);
}

}  // namespace veldar
