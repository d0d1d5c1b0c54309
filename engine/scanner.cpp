// The argument scanner. Splitting an argument off the argument text and
// classifying its token depend only on the text, and the line table never
// changes while a program runs, so the result of that work is kept per
// position of the line table and reused; only the evaluation (variables,
// functions, warnings) happens every time.
#include <cstring>
#include <deque>

#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"
#include "base/convert.hpp"

namespace veldar {

// End of [b, e) without trailing blanks. In a compiled line a user
// function's line reference ("@", the user call token, low byte, high
// byte) may end the text with bytes below 33 that belong to the reference:
// they stay.
static const char* trimmed_end(const char* b, const char* e, bool compiled) {
  while (e > b && is_blank(e[-1])) {
    if (compiled && e - b >= 4 && e[-4] == '@' && static_cast<unsigned char>(e[-3]) == kUserCallToken) break;
    --e;
  }
  return e;
}

void Engine::trim_args() {
  while (args.b < args.e && is_blank(*args.b)) ++args.b;
  args.e = trimmed_end(args.b, args.e, front_end_ == FrontEnd::Compiled);
}

namespace {

void replace_all(std::string& s, std::string_view from, char to) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s.compare(i, from.size(), from) == 0) {
      out.push_back(to);
      i += from.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  s.swap(out);
}

}  // namespace

static void set_handler(ScanEntry& x, const Registry& reg, Fn f) {
  x.handler = f == Fn::kNone ? nullptr : reg.function(f);
  // The parameter-access functions set the integer representation themselves.
  x.fixup = f != Fn::PARAM_FLOAT && f != Fn::PARAM_STR && f != Fn::PARAM_INT && f != Fn::PARAM_LONG;
}

