// Arithmetic, logic and comparison, @IF, parameter access, list-array
// elements, area-variable readers and the port functions.
#include <cmath>
#include <cstring>

#include "engine/convert.hpp"
#include "functions/library.hpp"

namespace veldar {

namespace {

int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

void fn_add(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  set_number(e, Kind::Float, wrap(int64_t{a.l} + b.l), a.f + b.f);
}
void fn_sub(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  set_number(e, Kind::Float, wrap(int64_t{a.l} - b.l), a.f - b.f);
}
void fn_mul(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  set_number(e, Kind::Float, wrap(int64_t{a.l} * b.l), a.f * b.f);
}
void fn_div(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  int32_t l = b.l != 0 ? wrap(int64_t{a.l} / b.l) : 0;
  double f = 0;
  if (b.f == 0)
    e.raise_error(201);
  else
    f = a.f / b.f;
  set_number(e, Kind::Float, l, f);
}
void fn_div_long(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  int32_t l = 0;
  if (b.l == 0)
    e.raise_error(201);
  else
    l = wrap(int64_t{a.l} / b.l);
  set_number(e, Kind::Long, l, l);
}
void fn_mod(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  int32_t l = 0;
  if (b.i == 0)
    e.raise_error(201);  // a divisor of 0 would fault
  else
    l = wrap(int64_t{a.l} % b.i);
  set_number(e, Kind::Float, l, l);
}
void fn_and(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  int32_t l = a.l & b.l;
  set_number(e, Kind::Long, l, l);
}
void fn_or(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  int32_t l = a.l | b.l;
  set_number(e, Kind::Float, l, l);
}
void fn_not(Engine& e) {
  Num a = read_num(e, ')');
  int32_t l = a.l == 0 ? 1 : 0;
  set_number(e, Kind::Long, l, l);
}
void fn_abs(Engine& e) {
  Num a = read_num(e, ')');
  int32_t l = a.l < 0 ? wrap(-int64_t{a.l}) : a.l;
  set_number(e, Kind::Float, l, std::fabs(a.f));
}
void fn_int(Engine& e) {
  Num a = read_num(e, ')');
  int32_t l = float_to_long(a.f);
  set_number(e, Kind::Long, l, l);
}

void compare(Engine& e, bool by_long, bool by_float) {
  set_number(e, Kind::Integer, by_long ? 1 : 0, by_float ? 1.0 : 0.0);
}
void fn_equ(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  compare(e, a.l == b.l, a.f == b.f);
}
void fn_neq(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  compare(e, a.l != b.l, a.f != b.f);
}
void fn_gt(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  compare(e, wrap(int64_t{a.l} - b.l) > 0, a.f - b.f > 0);
}
void fn_lt(Engine& e) {
  Num a = read_num(e, ','), b = read_num(e, ')');
  compare(e, wrap(int64_t{a.l} - b.l) < 0, a.f - b.f < 0);
}

// Byte order of two texts: <0, 0 or >0.
int text_order(Engine& e) {
  Str a = read_text(e, ',');
  e.scan(')');
  std::string_view b = e.cur.t();
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
void fn_equ_str(Engine& e) {
  bool r = text_order(e) == 0;
  compare(e, r, r);
}
void fn_neq_str(Engine& e) {
  bool r = text_order(e) != 0;
  compare(e, r, r);
}
void fn_gt_str(Engine& e) {
  bool r = text_order(e) > 0;
  compare(e, r, r);
}
void fn_lt_str(Engine& e) {
  bool r = text_order(e) < 0;
  compare(e, r, r);
}

void fn_if(Engine& e) {
  Num c = read_num(e, ',');
  if (c.i == 0) {
    e.scan(',');
    e.scan(')');
  } else {
    e.scan(',');
    int32_t l = e.cur.l;
    double f = e.cur.f;
    LazyText t = e.cur.text;
    e.scan(')');
    e.cur.l = l;
    e.cur.f = f;
    e.cur.text = t;
    e.cur.i = low16(l);
  }
  e.cur.kind = Kind::String;
}

void param_access(Engine& e, Kind kind) {
  e.scan_any(')');
  int k = e.cur.i;
  if (k < 0 || k > 8) {
    e.raise_error(211);
    return;
  }
  e.cur.copy_reps(e.param(k));
  e.cur.kind = kind;
}
void fn_param_str(Engine& e) { param_access(e, Kind::String); }
void fn_param_int(Engine& e) { param_access(e, Kind::Integer); }
void fn_param_long(Engine& e) { param_access(e, Kind::Long); }
void fn_param_float(Engine& e) { param_access(e, Kind::Float); }

// Index of a list-array read, or -1 after error 207.
int list_index(Engine& e, int16_t ub) {
  e.scan(')');
  int i = e.cur.i;
  if (i < 0 || i > ub) {
    Str t;
    integer_text(ub, 0, t);
    e.raise_error(207, t);
    return -1;
  }
  return i;
}
void fn_list_int(Engine& e) {
  int i = list_index(e, e.lists.ub_int);
  if (i < 0) return;
  int16_t v = e.lists.ints[i];
  e.cur.l = v;
  e.cur.i = v;
  e.cur.kind = Kind::Integer;
}
void fn_list_long(Engine& e) {
  int i = list_index(e, e.lists.ub_long);
  if (i < 0) return;
  e.cur.l = e.lists.longs[i];
  e.cur.kind = Kind::Long;
}
void fn_list_float(Engine& e) {
  int i = list_index(e, e.lists.ub_float);
  if (i < 0) return;
  e.cur.f = e.lists.floats[i];
  e.cur.kind = Kind::Float;
}
void fn_list_str(Engine& e) {
  int i = list_index(e, e.lists.ub_str);
  if (i < 0) return;
  e.cur.text.set(e.lists.strs[i]);
  e.cur.kind = Kind::String;
}

enum class Width { Byte, Word, Long, String };

void read_area(Engine& e, Width w) {
  // The name is taken as written, not evaluated.
  std::string_view a = e.args.view();
  std::size_t comma = a.find(',');
  std::string name(trim(comma == std::string_view::npos ? a : a.substr(0, comma)));
  for (auto& c : name) c = static_cast<char>(plain_upper(static_cast<unsigned char>(c)));
  e.args.b = comma == std::string_view::npos ? e.args.e : e.args.b + comma + 1;
  e.scan(')');
  uint16_t offset = static_cast<uint16_t>(e.cur.i);
  if (name.empty() || name.back() != '#') {
    e.raise_error(121);
    return;
  }
  int idx = e.find_var(name);
  if (idx < 0) {
    e.raise_error(215, name);
    return;
  }
  const AreaVar& v = e.vars.area_at(idx);
  if (!v.block || offset > v.size) {
    e.raise_error(207);
    return;
  }
  // Bytes from the offset to the end of the block; reads stop there.
  const uint8_t* p = v.block.get() + offset;
  std::size_t avail = static_cast<std::size_t>(v.size) + 1 - offset;
  auto byte = [&](std::size_t k) -> uint32_t { return k < avail ? p[k] : 0; };
  switch (w) {
    case Width::Byte: set_number(e, Kind::Integer, static_cast<int32_t>(byte(0)), byte(0)); break;
    case Width::Word: {
      int32_t l = static_cast<int32_t>(byte(0) | (byte(1) << 8));
      set_number(e, Kind::Integer, l, l);
      break;
    }
    case Width::Long: {
      int32_t l = static_cast<int32_t>(byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24));
      set_number(e, Kind::Integer, l, l);
      break;
    }
    case Width::String: {
      std::size_t n = 0;
      while (n < avail && n < kMaxText && p[n] != 0) ++n;
      e.cur.text.set(std::string_view(reinterpret_cast<const char*>(p), n));
      e.cur.kind = Kind::String;
      break;
    }
  }
}
void fn_byte(Engine& e) { read_area(e, Width::Byte); }
void fn_word(Engine& e) { read_area(e, Width::Word); }
void fn_long(Engine& e) { read_area(e, Width::Long); }
void fn_string(Engine& e) { read_area(e, Width::String); }

void fn_inp(Engine& e) {
  Num port = read_num(e, ')');
  e.cur.l = port.l;
  e.cur.kind = Kind::Integer;
}

}  // namespace

constexpr FunctionRow kFunctions[] = {
    {Fn::ADD, fn_add},
    {Fn::SUB, fn_sub},
    {Fn::MUL, fn_mul},
    {Fn::DIV, fn_div},
    {Fn::DIV_LONG, fn_div_long},
    {Fn::MOD, fn_mod},
    {Fn::AND, fn_and},
    {Fn::OR, fn_or},
    {Fn::NOT, fn_not},
    {Fn::ABS, fn_abs},
    {Fn::INT, fn_int},
    {Fn::EQU, fn_equ},
    {Fn::NEQ, fn_neq},
    {Fn::GT, fn_gt},
    {Fn::LT, fn_lt},
    {Fn::EQU_STR, fn_equ_str},
    {Fn::NEQ_STR, fn_neq_str},
    {Fn::GT_STR, fn_gt_str},
    {Fn::LT_STR, fn_lt_str},
    {Fn::IF, fn_if},
    {Fn::PARAM_STR, fn_param_str},
    {Fn::PARAM_INT, fn_param_int},
    {Fn::PARAM_LONG, fn_param_long},
    {Fn::PARAM_FLOAT, fn_param_float},
    {Fn::LIST_INT, fn_list_int},
    {Fn::LIST, fn_list_int},
    {Fn::LIST_LONG, fn_list_long},
    {Fn::LIST_FLOAT, fn_list_float},
    {Fn::LIST_STR, fn_list_str},
    {Fn::BYTE, fn_byte},
    {Fn::WORD, fn_word},
    {Fn::LONG, fn_long},
    {Fn::STRING, fn_string},
    {Fn::INP, fn_inp},
    {Fn::INPB, fn_inp},
};

void register_arithmetic(Registry& r) {
  r.register_table(kFunctions);
}

}  // namespace veldar
