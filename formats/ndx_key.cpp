/*
 * Builds and compares the keys of an NDX index. Text keys are blank-padded or cut to the key
 * length, and numeric keys are doubles stored least-significant byte first. A key expression is
 * split once by parse() into terms, each resolved against the table's fields. layout() then fixes
 * a new index's key length and kind from those terms, and evaluate() joins the terms' bytes over
 * each record. parse() must run before either of them.
 */
#include "formats/ndx_key.hpp"

#include <bit>
#include <cstring>

#include "base/convert.hpp"
#include "base/text.hpp"

namespace veldar::ndx {

namespace {

// The detail reads expression, then the term in parentheses: for "NAME+CITX" with CITX unknown,
// "NAME+CITX (CITX)".
void bad_term(const std::string& expression, std::string_view term, Error& error) {
  error.number = kBadExpression;
  error.detail = expression;
  error.detail += " (";
  error.detail += term;
  error.detail += ")";
}

}  // namespace

// Text "ABC" with length 5 gives "ABC" plus two blanks, and text "ABCDEFG" gives "ABCDE". The
// length must not exceed kMaxKeyLength, the size of key.bytes.
void text_key(std::string_view text, uint16_t length, Key& key) {
  std::size_t n = text.size() < length ? text.size() : length;
  std::memcpy(key.bytes, text.data(), n);
  std::memset(key.bytes + n, ' ', length - n);
  key.length = length;
}

void number_key(double value, Key& key) {
  // The bits go out lowest byte first whatever the host's byte order, so the file layout is the
  // same on every host; key_number reverses this.
  uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) key.bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  key.length = 8;
}

double key_number(const uint8_t* bytes) {
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | bytes[i];
  return std::bit_cast<double>(bits);
}

// Trailing blanks and tabs are stripped here, so "12.5  " reads as 12.5.
bool read_key_number(std::string_view text, double& value) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return read_float(text, value);
}

// A search key shorter than the key length compares only its own bytes, which makes it a prefix
// search.
int compare_key(const uint8_t* entry, const Key& search, bool numeric) {
  if (numeric) {
    double a = key_number(entry), b = key_number(search.bytes);
    // A NaN on either side is neither less nor greater, so it compares equal to any key.
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  return compare_bytes(entry, search.bytes, search.length);
}

// The loop runs one step past the end, so the last term is closed at i == size. A '+' inside
// double quotes does not split: NAME+"+"+CITY gives the terms NAME, the text "+" and CITY.
void KeyExpression::parse(std::string_view text, std::span<const Field> fields) {
  text_.assign(text);
  terms_.clear();
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] == '"') quoted = !quoted;
    if (i < text.size() && (quoted || text[i] != '+')) continue;
    std::string_view raw = trim(text.substr(start, i - start));
    start = i + 1;
    Term t;
    t.text.assign(raw);
    // "A++B" gives an Empty term between the plus signs.
    if (raw.empty()) {
      t.kind = Kind::Empty;
    } else if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      t.kind = Kind::Text;
      t.text.assign(raw.substr(1, raw.size() - 2));
    } else {
      std::string name = plain_upper(raw);
      for (const Field& f : fields) {
        if (f.name != name) continue;
        t.kind = Kind::Field;
        t.type = f.type;
        t.offset = f.offset;
        t.length = f.length;
        break;
      }
    }
    terms_.push_back(std::move(t));
  }
}

bool KeyExpression::layout(uint16_t& key_length, bool& numeric, Error& error) const {
  uint32_t total = 0;
  for (const Term& t : terms_) {
    // Quoted texts and empty terms are refused here as well: a new index takes field terms only.
    if (t.kind != Kind::Field) {
      bad_term(text_, t.text, error);
      return false;
    }
    total += t.length;
    // The running length is checked only when there are several terms. A single N or D field of
    // any width still becomes an 8-byte key below.
    if (total > static_cast<uint32_t>(kMaxKeyLength) && terms_.size() > 1) {
      bad_term(text_, t.text, error);
      return false;
    }
  }
  // A single N field of width 10 gives key length 8 and a numeric index. Two C fields of widths
  // 200 and 100 fail on the second term, naming it.
  numeric = terms_.size() == 1 && (terms_[0].type == 'N' || terms_[0].type == 'D');
  if (numeric) total = 8;
  if (total == 0 || total > static_cast<uint32_t>(kMaxKeyLength)) {
    bad_term(text_, terms_.empty() ? std::string_view() : std::string_view(terms_[0].text), error);
    return false;
  }
  key_length = static_cast<uint16_t>(total);
  return true;
}

std::size_t KeyExpression::evaluate(const uint8_t* record, std::size_t record_length, uint8_t* out,
                                    std::size_t capacity, Error& error) const {
  std::size_t n = 0;
  // len is clipped to the room that is left, so n never passes capacity and capacity - n cannot
  // wrap.
  auto put = [&](const uint8_t* src, std::size_t len) {
    if (len > capacity - n) len = capacity - n;
    if (len > 0) std::memcpy(out + n, src, len);
    n += len;
  };
  for (const Term& t : terms_) {
    switch (t.kind) {
      case Kind::Field: {
        // A field at offset 30 and width 10 over a 35-byte record takes 5 bytes and pads 5 blanks.
        // A field wholly past the record becomes all blanks.
        std::size_t have = t.offset < record_length ? record_length - t.offset : 0;
        std::size_t take = t.length < have ? t.length : have;
        if (take > 0) put(record + t.offset, take);
        std::size_t blanks = t.length - take;
        if (blanks > capacity - n) blanks = capacity - n;
        std::memset(out + n, ' ', blanks);
        n += blanks;
        break;
      }
      case Kind::Text:
        put(reinterpret_cast<const uint8_t*>(t.text.data()), t.text.size());
        break;
      case Kind::Empty:
        break;
      // The error is set, but the loop goes on, so the other terms still make the key.
      case Kind::Bad:
        bad_term(text_, t.text, error);
        break;
    }
  }
  return n;
}

}  // namespace veldar::ndx