// Splits and classifies the argument at [b, e) (already trimmed).
static void parse_argument(Engine& en, const char* b, const char* e, int term,
                           ScanEntry& x, int (*first_def)(const Engine&, std::string_view)) {
  const Registry& reg = *en.reg;
  x.b = b;
  x.e = e;
  x.term = term;
  x.next = nullptr;
  x.sets_eoa = false;
  x.id = -1;
  x.handler = nullptr;
  x.fixup = false;
  x.l = 0;
  x.f = 0;
  x.text.clear();
  x.plan = nullptr;
  x.plan_tried = false;
  std::string_view text(b, static_cast<std::size_t>(e - b));
  const bool compiled = en.front_end() == FrontEnd::Compiled;
  auto trimmed_rest = [&](const char* from) {
    const char* p = from;
    while (p < e && is_blank(*p)) ++p;
    x.nb = p;
    x.ne = trimmed_end(p, e, compiled);
  };

  if (!text.empty() && text[0] == '@') {
    if (en.front_end() == FrontEnd::Source) {
      const char* paren = static_cast<const char*>(std::memchr(b, '(', text.size()));
      if (!paren) {
        x.kind = Tok::FuncBad;
        x.nb = x.ne = e;
        return;
      }
      x.kind = Tok::FuncNamed;
      x.text = std::string(trim(name_upper(std::string_view(b + 1, static_cast<std::size_t>(paren - b - 1)))));
      Fn f = reg.function_by_name(x.text);
      x.id = static_cast<int32_t>(f);
      set_handler(x, reg, f);
      if (f == Fn::kNone) {
        std::string at = "@";
        at += x.text;
        x.l = first_def(en, at);
      }
      trimmed_rest(paren + 1);
    } else {
      if (text.size() < 2) {
        x.kind = Tok::FuncBad;
        x.nb = x.ne = e;
        return;
      }
      unsigned char t = static_cast<unsigned char>(text[1]);
      if (t == kUserCallToken) {
        if (text.size() < 4) {
          x.kind = Tok::FuncBad;
          x.nb = x.ne = e;
          return;
        }
        x.kind = Tok::FuncUserRef;
        x.l = static_cast<unsigned char>(text[2]) | (static_cast<unsigned char>(text[3]) << 8);
        trimmed_rest(b + 4);
      } else {
        x.kind = Tok::FuncToken;
        Fn f = reg.function_by_token(t);
        x.id = static_cast<int32_t>(f);
        set_handler(x, reg, f);
        trimmed_rest(b + 2);
      }
    }
    return;
  }

  // Split the token off.
  std::string_view tok;
  const char* rest;
  if (term == kPrintMode) {
    std::size_t p1 = find_top_level(text, ','), p2 = find_top_level(text, ';');
    std::size_t p = p1 < p2 ? p1 : p2;
    if (p == std::string_view::npos) {
      tok = text;
      rest = e;
      x.delim = ' ';
    } else {
      tok = text.substr(0, p);
      x.delim = text[p];
      rest = b + p + 1;
    }
  } else if (term == ' ') {
    tok = text;
    rest = e;
    x.delim = ' ';
  } else {
    std::size_t p = find_top_level(text, static_cast<char>(term));
    if (p == std::string_view::npos) {
      tok = text;
      rest = e;
    } else {
      tok = text.substr(0, p);
      rest = b + p + 1;
    }
    x.delim = static_cast<char>(term);
  }
  while (!tok.empty() && is_blank(tok.front())) tok.remove_prefix(1);
  const char* tok_end = trimmed_end(tok.data(), tok.data() + tok.size(), compiled);
  tok = tok.substr(0, static_cast<std::size_t>(tok_end - tok.data()));
  trimmed_rest(rest);
  x.sets_eoa = x.nb == x.ne;

  // Classify it.
  if (!tok.empty() && tok.front() == '"' && tok.back() == '"') {
    x.kind = Tok::StrLit;
    x.text = tok.size() >= 2 ? std::string(tok.substr(1, tok.size() - 2)) : std::string();
    replace_all(x.text, "\\n", '\r');
    replace_all(x.text, "\\a", '\b');
    replace_all(x.text, "\\t", '\t');
    replace_all(x.text, "\\\\", '\\');
    return;
  }
  x.text = name_upper(tok);
  const std::string& up = x.text;
  char first = up.empty() ? 0 : up.front();
  char last = up.empty() ? 0 : up.back();
  auto var = [&](Tok k) {
    x.kind = k;
    x.id = en.vars.intern(up);
  };
  x.sign = first;
  auto sysvar = [&]() {
    Sv s = Sv::kNone;
    if (en.front_end() == FrontEnd::Source) {
      s = reg.sysvar_by_name(up);
    } else if (up.size() >= 2) {
      s = reg.sysvar_by_token(static_cast<unsigned char>(up[1]));
    }
    if (s != Sv::kNone) {
      x.kind = Tok::Sysvar;
      x.id = static_cast<int32_t>(s);
      return;
    }
    int32_t v;
    if (first == '$' && read_integer(up, v)) {
      x.kind = Tok::HexLit;
      x.l = v;
      return;
    }
    x.kind = Tok::SysvarBad;
    if (en.front_end() == FrontEnd::Compiled) x.text.clear();
  };
  if (last == '#') {
    var(Tok::VarArea);
  } else if (first == '$') {
    sysvar();
  } else if (last == '$') {
    var(Tok::VarStr);
  } else if (first == '!') {
    sysvar();
  } else if (last == '!') {
    var(Tok::VarFloat);
  } else if (first == '&') {
    sysvar();
  } else if (last == '&') {
    var(Tok::VarLong);
  } else if (first == '%') {
    sysvar();
  } else if (last == '%') {
    var(Tok::VarInt);
  } else {
    x.num_kind = up.find('.') != std::string::npos ? Kind::Float : Kind::Long;
    int32_t l;
    x.l = read_integer(up, l) ? l : 0;
    double f;
    bool ok = read_float(up, f);
    x.f = ok ? f : 0.0;
    x.kind = ok ? Tok::Number : Tok::NumberBad;
  }
}

static int first_def_line(const Engine& en, std::string_view at_name) {
  // Only the first definition of a name matters; whether it stands above the
  // calling line is decided at the call.
  return en.find_user_function(at_name);
}

