// Mathematical functions, random numbers with RANDOMIZE, the colour packer
// @RGB and the conversions @STR$ and @VAL.
//
// Results are floats whose long representation is the float cut toward
// zero. Where the arithmetic is undefined (logarithm of 0 or less, square
// root of a negative number, a base of 0 or less with an exponent that has
// no real result, a result of @EXP or @POW too large for a float) the function reports error 200
// "Ungültiger Funktionswert!" and, when the program goes on, delivers 0.
#include <cmath>
#include <ctime>

#include "base/convert.hpp"
#include "functions/function_state.hpp"
#include "functions/library.hpp"

namespace veldar {

namespace {

constexpr double kLn10 = 2.302585092994046;
constexpr double kPi = 3.14159265358979323846;

void set_float(Engine& e, double f) { set_number(e, Kind::Float, float_to_long(f), f); }

// Error 200; the result 0 if the program goes on.
void invalid_value(Engine& e) {
  e.raise_error(200);
  set_float(e, 0.0);
}

void fn_cos(Engine& e) { set_float(e, std::cos(read_num(e, ')').f)); }
void fn_sin(Engine& e) { set_float(e, std::sin(read_num(e, ')').f)); }
void fn_arctan(Engine& e) { set_float(e, std::atan(read_num(e, ')').f)); }

void fn_sqr(Engine& e) {
  double x = read_num(e, ')').f;
  set_float(e, x * x);
}

void fn_tan(Engine& e) {
  double x = read_num(e, ')').f;
  double c = std::cos(x);
  if (c == 0) return invalid_value(e);
  set_float(e, std::sin(x) / c);
}

void fn_cot(Engine& e) {
  double x = read_num(e, ')').f;
  double s = std::sin(x);
  if (s == 0) return invalid_value(e);
  set_float(e, std::cos(x) / s);
}

void fn_exp(Engine& e) {
  double x = read_num(e, ')').f;
  double r = std::exp(x);
  if (std::isinf(r) && !std::isinf(x)) return invalid_value(e);  // too large for a float
  set_float(e, r);
}

// The logarithm has no value at 0 and below.
void fn_ln(Engine& e) {
  double x = read_num(e, ')').f;
  if (!(x > 0)) return invalid_value(e);
  set_float(e, std::log(x));
}

void fn_lg(Engine& e) {
  double x = read_num(e, ')').f;
  if (!(x > 0)) return invalid_value(e);
  set_float(e, std::log(x) / kLn10);
}

// a to the power b as e^(b ln a). A base of 0 gives 0 for a positive
// exponent (the limit of the formula); other bases of 0 or less have no
// real result by this formula.
void fn_pow(Engine& e) {
  double a = read_num(e, ',').f;
  double b = read_num(e, ')').f;
  if (a == 0 && b > 0) return set_float(e, 0.0);
  if (!(a > 0)) return invalid_value(e);
  double r = std::exp(b * std::log(a));
  if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) return invalid_value(e);  // too large
  set_float(e, r);
}

void fn_sqrt(Engine& e) {
  double x = read_num(e, ')').f;
  if (x < 0) return invalid_value(e);
  set_float(e, std::sqrt(x));
}

void fn_pi(Engine& e) { set_float(e, kPi); }  // reads no argument

// x rounded to d decimal places, a half going to the even neighbour. The
// scale is 10^d computed as e^(d ln 10). Values whose scaled form leaves the
// 32-bit range are rounded the same way in floating point; where scaling
// overflows, no decimal place is lost and x is returned as it is.
double round_decimals(double x, double d) {
  if (!std::isfinite(x)) return x;
  double m = std::exp(d * kLn10);
  if (m == 0) return 0.0;  // so many places left of the point that every value rounds to 0
  double y = x * m;
  if (!std::isfinite(y)) return x;
  double r = std::nearbyint(y);  // the default rounding mode rounds halves to even
  return r / m;
}

// The next number of the generator (xorshift64*); the state never becomes 0.
uint64_t next_random(uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1Dull;
}

// A non-zero generator state made from a clock reading.
uint64_t random_seed(uint64_t seconds) {
  uint64_t z = seconds + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return z != 0 ? z : 0x2545F4914F6CDD1Dull;
}

void fn_round(Engine& e) {
  double x = read_num(e, ',').f;
  double d = read_num(e, ')').f;
  set_float(e, round_decimals(x, d));
}

// A number from 0 to |L| - 1 in the long representation; the float is its
// low 16 bits, as the integer representation shows it.
void fn_rnd(Engine& e) {
  int64_t range = read_num(e, ')').l;
  if (range < 0) range = -range;
  uint64_t draw = next_random(function_state(e).random_state);
  int32_t l = range == 0 ? 0 : static_cast<int32_t>(draw % static_cast<uint64_t>(range));
  set_number(e, Kind::Float, l, low16(l));
}

void fn_rgb(Engine& e) {
  auto part = [&](int term) {
    int16_t v = read_num(e, term, Expect::Number).i;
    return v > 31 ? int16_t{31} : v;
  };
  int32_t r = part(','), g = part(','), b = part(')');
  int16_t v = low16(r + 32 * g + 1024 * b);
  set_number(e, Kind::Integer, v, v);
}

// The number as PRINT would write it, without the STRWIDTH padding.
void fn_str(Engine& e) {
  e.scan(')');
  if (e.cur.kind == Kind::Float)
    e.cur.text.set_float(e.cur.f, e.numwidth, e.decimals);
  else
    e.cur.text.set_long(e.cur.l, e.numwidth);
  e.cur.kind = Kind::String;
}

// The text read as a number; failures give 0 without a message.
void fn_val(Engine& e) {
  e.scan(')');
  std::string_view t = e.cur.t();
  // A text with a point is never a whole number (in any base): its long
  // part is 0, as the integer reader leaves it.
  bool point;
  int32_t l;
  double f;
  read_numbers(t, l, f, &point);
  set_number(e, point ? Kind::Float : Kind::Long, l, f);
}

void cmd_randomize(Engine& e) {
  function_state(e).random_state = random_seed(static_cast<uint64_t>(std::time(nullptr)));
}

}  // namespace

constexpr CommandRow kCommands[] = {
    {Cmd::RANDOMIZE, cmd_randomize},
};

constexpr FunctionRow kFunctions[] = {
    {Fn::COS, fn_cos},
    {Fn::SIN, fn_sin},
    {Fn::TAN, fn_tan},
    {Fn::COT, fn_cot},
    {Fn::EXP, fn_exp},
    {Fn::LN, fn_ln},
    {Fn::LG, fn_lg},
    {Fn::POW, fn_pow},
    {Fn::SQR, fn_sqr},
    {Fn::SQRT, fn_sqrt},
    {Fn::ARCTAN, fn_arctan},
    {Fn::PI, fn_pi},
    {Fn::ROUND, fn_round},
    {Fn::RND, fn_rnd},
    {Fn::RGB, fn_rgb},
    {Fn::STR, fn_str},
    {Fn::VAL, fn_val},
};

void register_math_functions(Registry& r) {
  r.register_table(kCommands);
  r.register_table(kFunctions);
}

}  // namespace veldar
