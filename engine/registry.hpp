// One id per command, built-in function and system variable, shared by the
// source front end (which finds it by name) and the token front end (which
// finds it by its compiled token), and the handler each id runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/part.hpp"

namespace veldar {

enum class Cmd : uint16_t {
#define X(id, name, token, interp, sys) id,
#include "engine/commands.def"
#undef X
  kCount,
  kNone
};

enum class Fn : uint16_t {
#define X(id, name, token, interp, sys) id,
#include "engine/functions.def"
#undef X
  kCount,
  kNone
};

enum class Sv : uint16_t {
#define X(id, name, token, interp, sys) id,
#include "engine/sysvars.def"
#undef X
  kCount,
  kNone
};

class Engine;
struct Num;
struct PlanVal;
struct PlanRunners;
class Str;
using Handler = void (*)(Engine&);
// The computation of a function whose arguments and result are numbers and
// that has no effect besides its result: from the arguments' numbers it
// sets the result's kind, long and float (the integer follows from the
// long by the result fix-up). False when the call reports an error; the
// result is then what the function leaves when the program goes on.
using NumKernel = bool (*)(Engine& e, const Num* args, Num& result);
// The same for a function that reads texts: from its arguments' numbers and
// texts it sets the result's numbers (kind, long and float; for a text
// result the kind String and the last argument's numbers) and, for a text
// result, its text, which may refer to an argument's text or to `buf`.
using TextKernel = bool (*)(Engine& e, const PlanVal* args, PlanVal& result, Str& buf);

struct NameRow {
  std::string_view name;
  uint8_t token;       // 0: no compiled token
  bool interpreter;    // known to the interpreter by name
  bool system;         // changes files, folders, processes or tables
};

inline constexpr std::size_t kCmdCount = static_cast<std::size_t>(Cmd::kCount);
inline constexpr std::size_t kFnCount = static_cast<std::size_t>(Fn::kCount);
inline constexpr std::size_t kSvCount = static_cast<std::size_t>(Sv::kCount);

// The compiled tokens of the commands, as their table gives them (0: none):
// code that reads or writes token lines names a token by its command, e.g.
// `case token_of(Cmd::WEND):`.
inline constexpr uint8_t kCommandTokens[] = {
#define X(id, name, token, interp, sys) token,
#include "engine/commands.def"
#undef X
};
constexpr uint8_t token_of(Cmd c) { return kCommandTokens[static_cast<std::size_t>(c)]; }
// The function token that a compiled call of a user function (DEF) carries
// instead of a built-in function's token: the same byte as a procedure call.
inline constexpr uint8_t kUserCallToken = token_of(Cmd::CALL);

const NameRow& command_row(Cmd c);
const NameRow& function_row(Fn f);
const NameRow& sysvar_row(Sv s);

// One row of a subsystem's handler table.
template <typename Id>
struct HandlerRow {
  Id id;
  Handler run;
};
using CommandRow = HandlerRow<Cmd>;
using FunctionRow = HandlerRow<Fn>;
using SysvarRow = HandlerRow<Sv>;
// What a function of two numbers computes when both are whole numbers of
// 32 bits, stated by the function so that translated lines (translate.hpp)
// can compute it exactly without its kernel:
// - Add, Sub, Mul: kind Float, the long is the exact result wrapped to 32
//   bits, the float the exact result (as a double);
// - Lt, Gt, Equ, Neq: kind Integer; the long compares the operands by their
//   32-bit difference (wrapped), the float by their exact difference, each
//   giving 1 or 0.
enum class WholeOp : uint8_t { None, Add, Sub, Mul, Lt, Gt, Equ, Neq };

// A function whose handler reads `arity` numbers and applies `kernel`: the
// argument scanner may run the kernel on arguments it reads itself, with
// the function's own runners (engine/scan_plan.hpp) when it has them.
struct NumericRow {
  Fn id;
  Handler run;
  NumKernel kernel;
  uint8_t arity;
  const PlanRunners* runners = nullptr;
  WholeOp whole = WholeOp::None;
};
struct NumericFn {
  NumKernel kernel = nullptr;
  uint8_t arity = 0;
  const PlanRunners* runners = nullptr;
  WholeOp whole = WholeOp::None;
};
// A function whose handler reads `arity` arguments, those of the bits of
// `texts` by their text and the others by their numbers, and applies
// `kernel`; `text_result` tells whether its result is a text.
struct TextRow {
  Fn id;
  Handler run;
  TextKernel kernel;
  uint8_t arity;
  uint8_t texts;
  bool text_result;
};
struct TextFn {
  TextKernel kernel = nullptr;
  uint8_t arity = 0;
  uint8_t texts = 0;
  bool text_result = false;
};

// The handlers and subsystem states, filled once by the subsystems from
// their tables, then only read.
class Registry {
 public:
  // A registry with the engine's own statements (blocks, flow, variables,
  // settings); the subsystems add theirs (see each one's register_*).
  Registry();
  // An empty registry, for tests of the registration itself.
  struct Empty {};
  explicit Registry(Empty);