// The parse of the argument at the start of the argument text, made on
// first sight and kept when the text stands in the line table.
ScanEntry* Engine::parse_entry(int term) {
  ScanCache& sc = *scan_cache_;
  if (!in_line_table(args.b)) {
    parse_argument(*this, args.b, args.e, term, sc.temp, first_def_line);
    sc.temp.stable = false;
    return &sc.temp;
  }
  std::size_t off = static_cast<std::size_t>(args.b - arena_.data());
  auto& row = scan_slots_[off / kChunk];
  if (!row) row = std::make_unique<ScanEntry*[]>(kChunk);  // zeroed
  ScanEntry** link = &row[off % kChunk];
  while (*link) link = &(*link)->next;
  ScanEntry* x = &sc.entries.emplace_back();
  parse_argument(*this, args.b, args.e, term, *x, first_def_line);
  x->stable = true;
  *link = x;
  return x;
}

// The way for everything but an argument seen before in a trimmed text of
// the line table: trims, reports a missing argument, parses.
ScanEntry* Engine::find_entry(int term) {
  trim_args();
  if (args.b == args.e && term != kPrintMode) raise_error(212);
  if (in_line_table(args.b))
    if (ScanEntry* x = seen_entry(term)) return x;
  return parse_entry(term);
}

void Engine::scan(int term, Expect type) {
  cur.kind = Kind::None;
  ScanEntry* x = nullptr;
  if (args.b < args.e && !is_blank(*args.b) && !is_blank(args.e[-1]) && in_line_table(args.b)) [[likely]]
    x = seen_entry(term);
  if (!x) [[unlikely]]
    x = find_entry(term);
  if (!(fast_paths && take_simple(*x, term))) scan_seen(*x, term);
  if (type != Expect::Any && ((type == Expect::String) != (cur.kind == Kind::String))) check_type(type);
}

// first_entry when the statement has no record of it yet: the parse found
// here is kept (when the line may keep a record).
const ScanEntry* Engine::first_entry_slow(int term) {
  ScanEntry* x = entry_here(term);
  if (x) new_statement_cache<ArgRecord>(kArgRecord + 256 * term).first = x;
  return x;
}

// The evaluation of an argument whose parse is at hand (expected type any).
void Engine::scan_seen(const ScanEntry& x, int term) {
  if (x.kind <= Tok::FuncBad)
    scan_call(x, term);
  else
    scan_value(x);
}

// A value of the wrong kind for its argument.
void Engine::check_type(Expect) {
  std::string t(cur.t());
  raise_error(216, t);
}

// A built-in function that no part of the library registered.
void Engine::unbound_function(Fn f) {
  std::string msg = "@";
  msg += function_row(f).name;
  raise_error(101, msg);
}

// A function call: the function reads its own arguments from the text.
void Engine::scan_call(const ScanEntry& en, int term) {
  args.b = en.nb;
  args.e = en.ne;
  if (en.handler) [[likely]] {
    bool fixup = en.fixup;
    en.handler(*this);
    // The result fix-up of every built-in function with a number result:
    // the integer representation is the low 16 bits of the long one.
    if (fixup && cur.kind != Kind::String) cur.i = low16(cur.l);
  } else {
    call_without_handler(en);
  }
  end_call(term);
}

// A call that no built-in handler runs: "@" without "(", a built-in
// function nothing registered, a user function, or an unknown name.
void Engine::call_without_handler(const ScanEntry& en) {
  if (en.kind == Tok::FuncBad) {
    raise_error(213);
    if (front_end_ == FrontEnd::Source) {
      raise_error(101, "@");
    } else {
      raise_error(101, "");
    }
  } else if (en.kind == Tok::FuncNamed) {
    if (en.id != static_cast<int32_t>(Fn::kNone)) {
      unbound_function(static_cast<Fn>(en.id));
    } else if (en.l > 0 && en.l <= cur_line) {
      call_user_function(en.l);
    } else {
      std::string msg = "@";
      msg += en.text;
      raise_error(101, msg);
    }
  } else if (en.kind == Tok::FuncToken) {
    if (en.id == static_cast<int32_t>(Fn::kNone))
      raise_error(101, "");
    else
      unbound_function(static_cast<Fn>(en.id));
  } else {
    int ref = en.l;
    std::string_view def = ref >= 1 && ref <= line_count_ ? line(ref) : std::string_view();
    if (def.empty() || static_cast<unsigned char>(def[0]) != token_of(Cmd::DEF))
      raise_error(101, "");
    else
      call_user_function(ref);
  }
}

