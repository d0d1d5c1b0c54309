/*
 * Translates program lines into token bytes. The constructor first records the line of each PROC
 * and DEF name. compile_line then writes one line's statement token, or a call token with a
 * two-byte line reference, and hands the arguments to compile_args. compile_args drops blanks,
 * keeps strings, and replaces system variable and function names with tokens. A procedure or user
 * function may only be called from its own line or a later one. Failures return false with the
 * message text in `error`.
 */
#include "compiled/compiler.hpp"

#include "engine/messages.hpp"
#include "engine/registry.hpp"
#include "base/text.hpp"

namespace veldar {

namespace {

// Command words and function names are cut to this length.
constexpr std::size_t kMaxWord = 32;
constexpr std::size_t kMaxOutput = 255;
constexpr std::size_t kMaxDefName = 63;

// The tokens the compiler writes itself, from the command table.
constexpr char tok(Cmd c) { return static_cast<char>(token_of(c)); }
constexpr char kTokComment = tok(Cmd::REM);
constexpr char kTokCase = tok(Cmd::CASE);
constexpr char kTokCaseNot = tok(Cmd::CASENOT);
constexpr char kTokDef = tok(Cmd::DEF);
constexpr char kTokEndif = tok(Cmd::ENDIF);
constexpr char kTokProc = tok(Cmd::PROC);
constexpr char kTokLabel = tok(Cmd::LABEL);
constexpr char kTokCall = tok(Cmd::CALL);

// The three token tables by name. CASE and CASENOT are no statement
// tokens: they only open a line as its prefixes.
struct TokenTables {
  // The keys are views of the registry's names, so those names must outlive the tables; emplace
  // keeps the first row of a duplicate name.
  std::unordered_map<std::string_view, uint8_t> command, function, sysvar;
  TokenTables() {
    for (std::size_t i = 0; i < kCmdCount; ++i) {
      const NameRow& r = command_row(static_cast<Cmd>(i));
      if (!r.token || r.name.empty() || r.name == "CASE" || r.name == "CASENOT") continue;
      command.emplace(r.name, r.token);
    }
    for (std::size_t i = 0; i < kFnCount; ++i) {
      const NameRow& r = function_row(static_cast<Fn>(i));
      if (r.token && !r.name.empty()) function.emplace(r.name, r.token);
    }
    for (std::size_t i = 0; i < kSvCount; ++i) {
      const NameRow& r = sysvar_row(static_cast<Sv>(i));
      if (r.token && !r.name.empty()) sysvar.emplace(r.name, r.token);
    }
  }
};

// Built once, on first use.
const TokenTables& tables() {
  static const TokenTables t;
  return t;
}

// -1 for an unknown name, which no token value (0 to 255) can be.
int lookup(const std::unordered_map<std::string_view, uint8_t>& m, std::string_view k) {
  auto it = m.find(k);
  return it == m.end() ? -1 : it->second;
}

// Command word and argument text of a statement: "@" statements (when
// `at_rule`) keep the whole text as argument, otherwise the first blank
// (not a tab) separates. The word is upper-cased (a to z) and cut to 32.
void split(std::string_view text, bool at_rule, std::string& word, std::string_view& args) {
  text = trim(text);
  if (at_rule && !text.empty() && text[0] == '@') {
    word.assign(1, '@');
    args = text;
    return;
  }
  // Only a space splits: "PRINT", a tab and "X" with no space becomes one word.
  std::size_t sp = text.find(' ');
  if (sp == std::string_view::npos) {
    word = plain_upper(text);
    args = text.substr(text.size());
  } else {
    word = std::string(trim(plain_upper(text.substr(0, sp))));
    args = trim(text.substr(sp + 1));
  }
  if (word.size() > kMaxWord) word.resize(kMaxWord);
}

void append_ref(std::string& out, int line) {
  out.push_back(static_cast<char>(line & 0xFF));
  out.push_back(static_cast<char>((line >> 8) & 0xFF));
}

// The run is already upper-cased, so "$ff" arrives as "$FF" and passes; "$" alone and "$FG" fail.
bool is_hex_number(std::string_view run) {
  if (run.size() < 2 || run[0] != '$') return false;
  for (char c : run.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string message(int n, std::string_view extra = {}) {
  std::string s(message_text(n));
  s += extra;
  return s;
}

}  // namespace

Compiler::Compiler(const std::vector<std::string>& lines) : lines_(lines) {
  // The first PROC and DEF line of each name; a call finds it when it
  // stands on or above the calling line.
  for (int i = 1; i < static_cast<int>(lines_.size()); ++i) {
    std::string_view l = lines_[i];
    if (starts_with_upper(l, "PROC ")) procs_.emplace(std::string(trim(plain_upper(l.substr(5)))), i);
    if (starts_with_upper(l, "DEF ")) {
      std::string_view rest = trim(l.substr(4));
      // The key is the text up to "(" as written, so "DEF @SUM(A)" is found as "@SUM" by
      // compile_args.
      std::string name = name_upper(rest.substr(0, rest.find('(')));
      if (name.size() > kMaxDefName) name.resize(kMaxDefName);
      defs_.emplace(std::move(name), i);
    }
  }
}

int Compiler::first_proc(const std::string& name) const {
  auto it = procs_.find(name);
  return it == procs_.end() ? 0 : it->second;
}

int Compiler::first_def(const std::string& at_name) const {
  auto it = defs_.find(at_name);
  return it == defs_.end() ? 0 : it->second;
}

bool Compiler::compile_line(int i, std::string& out, std::string& error) const {
  out.clear();
  std::string word;
  std::string_view args;
  split(lines_[i], true, word, args);
  char token = 0;

  // A label line: the label is stored as the argument text.
  std::string label;
  // A lone word ending in ":" ("ENDE:") is a label; `args` views the copy in `label`, which
  // nothing changes afterwards.
  if (args.empty() && !word.empty() && word.back() == ':') {
    token = kTokLabel;
    label = word;
    args = label;
  }

  // CASE and CASENOT prefixes: the condition up to its colon, then the
  // statement after it.
  auto prefix = [&](char tok) {
    // "CASE A=1: PRINT A" compiles "A=1:" after the prefix token, then re-splits "PRINT A";
    // without a colon the condition is empty and all of `args` is the statement.
    std::size_t p = find_top_level(args, ':');
    std::string_view cond = p == std::string_view::npos ? args.substr(0, 0) : args.substr(0, p + 1);
    std::string_view rest = p == std::string_view::npos ? args : args.substr(p + 1);
    out.push_back(tok);
    if (!compile_args(cond, i, out, error)) return false;
    split(rest, false, word, args);
    token = 0;
    return true;
  };
  if (word == "CASE" && !prefix(kTokCase)) return false;
  if (word == "CASENOT" && !prefix(kTokCaseNot)) return false;

  // Blank lines, lines opened by an apostrophe, REM, TRACEON and TRACEOFF all become a comment
  // token without arguments.
  if (word.empty() || word[0] == '\'' || word == "REM" || word == "TRACEON" || word == "TRACEOFF") {
    token = kTokComment;
    args = {};
  } else if (word == "ENDIF") {
    token = kTokEndif;
    args = {};
  } else if (word == "DEF") {
    token = kTokDef;
  }

  // An apostrophe outside quotes and parentheses starts a trailing comment.
  std::size_t q = find_top_level(args, '\'');
  if (q != std::string_view::npos) args = trim(args.substr(0, q));

  if (token == 0) {
    int t = lookup(tables().command, word);
    if (t >= 0) {
      token = static_cast<char>(t);
      // The PROC name was taken by the constructor; the line keeps only the token.
      if (token == kTokProc) args = {};
    } else {
      // An unknown word is a procedure call, and its PROC must stand on or above this line.
      int p = first_proc(word);
      if (p == 0 || p > i) {
        error = p == 0 ? message(102, word) : std::string(kProcedureBelowCall) + word;
        return false;
      }
      // No statement token follows, since `token` stays 0; the arguments come right after the
      // reference.
      out.push_back(kTokCall);
      append_ref(out, p);
    }
  }
  if (token) out.push_back(token);
  if (!compile_args(args, i, out, error)) return false;
  // Longer output is cut to 255 bytes, as texts are.
  if (out.size() > kMaxOutput) out.resize(kMaxOutput);
  return true;
}

bool Compiler::compile_args(std::string_view a, int line, std::string& out, std::string& error) const {
  std::size_t k = 0;
  while (k < a.size()) {
    const char c = a[k];
    const bool last = k + 1 == a.size();
    // A string is copied with both quotes and its inner blanks; a quote as the very last character
    // fails with message 238.
    if (c == '"') {
      out.push_back(c);
      if (last) {
        error = message(238);
        return false;
      }
      std::size_t q = a.find('"', k + 1);
      if (q == std::string_view::npos) {
        error = "String-Ende fehlt!";
        return false;
      }
      out.append(a.substr(k + 1, q - k));
      k = q + 1;
    } else if (c == ' ' || c == '\t') {
      ++k;
    } else if ((c == '$' || c == '%' || c == '&' || c == '!') && !last &&
               static_cast<unsigned char>(a[k + 1]) > 64) {
      // A system variable, or "$" and a hexadecimal number.
      std::size_t e = k + 1;
      while (e < a.size() && static_cast<unsigned char>(a[e]) > 64) ++e;
      // The lookup key includes the sign. Digits (codes below 65) end the run, so "$A0" yields the
      // run "$A". When that is no system variable it passes as hexadecimal, and "0" follows as a
      // plain character.
      std::string run = name_upper(a.substr(k, e - k));
      int t = lookup(tables().sysvar, run);
      if (t >= 0) {
        out.push_back(c);
        out.push_back(static_cast<char>(t));
      } else if (is_hex_number(run)) {
        out += run;
      } else {
        error = message(100, run);
        return false;
      }
      k = e;
    } else if (c == '@' && !last) {
      // A function call: "@", the token (or the user call token and the line of the DEF);
      // the "(" is dropped.
      std::size_t paren = a.find('(', k + 1);
      if (paren == std::string_view::npos) {
        error = message(213);
        return false;
      }
      // The name is cut to 32 before trimming and Latin-1 upper-casing.
      std::string_view raw = a.substr(k + 1, paren - k - 1);
      if (raw.size() > kMaxWord) raw = raw.substr(0, kMaxWord);
      std::string name(trim(name_upper(raw)));
      k = paren + 1;
      int t = lookup(tables().function, name);
      if (t >= 0) {
        out.push_back('@');
        out.push_back(static_cast<char>(t));
        continue;
      }
      std::string at = "@" + name;
      if (at.size() > kMaxWord) at.resize(kMaxWord);
      int d = first_def(at);
      // A DEF on the calling line itself is allowed, so a function may call itself.
      if (d == 0 || d > line) {
        error = message(101, at);
        return false;
      }
      out.push_back('@');
      out.push_back(kTokCall);
      append_ref(out, d);
    } else {
      // Every other byte passes unchanged, an "@" at the very end included.
      out.push_back(c);
      ++k;
    }
  }
  return true;
}

}  // namespace veldar
