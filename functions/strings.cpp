// String functions: building, cutting and searching texts, case conversion,
// field extraction, the OEM/ANSI character-set conversion, command-line
// parameters, and the password scrambler with its PASSWORD statement.
//
// Arguments are copied into local Str buffers before the next read, and
// results are built there, so no function touches the heap.
#include <cstring>

#include "base/convert.hpp"
#include "functions/function_state.hpp"
#include "functions/library.hpp"

namespace veldar {

namespace {

// First position (0-based) of `needle` in `hay`; an empty needle is never found.
std::size_t find_text(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return std::string_view::npos;
  return hay.find(needle);
}

// OEM and ANSI sets: entry c - 128 of each table replaces the code c.
constexpr unsigned char kAnsiToOem[128] = {
    0x20, 0x20, 0x22, 0x9F, 0x22, 0x2E, 0xC5, 0xD8, 0x5E, 0x25, 0x53, 0x3C, 0x4F, 0x20, 0x20, 0x20,  // 8x
    0x20, 0x22, 0x22, 0x22, 0x22, 0xFA, 0xC4, 0xC4, 0x7E, 0x74, 0x73, 0x3E, 0x6F, 0x20, 0x20, 0x98,  // 9x
    0x20, 0xAD, 0x9B, 0x9C, 0x0F, 0x9D, 0x7C, 0x15, 0x22, 0x63, 0x61, 0xAE, 0xAA, 0xC4, 0x72, 0xC4,  // Ax
    0xF8, 0xF1, 0xFD, 0xFC, 0x60, 0xE6, 0x14, 0xFA, 0x20, 0x20, 0xF8, 0xAF, 0xAC, 0xAB, 0x20, 0xA8,  // Bx
    0x41, 0x41, 0x41, 0x41, 0x8E, 0x8F, 0x92, 0x80, 0x45, 0x90, 0x45, 0x45, 0x49, 0x49, 0x49, 0x49,  // Cx
    0x44, 0xA5, 0x4F, 0x4F, 0x4F, 0x4F, 0x99, 0x78, 0xED, 0x55, 0x55, 0x55, 0x9A, 0x59, 0x20, 0xE1,  // Dx
    0x85, 0xA0, 0x83, 0x61, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,  // Ex
    0xEB, 0xA4, 0x95, 0xA2, 0x93, 0x6F, 0x94, 0xF6, 0xED, 0x97, 0xA3, 0x96, 0x81, 0x79, 0x20, 0x98,  // Fx
};
constexpr unsigned char kOemToAnsi[128] = {
    0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,  // 8x
    0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xA2, 0xA3, 0xA5, 0x50, 0x66,  // 9x
    0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAC, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,  // Ax
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // Bx
    0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // Cx
    0x20, 0x20, 0x20, 0x7C, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // Dx
    0x20, 0xDF, 0x20, 0x20, 0x20, 0x20, 0xB5, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,  // Ex
    0x20, 0xB1, 0x3E, 0x3C, 0x20, 0x20, 0xF7, 0x20, 0xB0, 0xB0, 0xB7, 0x20, 0xB3, 0xB2, 0x20, 0x20,  // Fx
};

std::string_view mid_text(std::string_view t, int p, int k) {
  if (p < 1 || static_cast<std::size_t>(p) > t.size()) return {};
  std::size_t n = k < 0 ? 0 : static_cast<std::size_t>(k);
  return t.substr(static_cast<std::size_t>(p) - 1, n);
}

std::string_view field_text(std::string_view t, int k, std::string_view sep) {
  for (int n = 1; n < k && !t.empty(); ++n) {
    std::size_t p = find_text(t, sep);
    t = p == std::string_view::npos ? std::string_view() : t.substr(p + sep.size());
  }
  std::size_t p = find_text(t, sep);
  if (p != std::string_view::npos) t = t.substr(0, p);
  return t;
}

void replace_all_text(std::string_view t, std::string_view a, std::string_view b, Str& out) {
  out.clear();
  if (a.empty()) {
    out.assign(t);
    return;
  }
  std::size_t from = 0;
  for (;;) {
    std::size_t p = t.find(a, from);
    if (p == std::string_view::npos) break;
    out.append(t.substr(from, p - from));
    out.append(b);
    from = p + a.size();
    if (out.size() >= kMaxText) return;  // nothing more fits
  }
  out.append(t.substr(from));
}

void convert_charset(Str& t, const unsigned char (&table)[128]) {
  for (std::size_t i = 0; i < t.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c >= 128) t[i] = static_cast<char>(table[c - 128]);
  }
}

// The key of a password text: its characters reduced to their two lowest
// bits, moved to the top, repeated to 255 characters. An empty text (which
// could never fill the key) leaves the key empty. Built in place, so a key
// set again reuses its storage.
void set_password_key(std::string& key, std::string_view text) {
  key.clear();
  if (text.empty()) return;
  for (std::size_t i = 0; i < kMaxText; ++i)
    key.push_back(static_cast<char>((static_cast<unsigned char>(text[i % text.size()]) & 3) << 6));
}

void scramble(Str& t, std::string_view key) {
  if (key.size() != kMaxText) return;  // no key: the text stays as it is
  // Character i (from 1) takes the two high bits of key character 256 - i.
  for (std::size_t i = 0; i < t.size(); ++i) {
    unsigned char k = static_cast<unsigned char>(key[kMaxText - 1 - i]) & 0xC0;
    t[i] = static_cast<char>(static_cast<unsigned char>(t[i]) ^ k);
  }
}

// A character position below 1 is error 204; the result is then empty.
bool position_ok(Engine& e, const Num& p) {
  if (p.i >= 1) return true;
  e.raise_error(204);
  set_text_result(e, "");
  return false;
}

// The kernels of the functions that read texts (see TextKernel). A text
// result keeps the numbers of the last argument read.
bool text_result(const PlanVal* a, int n, PlanVal& r, std::string_view t) {
  r.n = a[n - 1].n;
  r.n.kind = Kind::String;
  r.set_t(t);
  return true;
}
bool count_result(PlanVal& r, int32_t v) {
  r.n = {Kind::Integer, 0, v, static_cast<double>(v)};
  return true;
}

bool k_chr(Engine&, const PlanVal* a, PlanVal& r, Str& buf) {
  buf.clear();
  buf.push_back(static_cast<char>(static_cast<uint16_t>(a[0].n.i) & 0xFF));
  return text_result(a, 1, r, buf);
}
bool k_add_str(Engine&, const PlanVal* a, PlanVal& r, Str& buf) {
  buf.assign(a[0].t());
  buf.append(a[1].t());
  return text_result(a, 2, r, buf);
}
// A character position below 1 is error 204; the result is then empty.
bool k_mid(Engine&, const PlanVal* a, PlanVal& r, Str&) {
  if (a[1].n.i < 1) {
    text_result(a, 3, r, {});
    return false;
  }
  return text_result(a, 3, r, mid_text(a[0].t(), a[1].n.i, a[2].n.i));
}
bool k_len(Engine&, const PlanVal* a, PlanVal& r, Str&) {
  return count_result(r, static_cast<int32_t>(a[0].t().size()));
}
bool k_instr(Engine&, const PlanVal* a, PlanVal& r, Str&) {
  std::size_t p = find_text(a[1].t(), a[0].t());
  return count_result(r, p == std::string_view::npos ? 0 : static_cast<int32_t>(p) + 1);
}
bool k_ord(Engine&, const PlanVal* a, PlanVal& r, Str&) {
  return count_result(r, a[0].t().empty() ? 0 : static_cast<unsigned char>(a[0].t()[0]));
}
bool k_trim(Engine&, const PlanVal* a, PlanVal& r, Str&) { return text_result(a, 1, r, trim(a[0].t())); }
bool k_upper(Engine&, const PlanVal* a, PlanVal& r, Str& buf) {
  buf.assign(a[0].t());
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(name_upper(static_cast<unsigned char>(buf[i])));
  return text_result(a, 1, r, buf);
}
bool k_lower(Engine&, const PlanVal* a, PlanVal& r, Str& buf) {
  buf.assign(a[0].t());
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<char>(name_lower(static_cast<unsigned char>(buf[i])));
  return text_result(a, 1, r, buf);
}

void fn_substr(Engine& e) {
  Str keep;
  std::string_view t = read_text_view(e, ',', keep);
  Num k = read_num(e, ',');
  e.scan(')');
  Str sep(e.cur.t());
  if (k.i < 1) {
    e.raise_error(205);
    set_text_result(e, "");
    return;
  }
  set_text_result(e, field_text(t, k.i, sep));
}

void fn_del(Engine& e) {
  Str t = read_text(e, ',');
  Num p = read_num(e, ',');
  Num k = read_num(e, ')');
  if (!position_ok(e, p)) return;
  std::size_t at = static_cast<std::size_t>(p.i) - 1;
  if (k.i > 0 && at < t.size()) {
    std::size_t n = static_cast<std::size_t>(k.i);
    std::size_t tail = at + n < t.size() ? at + n : t.size();
    std::memmove(t.data() + at, t.data() + tail, t.size() - tail);
    t.resize(t.size() - (tail - at));
  }
  set_text_result(e, t);
}

void fn_ins(Engine& e) {
  Str a = read_text(e, ',');
  Str t = read_text(e, ',');
  Num p = read_num(e, ')');
  if (!position_ok(e, p)) return;
  std::size_t at = static_cast<std::size_t>(p.i) - 1;
  if (at > t.size()) at = t.size();
  Str r(t.view().substr(0, at));
  r.append(a);
  r.append(t.view().substr(at));
  set_text_result(e, r);
}

void fn_translate(Engine& e) {
  Str t = read_text(e, ',');
  Str a = read_text(e, ',', Expect::String);
  e.scan(')', Expect::String);
  Str b(e.cur.t());
  Str r;
  replace_all_text(t, a, b, r);
  set_text_result(e, r);
}

void fn_par(Engine& e) {
  Num k = read_num(e, ')');
  // Parameter 0 is the interpreter's own path; a negative number means 0.
  const auto& argv = e.arguments();
  std::size_t idx = k.i < 0 ? 0 : static_cast<std::size_t>(k.i);
  if (idx >= argv.size()) {
    e.raise_error(208);
    set_text_result(e, "");
    return;
  }
  set_text_result(e, cut255(argv[idx]));
}

void convert_set(Engine& e, const unsigned char (&table)[128]) {
  e.scan(')', Expect::String);
  Str& t = e.cur.text.edit();
  convert_charset(t, table);
  e.cur.kind = Kind::String;
}
void fn_oem_to_ansi(Engine& e) { convert_set(e, kOemToAnsi); }
void fn_ansi_to_oem(Engine& e) { convert_set(e, kAnsiToOem); }

void fn_pwd(Engine& e) {
  e.scan(')', Expect::String);
  Str& t = e.cur.text.edit();
  scramble(t, function_state(e).password_key);
  e.cur.kind = Kind::String;
}

void cmd_password(Engine& e) {
  function_state(e).password_key.clear();
  e.trim_args();
  if (e.args.empty()) return;
  e.scan(' ', Expect::String);
  if (e.cur.kind != Kind::String) return;  // a number was refused and the program goes on
  set_password_key(function_state(e).password_key, e.cur.t());
}

}  // namespace

