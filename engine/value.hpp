// The current value: a value kind and four representations held side by side.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.hpp"

namespace veldar {

enum class Kind : uint8_t { None = 0, String = 1, Integer = 2, Long = 3, Float = 4 };

// Expected type of a scanned argument.
enum class Expect : uint8_t { Any = 0, String = 1, Number = 2 };

// A text representation that may still be a number waiting to be formatted:
// numbers get their text (under the NUMWIDTH and DECIMALS of the moment they
// were read) only when someone looks at it.
class LazyText {
 public:
  LazyText() = default;
  LazyText(const LazyText& o) { *this = o; }
  LazyText& operator=(const LazyText& o) {
    mode_ = o.mode_;
    if (mode_ == kReady) {
      s_ = o.s_;
    } else if (mode_ == kRef) {
      ref_ = o.ref_;
      ref_n_ = o.ref_n_;
    } else {
      lv_ = o.lv_;
      fv_ = o.fv_;
      w_ = o.w_;
      d_ = o.d_;
    }
    return *this;
  }

  std::string_view view() const {
    if (mode_ == kRef) return {ref_, ref_n_};
    if (mode_ != kReady) materialize();
    return s_.view();
  }
  void set(std::string_view v) {
    mode_ = kReady;
    s_.assign(v);
  }
  // Refers to a text of at most 255 bytes that outlives this value (the
  // literals the argument scanner keeps for the line table).
  void set_ref(std::string_view v) { set_ref(v.data(), static_cast<uint8_t>(v.size() > kMaxText ? kMaxText : v.size())); }
  void set_ref(const char* p, uint8_t n) {
    mode_ = kRef;
    ref_ = p;
    ref_n_ = n;
  }
  void set_long(int32_t v, int16_t numwidth) {
    mode_ = kLong;
    lv_ = v;
    w_ = numwidth;
  }
  // Whether the text refers to a text that outlives the value (see set_ref).
  bool is_ref() const { return mode_ == kRef; }
  void set_float(double v, int16_t numwidth, int16_t decimals) {
    mode_ = kFloat;
    fv_ = v;
    w_ = numwidth;
    d_ = decimals;
  }
  // For building a text in place.
  Str& edit() {
    if (mode_ != kReady) materialize();
    return s_;
  }

 private:
  enum : uint8_t { kReady, kLong, kFloat, kRef };
  void materialize() const;
  // The small fields first: most values never touch the text buffer.
  mutable uint8_t mode_ = kReady;
  uint8_t ref_n_ = 0;
  int16_t w_ = 0, d_ = 0;
  int32_t lv_ = 0;
  double fv_ = 0;
  const char* ref_ = nullptr;
  mutable Str s_;
};

// The numeric representations of a value: what a function keeps of an
// argument before the next read overwrites the current value.
struct Num {
  Kind kind;
  int16_t i;
  int32_t l;
  double f;
};

// A value inside a plan (engine/scan_plan.hpp): its numbers and, where it
// has one, its text (kept by the parse, a variable or the plan).
struct PlanVal {
  Num n;
  const char* text;  // no initial values: plans fill these on every run
  std::size_t size;
  std::string_view t() const { return {text, size}; }
  void set_t(std::string_view s) {
    text = s.data();
    size = s.size();
  }
};

// The current value and the slots of the parameter block: the kind and
// numbers of a Num, and the text.
struct Value : Num {
  Value() : Num{Kind::None, 0, 0, 0} {}
  LazyText text;

  std::string_view t() const { return text.view(); }
  // The three numeric representations of a whole number (the integer one
  // takes its low 16 bits); the text and the kind stay.
  void set_numbers(int32_t v) {
    l = v;
    i = static_cast<int16_t>(v);
    f = v;
  }
  // The four representations of another value (the kind is not copied).
  void copy_reps(const Value& o) {
    i = o.i;
    l = o.l;
    f = o.f;
    text = o.text;
  }
};

}  // namespace veldar
