// The list store: up to 10000 texts that a program collects with ADDSTRING
// and ADDFILES, changes with LISTBOXITEM$ and reads with @LISTBOXITEM$ and
// %GETCOUNT.
#include <string>

#include "base/dir_search.hpp"
#include "console/console_state.hpp"
#include "engine/kit.hpp"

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
  console_state(e).list.clear();
}

void cmd_addstring(Engine& e) {
  e.scan(' ');
  list_add(e, e.cur.t());
}

// LISTBOXITEM$ n = text
void cmd_listboxitem(Engine& e) {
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

// ADDFILES mask: the entries of a directory whose names match the last path
// component of the mask, in the order the directory lists them.
void cmd_addfiles(Engine& e) {
  e.scan(' ');
  DirSearch search;
  std::string item;
  for (int r = search.first(e.cur.t(), item); r == search_result::kFound; r = search.next(item))
    if (!list_add(e, item)) break;
  // The end of the search is no failure the program has to see.
  e.op_error = 0;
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
