// Arithmetic, logic and comparison, @IF, parameter access, list-array
// elements, area-variable readers and the port functions.
#include <cmath>
#include <cstring>

#include "base/convert.hpp"
#include "engine/scan_plan.hpp"
#include "functions/library.hpp"

namespace veldar {

namespace {

int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// The kernels of the numeric functions: results from the arguments'
// numbers (see NumKernel).
bool result(Num& r, Kind k, int32_t l, double f) {
  // Stores the kind and both number forms together and returns true, so each kernel can end with a
  // single return of this call.
  r.kind = k;
  r.l = l;
  r.f = f;
  return true;
}
// The integer and float forms are worked out separately from the two arguments' own forms. Only
// the integer sum wraps: 2147483647 + 1 gives -2147483648 in l but 2147483648 in f.
bool k_add(Engine&, const Num* a, Num& r) {
  return result(r, Kind::Float, wrap(int64_t{a[0].l} + a[1].l), a[0].f + a[1].f);
}
bool k_sub(Engine&, const Num* a, Num& r) {
  return result(r, Kind::Float, wrap(int64_t{a[0].l} - a[1].l), a[0].f - a[1].f);
}
bool k_mul(Engine&, const Num* a, Num& r) {
  return result(r, Kind::Float, wrap(int64_t{a[0].l} * a[1].l), a[0].f * a[1].f);
}
bool k_div(Engine&, const Num* a, Num& r) {
  // The integer quotient truncates toward zero (7 / 2 gives 3, -7 / 2 gives -3) and is 0 when the
  // integer divisor is 0. Success depends only on the float divisor, so a divisor of 0.5 (integer
  // form 0) still succeeds, with l 0 and f doubled.
  int32_t l = a[1].l != 0 ? wrap(int64_t{a[0].l} / a[1].l) : 0;
  bool ok = a[1].f != 0;
  result(r, Kind::Float, l, ok ? a[0].f / a[1].f : 0);
  return ok;  // error 201
}
bool k_div_long(Engine&, const Num* a, Num& r) {
  bool ok = a[1].l != 0;
  // Dividing in 64 bits and then wrapping lets -2147483648 / -1 come out as -2147483648 instead of
  // trapping. Both forms carry the same whole quotient.
  int32_t l = ok ? wrap(int64_t{a[0].l} / a[1].l) : 0;
  result(r, Kind::Long, l, l);
  return ok;  // error 201
}
bool k_mod(Engine&, const Num* a, Num& r) {
  // The divisor is the argument's 16-bit integer form, not l. The remainder takes the dividend's
  // sign: -7 mod 3 gives -1.
  bool ok = a[1].i != 0;  // a divisor of 0 would fault
  int32_t l = ok ? wrap(int64_t{a[0].l} % a[1].i) : 0;
  result(r, Kind::Float, l, l);
  return ok;  // error 201
}
bool k_and(Engine&, const Num* a, Num& r) {
  int32_t l = a[0].l & a[1].l;
  return result(r, Kind::Long, l, l);
}
bool k_or(Engine&, const Num* a, Num& r) {
  int32_t l = a[0].l | a[1].l;
  return result(r, Kind::Float, l, l);
}
bool k_not(Engine&, const Num* a, Num& r) {
  // Logical not of the integer form: 0 gives 1 and any other value gives 0, whatever the float
  // form holds.
  int32_t l = a[0].l == 0 ? 1 : 0;
  return result(r, Kind::Long, l, l);
}
bool k_abs(Engine&, const Num* a, Num& r) {
  // The negation is done in 64 bits and wrapped, so -2147483648 stays -2147483648 in l while f
  // gets the true absolute value.
  int32_t l = a[0].l < 0 ? wrap(-int64_t{a[0].l}) : a[0].l;
  return result(r, Kind::Float, l, std::fabs(a[0].f));
}
bool k_int(Engine&, const Num* a, Num& r) {
  int32_t l = float_to_long(a[0].f);
  return result(r, Kind::Long, l, l);
}

// The integer comparison goes into l and the float comparison into f, so the two can differ. For
// example, l 1 and 1 with f 1.2 and 1.7 are equal by l (1) but not by f (0).
bool compare(Num& r, bool by_long, bool by_float) {
  return result(r, Kind::Integer, by_long ? 1 : 0, by_float ? 1.0 : 0.0);
}
bool k_equ(Engine&, const Num* a, Num& r) { return compare(r, a[0].l == a[1].l, a[0].f == a[1].f); }
bool k_neq(Engine&, const Num* a, Num& r) { return compare(r, a[0].l != a[1].l, a[0].f != a[1].f); }
bool k_gt(Engine&, const Num* a, Num& r) {
  // Ordering is decided by the sign of the wrapped 32-bit difference, in the same way as k_sub,
  // and not by a direct comparison of the two values.
  return compare(r, wrap(int64_t{a[0].l} - a[1].l) > 0, a[0].f - a[1].f > 0);
}
bool k_lt(Engine&, const Num* a, Num& r) {
  return compare(r, wrap(int64_t{a[0].l} - a[1].l) < 0, a[0].f - a[1].f < 0);
}

// The port functions deliver their argument as an integer.
bool k_inp(Engine&, const Num* a, Num& r) {
  // Every form of the argument is passed through; only the kind becomes Integer.
  r = a[0];
  r.kind = Kind::Integer;
  return true;
}

// Byte order of two texts: <0, 0 or >0.
int text_order(std::string_view a, std::string_view b) {
  // memcmp compares the shared prefix as unsigned bytes, and on a tie the shorter text sorts first
  // ("AB" before "ABC"). When either text is empty, memcmp is skipped and only the lengths decide.
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (c != 0) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
bool text_compare(const PlanVal* a, PlanVal& r, bool (*holds)(int)) {
  bool v = holds(text_order(a[0].t(), a[1].t()));
  // The truth value goes into both the integer and the float form.
  return compare(r.n, v, v);
}
bool k_equ_str(Engine&, const PlanVal* a, PlanVal& r, Str&) {
  return text_compare(a, r, [](int c) { return c == 0; });
}
bool k_neq_str(Engine&, const PlanVal* a, PlanVal& r, Str&) {
  return text_compare(a, r, [](int c) { return c != 0; });
}
bool k_gt_str(Engine&, const PlanVal* a, PlanVal& r, Str&) {
  return text_compare(a, r, [](int c) { return c > 0; });
}
bool k_lt_str(Engine&, const PlanVal* a, PlanVal& r, Str&) {
  return text_compare(a, r, [](int c) { return c < 0; });
}

void fn_if(Engine& e) {
  // The condition is tested by its 16-bit integer form. Both branches are always scanned, so both
  // are evaluated.
  Num c = read_num(e, ',');
  if (c.i == 0) {
    e.scan(',');
    e.scan(')');
  } else {
    e.scan(',');
    // The then-branch's forms are saved before the else-branch is scanned over them, and restored
    // afterwards; the integer form is derived again from l.
    int32_t l = e.cur.l;
    double f = e.cur.f;
    LazyText t = e.cur.text;
    e.scan(')');
    e.cur.l = l;
    e.cur.f = f;
    e.cur.text = t;
    e.cur.i = low16(l);
  }
  // The result is marked as a String in either case, whatever the chosen branch produced.
  e.cur.kind = Kind::String;
}

void param_access(Engine& e, Kind kind) {
  e.scan_any(')');
  int k = e.cur.i;
  // Parameters 0 to 8 exist; any other number raises 211 and leaves the current value as it was
  // scanned.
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

// Elements of the list arrays: the index is the argument's integer
// representation; an index outside 0 to the upper bound fails.
bool k_list_int(Engine& e, const Num* a, Num& r) {
  int i = a[0].i;
  // The upper bound is inclusive. r starts as a copy of the argument, so fields the kernel does
  // not set keep the index's values.
  if (i < 0 || i > e.lists.ub_int) return false;
  r = a[0];
  r.kind = Kind::Integer;
  r.l = e.lists.ints[i];
  return true;
}
bool k_list_long(Engine& e, const Num* a, Num& r) {
  int i = a[0].i;
  if (i < 0 || i > e.lists.ub_long) return false;
  r = a[0];
  r.kind = Kind::Long;
  r.l = e.lists.longs[i];
  return true;
}
bool k_list_float(Engine& e, const Num* a, Num& r) {
  int i = a[0].i;
  if (i < 0 || i > e.lists.ub_float) return false;
  r = a[0];
  r.kind = Kind::Float;
  // Only f is set from the list; l keeps the index argument's value.
  r.f = e.lists.floats[i];
  return true;
}

// Error 207 of a list-array read names the array's upper bound.
void list_bound_error(Engine& e, int16_t ub) {
  // The bound is turned into text and passed with error 207, so the message can name it.
  Str t;
  integer_text(ub, 0, t);
  e.raise_error(207, t);
}

template <NumKernel K, int16_t ListArrays::*Ub>
void list_read(Engine& e) {
  Num a = read_num(e, ')');
  Num r;
  // Ub picks the bound that the message names, so rows that share one kernel can still report the
  // right list.
  if (!K(e, &a, r)) {
    list_bound_error(e, e.lists.*Ub);
    return;
  }
  set_number(e, r.kind, r.l, r.f);
}

// A list read by its kernel K, with the bound error of the list Ub.
template <NumKernel K, int16_t ListArrays::*Ub>
constexpr NumericRow list_row(Fn id) {
  return numeric_row<K, 1>(id, list_read<K, Ub>);
}

void fn_list_str(Engine& e) {
  e.scan(')');
  // The index is the current value's 16-bit integer form; both negative values and values above
  // ub_str fail.
  int i = e.cur.i;
  if (i < 0 || i > e.lists.ub_str) {
    list_bound_error(e, e.lists.ub_str);
    return;
  }
  set_text_result(e, e.lists.strs[i]);
}

enum class Width { Byte, Word, Long, String };

void read_area(Engine& e, Width w) {
  // The name is taken as written, not evaluated.
  std::string_view a = e.args.view();
  std::size_t comma = a.find(',');
  std::string name(trim(comma == std::string_view::npos ? a : a.substr(0, comma)));
  for (auto& c : name) c = static_cast<char>(plain_upper(static_cast<unsigned char>(c)));
  // The argument cursor moves just past the comma, or to the end when there is none; the scan that
  // follows then reads the offset.
  e.args.b = comma == std::string_view::npos ? e.args.e : e.args.b + comma + 1;
  e.scan(')');
  uint16_t offset = static_cast<uint16_t>(e.cur.i);
  // Only names ending in '#' are area variables; the name has already been trimmed and uppercased
  // for both this test and the lookup.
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
  // size is the last valid offset, so an offset equal to size is still allowed.
  if (!v.block || offset > v.size) {
    e.raise_error(207);
    return;
  }
  // Bytes from the offset to the end of the block; reads stop there.
  const uint8_t* p = v.block.get() + offset;
  // With size 9 and offset 6, 4 bytes (6 to 9) can be read.
  std::size_t avail = static_cast<std::size_t>(v.size) + 1 - offset;
  // Bytes past the block read as 0, so a word read at the last byte gets a high byte of 0.
  auto byte = [&](std::size_t k) -> uint32_t { return k < avail ? p[k] : 0; };
  switch (w) {
    case Width::Byte: set_number(e, Kind::Integer, static_cast<int32_t>(byte(0)), byte(0)); break;
    case Width::Word: {
      int32_t l = static_cast<int32_t>(byte(0) | (byte(1) << 8));
      set_number(e, Kind::Integer, l, l);
      break;
    }
    case Width::Long: {
      // Little-endian: the bytes 01 02 03 04 give 0x04030201. The top byte can make the result
      // negative once cast.
      int32_t l = static_cast<int32_t>(byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24));
      set_number(e, Kind::Integer, l, l);
      break;
    }
    case Width::String: {
      std::size_t n = 0;
      while (n < avail && n < kMaxText && p[n] != 0) ++n;
      set_text_result(e, std::string_view(reinterpret_cast<const char*>(p), n));
      break;
    }
  }
}
void fn_byte(Engine& e) { read_area(e, Width::Byte); }
void fn_word(Engine& e) { read_area(e, Width::Word); }
void fn_long(Engine& e) { read_area(e, Width::Long); }
void fn_string(Engine& e) { read_area(e, Width::String); }

}  // namespace

// INP and INPB share one kernel, and so do LIST and LIST_INT; the WholeOp argument appears only on
// add, subtract, multiply and the comparisons.
constexpr NumericRow kNumeric[] = {
    numeric_row<k_add, 2, WholeOp::Add>(Fn::ADD),
    numeric_row<k_sub, 2, WholeOp::Sub>(Fn::SUB),
    numeric_row<k_mul, 2, WholeOp::Mul>(Fn::MUL),
    numeric_row<k_div, 2>(Fn::DIV),
    numeric_row<k_div_long, 2>(Fn::DIV_LONG),
    numeric_row<k_mod, 2>(Fn::MOD),
    numeric_row<k_and, 2>(Fn::AND),
    numeric_row<k_or, 2>(Fn::OR),
    numeric_row<k_not, 1>(Fn::NOT),
    numeric_row<k_abs, 1>(Fn::ABS),
    numeric_row<k_int, 1>(Fn::INT),
    numeric_row<k_equ, 2, WholeOp::Equ>(Fn::EQU),
    numeric_row<k_neq, 2, WholeOp::Neq>(Fn::NEQ),
    numeric_row<k_gt, 2, WholeOp::Gt>(Fn::GT),
    numeric_row<k_lt, 2, WholeOp::Lt>(Fn::LT),
    numeric_row<k_inp, 1>(Fn::INP),
    numeric_row<k_inp, 1>(Fn::INPB),
    list_row<k_list_int, &ListArrays::ub_int>(Fn::LIST_INT),
    list_row<k_list_int, &ListArrays::ub_int>(Fn::LIST),
    list_row<k_list_long, &ListArrays::ub_long>(Fn::LIST_LONG),
    list_row<k_list_float, &ListArrays::ub_float>(Fn::LIST_FLOAT),
};

constexpr TextRow kTextFunctions[] = {
    text_row<k_equ_str, 2, 3, Returns::Number>(Fn::EQU_STR),
    text_row<k_neq_str, 2, 3, Returns::Number>(Fn::NEQ_STR),
    text_row<k_gt_str, 2, 3, Returns::Number>(Fn::GT_STR),
    text_row<k_lt_str, 2, 3, Returns::Number>(Fn::LT_STR),
};

constexpr FunctionRow kFunctions[] = {
    {Fn::IF, fn_if},
    {Fn::PARAM_STR, fn_param_str},
    {Fn::PARAM_INT, fn_param_int},
    {Fn::PARAM_LONG, fn_param_long},
    {Fn::PARAM_FLOAT, fn_param_float},
    {Fn::LIST_STR, fn_list_str},
    {Fn::BYTE, fn_byte},
    {Fn::WORD, fn_word},
    {Fn::LONG, fn_long},
    {Fn::STRING, fn_string},
};

// Numeric, text and general rows are registered as three separate tables.
void register_arithmetic(Registry& r) {
  r.register_table(kNumeric);
  r.register_table(kTextFunctions);
  r.register_table(kFunctions);
}

}  // namespace veldar