constexpr CommandRow kCommands[] = {
    {Cmd::PASSWORD, cmd_password},
};

constexpr TextRow kTextFunctions[] = {
    text_row<k_chr, 1, 0, Returns::Text>(Fn::CHR),
    text_row<k_add_str, 2, 3, Returns::Text>(Fn::ADD_STR),
    text_row<k_mid, 3, 1, Returns::Text, 204>(Fn::MID),
    text_row<k_len, 1, 1, Returns::Number>(Fn::LEN),
    text_row<k_instr, 2, 3, Returns::Number>(Fn::INSTR),
    text_row<k_ord, 1, 1, Returns::Number>(Fn::ORD),
    text_row<k_trim, 1, 1, Returns::Text>(Fn::TRIM),
    text_row<k_upper, 1, 1, Returns::Text>(Fn::UPPER),
    text_row<k_lower, 1, 1, Returns::Text>(Fn::LOWER),
};

constexpr FunctionRow kFunctions[] = {
    {Fn::SUBSTR, fn_substr},
    {Fn::DEL, fn_del},
    {Fn::INS, fn_ins},
    {Fn::TRANSLATE, fn_translate},
    {Fn::PAR, fn_par},
    {Fn::OEMTOANSI, fn_oem_to_ansi},
    {Fn::ANSITOOEM, fn_ansi_to_oem},
    {Fn::PWD, fn_pwd},
};

void register_string_functions(Registry& r) {
  r.register_table(kCommands);
  r.register_table(kTextFunctions);
  r.register_table(kFunctions);
}

}  // namespace veldar
