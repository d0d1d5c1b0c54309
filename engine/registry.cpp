/*
 * Builds the lookup tables of commands, functions and system variables from the X-macro rows of
 * the three .def lists, where a row's position in its list is its id. Name lookups use hash maps
 * built once on first use, holding only the rows marked for the interpreter. Each Registry fills
 * its own token tables, byte to id, in which the first row of a token wins. Installing a handler,
 * or a subsystem's state factory, into a slot that is already filled throws logic_error.
 */
#include "engine/registry.hpp"

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace veldar {

namespace {

constexpr NameRow kCommandRows[] = {
#define X(id, name, token, interp, sys) {name, token, interp != 0, sys != 0},
#include "engine/commands.def"
#undef X
};
constexpr NameRow kFunctionRows[] = {
#define X(id, name, token, interp, sys) {name, token, interp != 0, sys != 0},
#include "engine/functions.def"
#undef X
};
constexpr NameRow kSysvarRows[] = {
#define X(id, name, token, interp, sys) {name, token, interp != 0, sys != 0},
#include "engine/sysvars.def"
#undef X
};

template <typename Id, std::size_t N>
std::unordered_map<std::string_view, Id> name_map(const NameRow (&rows)[N]) {
  std::unordered_map<std::string_view, Id> m;
  for (std::size_t i = 0; i < N; ++i)
    if (rows[i].interpreter && !rows[i].name.empty()) m.emplace(rows[i].name, static_cast<Id>(i));
  return m;
}

struct NameMaps {
  std::unordered_map<std::string_view, Cmd> cmd = name_map<Cmd>(kCommandRows);
  std::unordered_map<std::string_view, Fn> fn = name_map<Fn>(kFunctionRows);
  std::unordered_map<std::string_view, Sv> sv = name_map<Sv>(kSysvarRows);
};

const NameMaps& maps() {
  // A function-local static is built on the first call, and C++ makes that initialisation happen
  // once even across threads.
  static const NameMaps m;
  return m;
}

template <typename Id>
Id find(const std::unordered_map<std::string_view, Id>& m, std::string_view k) {
  auto it = m.find(k);
  // An unknown name gives kNone.
  return it == m.end() ? Id::kNone : it->second;
}

}  // namespace

const NameRow& command_row(Cmd c) { return kCommandRows[static_cast<std::size_t>(c)]; }
const NameRow& function_row(Fn f) { return kFunctionRows[static_cast<std::size_t>(f)]; }
const NameRow& sysvar_row(Sv s) { return kSysvarRows[static_cast<std::size_t>(s)]; }

Cmd Registry::command_by_name(std::string_view word) const { return find(maps().cmd, word); }
Fn Registry::function_by_name(std::string_view name) const { return find(maps().fn, name); }
Sv Registry::sysvar_by_name(std::string_view name) const { return find(maps().sv, name); }

Registry::Registry() {
  fill_tokens();
  register_engine_commands(*this);
}

// The Empty form gets token tables but no engine commands installed.
Registry::Registry(Empty) { fill_tokens(); }

void Registry::fill_tokens() {
  // Every slot starts as kNone so that the first-wins test below can see which tokens are already
  // taken; token 0 is never entered.
  for (auto& t : cmd_token_) t = Cmd::kNone;
  for (auto& t : fn_token_) t = Fn::kNone;
  for (auto& t : sv_token_) t = Sv::kNone;
  // The first row of a token wins (REM for the comment forms, DRAWPROGICON
  // for 0x78, LIST% for 0xB7).
  for (std::size_t i = 0; i < kCmdCount; ++i)
    if (kCommandRows[i].token && cmd_token_[kCommandRows[i].token] == Cmd::kNone)
      cmd_token_[kCommandRows[i].token] = static_cast<Cmd>(i);
  for (std::size_t i = 0; i < kFnCount; ++i)
    if (kFunctionRows[i].token && fn_token_[kFunctionRows[i].token] == Fn::kNone)
      fn_token_[kFunctionRows[i].token] = static_cast<Fn>(i);
  for (std::size_t i = 0; i < kSvCount; ++i)
    if (kSysvarRows[i].token && sv_token_[kSysvarRows[i].token] == Sv::kNone)
      sv_token_[kSysvarRows[i].token] = static_cast<Sv>(i);
}

namespace {

template <typename Id>
void install_row(Handler* table, Id id, Handler h, const char* kind, const NameRow& row) {
  Handler& slot = table[static_cast<std::size_t>(id)];
  // A second handler for one id is rejected, with the row's name in the message.
  if (slot) throw std::logic_error(std::string(kind) + " registered twice: " + std::string(row.name));
  slot = h;
}

}  // namespace

void Registry::install(Handler* table, Cmd id, Handler h) { install_row(table, id, h, "command", command_row(id)); }
void Registry::install(Handler* table, Fn id, Handler h) { install_row(table, id, h, "function", function_row(id)); }
void Registry::install(Handler* table, Sv id, Handler h) {
  install_row(table, id, h, "system variable", sysvar_row(id));
}

void Registry::register_state(Part p, PartFactory make) {
  PartFactory& slot = state_[static_cast<std::size_t>(p)];
  // Each part takes exactly one factory; a second one throws.
  if (slot) throw std::logic_error("subsystem state registered twice");
  slot = make;
}

}  // namespace veldar