// After a call: its closing ")", when the function left it, and the
// terminator that follows.
void Engine::end_call(int term) {
  if (!args.empty() && args.front() == ')') {
    ++args.b;
    trim_args();
  }
  if (args.empty()) {
    delim = ' ';
    eoa = true;
  } else if (args.front() == term || (term == kPrintMode && (args.front() == ',' || args.front() == ';'))) {
    delim = args.front();
    ++args.b;
    trim_args();
  }
}

// The newest variable an argument names, or -1 after warning 215: the kind
// is the variable's, the text the name, the numbers stay as they were.
int Engine::declared_var(const ScanEntry& en, Kind kind) {
  cur.kind = kind;
  int idx = vars.newest(en.id);
  if (idx < 0) [[unlikely]] {
    cur.text.set(en.text);
    raise_warning(215, en.text);
  }
  return idx;
}

// A literal, a variable or a system variable.
void Engine::scan_value(const ScanEntry& en) {
  {
    {
      take_place(en);
      switch (en.kind) {
        case Tok::StrLit:
          take_literal(en);
          break;
        case Tok::VarInt: {
          int idx = declared_var(en, Kind::Integer);
          if (idx >= 0) take_int(vars.int_at(idx));
          break;
        }
        case Tok::VarLong: {
          int idx = declared_var(en, Kind::Long);
          if (idx >= 0) take_long(vars.long_at(idx));
          break;
        }
        case Tok::VarFloat: {
          int idx = declared_var(en, Kind::Float);
          if (idx < 0) break;
          double v = vars.float_at(idx);
          cur.f = v;
          cur.l = float_to_long(v);
          cur.i = low16(cur.l);
          set_text_from_float();
          break;
        }
        case Tok::VarStr: {
          int idx = declared_var(en, Kind::String);
          if (idx < 0) break;
          const Str& s = vars.str_at(idx);
          cur.text.set(s);
          if (may_read_number(s)) {
            read_numbers(s, cur.l, cur.f);
          } else {
            cur.l = 0;
            cur.f = 0.0;
          }
          cur.i = low16(cur.l);
          break;
        }
        case Tok::VarArea: {
          int idx = declared_var(en, Kind::Long);
          if (idx < 0) break;
          AreaVar& a = vars.area_at(idx);
          cur.l = a.block ? static_cast<int32_t>(a.handle) : 0;
          cur.i = low16(cur.l);
          cur.f = cur.l;
          set_text_from_long();
          break;
        }
        case Tok::Sysvar:
        case Tok::SysvarBad:
        case Tok::HexLit: {
          char sign = en.sign;
          cur.kind = sign == '$' ? Kind::String : sign == '!' ? Kind::Float : sign == '&' ? Kind::Long : Kind::Integer;
          if (en.kind == Tok::HexLit) {
            cur.l = en.l;
            cur.i = low16(en.l);
            cur.text.set_long(en.l, 0);
            break;
          }
          if (en.kind == Tok::SysvarBad) {
            raise_error(100, en.text);
            break;
          }
          read_sysvar(static_cast<Sv>(en.id));
          if (sign == '%' || sign == '&')
            set_text_from_long();
          else if (sign == '!')
            set_text_from_float();
          break;
        }
        case Tok::Number:
        case Tok::NumberBad:
          take_number(en);
          if (en.kind == Tok::NumberBad) {
            cur.kind = Kind::String;
            raise_warning(214, en.text);
          }
          break;
        default:
          break;
      }
    }
  }
}

void Engine::read_sysvar(std::string_view name) {
  Sv s = reg->sysvar_by_name(name);
  if (s == Sv::kNone) {
    raise_error(100, name);
    return;
  }
  read_sysvar(s);
}

void Engine::read_sysvar(Sv id) {
  Handler h = reg->sysvar(id);
  if (!h) {
    raise_error(100, front_end_ == FrontEnd::Source ? sysvar_row(id).name : std::string_view());
    return;
  }
  h(*this);
}

}  // namespace veldar