  // Installs a subsystem's table. An id that already has a handler is a
  // fault of the program: std::logic_error names it.
  template <std::size_t N>
  void register_table(const CommandRow (&rows)[N]) {
    for (const auto& row : rows) install(command_, row.id, row.run);
  }
  template <std::size_t N>
  void register_table(const FunctionRow (&rows)[N]) {
    for (const auto& row : rows) install(function_, row.id, row.run);
  }
  template <std::size_t N>
  void register_table(const NumericRow (&rows)[N]) {
    for (const auto& row : rows) {
      install(function_, row.id, row.run);
      numeric_[static_cast<std::size_t>(row.id)] = {row.kernel, row.arity, row.runners, row.whole};
    }
  }
  template <std::size_t N>
  void register_table(const TextRow (&rows)[N]) {
    for (const auto& row : rows) {
      install(function_, row.id, row.run);
      text_[static_cast<std::size_t>(row.id)] = {row.kernel, row.arity, row.texts, row.text_result};
    }
  }
  template <std::size_t N>
  void register_table(const SysvarRow (&rows)[N]) {
    for (const auto& row : rows) install(sysvar_, row.id, row.run);
  }
  // Installs the factory of a subsystem's run state (once per part).
  void register_state(Part p, PartFactory make);

  Handler command(Cmd c) const { return command_[static_cast<std::size_t>(c)]; }
  Handler function(Fn f) const { return function_[static_cast<std::size_t>(f)]; }
  Handler sysvar(Sv s) const { return sysvar_[static_cast<std::size_t>(s)]; }
  const NumericFn& numeric(Fn f) const { return numeric_[static_cast<std::size_t>(f)]; }
  const TextFn& text(Fn f) const { return text_[static_cast<std::size_t>(f)]; }
  PartFactory state_factory(Part p) const { return state_[static_cast<std::size_t>(p)]; }

  // Interpreter lookups by (upper-cased) name; kNone when unknown.
  Cmd command_by_name(std::string_view word) const;
  Fn function_by_name(std::string_view name) const;
  Sv sysvar_by_name(std::string_view name) const;
  // Token lookups; kNone for values that are no token of that table.
  Cmd command_by_token(uint8_t t) const { return cmd_token_[t]; }
  Fn function_by_token(uint8_t t) const { return fn_token_[t]; }
  Sv sysvar_by_token(uint8_t t) const { return sv_token_[t]; }

 private:
  void install(Handler* table, Cmd id, Handler h);
  void install(Handler* table, Fn id, Handler h);
  void install(Handler* table, Sv id, Handler h);
  void fill_tokens();

  Handler command_[kCmdCount] = {};
  Handler function_[kFnCount] = {};
  Handler sysvar_[kSvCount] = {};
  NumericFn numeric_[kFnCount] = {};
  TextFn text_[kFnCount] = {};
  PartFactory state_[kPartCount] = {};
  Cmd cmd_token_[256];
  Fn fn_token_[256];
  Sv sv_token_[256];
};

// The engine's own statements.
void register_engine_commands(Registry& r);

}  // namespace veldar
