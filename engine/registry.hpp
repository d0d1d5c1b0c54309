// One id per command, built-in function and system variable, shared by the
// source front end (which finds it by name) and the token front end (which
// finds it by its compiled token), and the handler each id runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace veldar {

enum class Cmd : uint16_t {
#define X(id, name, token, interp) id,
#include "engine/commands.def"
#undef X
  kCount,
  kNone
};

enum class Fn : uint16_t {
#define X(id, name, token, interp) id,
#include "engine/functions.def"
#undef X
  kCount,
  kNone
};

enum class Sv : uint16_t {
#define X(id, name, token, interp) id,
#include "engine/sysvars.def"
#undef X
  kCount,
  kNone
};

class Engine;
using Handler = void (*)(Engine&);

struct NameRow {
  std::string_view name;
  uint8_t token;       // 0: no compiled token
  bool interpreter;    // known to the interpreter by name
};

inline constexpr std::size_t kCmdCount = static_cast<std::size_t>(Cmd::kCount);
inline constexpr std::size_t kFnCount = static_cast<std::size_t>(Fn::kCount);
inline constexpr std::size_t kSvCount = static_cast<std::size_t>(Sv::kCount);

const NameRow& command_row(Cmd c);
const NameRow& function_row(Fn f);
const NameRow& sysvar_row(Sv s);

// The handlers, filled once by the subsystems, then only read.
class Registry {
 public:
  Handler command[kCmdCount] = {};
  Handler function[kFnCount] = {};
  Handler sysvar[kSvCount] = {};

  // Interpreter lookups by (upper-cased) name; kNone when unknown.
  Cmd command_by_name(std::string_view word) const;
  Fn function_by_name(std::string_view name) const;
  Sv sysvar_by_name(std::string_view name) const;
  // Token lookups; kNone for values that are no token of that table.
  Cmd command_by_token(uint8_t t) const { return cmd_token_[t]; }
  Fn function_by_token(uint8_t t) const { return fn_token_[t]; }
  Sv sysvar_by_token(uint8_t t) const { return sv_token_[t]; }

  Registry();

 private:
  Cmd cmd_token_[256];
  Fn fn_token_[256];
  Sv sv_token_[256];
};

const Registry& registry();

// Each subsystem registers its handlers here.
void register_engine_commands(Registry& r);
void register_console_commands(Registry& r);
void register_function_library(Registry& r);
void register_file_commands(Registry& r);
void register_database_commands(Registry& r);

}  // namespace veldar
