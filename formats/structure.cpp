/*
 * Turns the text of a structure file into FieldSpec entries, one per non-blank line, splitting
 * each line on ";" with take_part and reading lengths and decimals with unsigned_number. Parsing
 * stops at the first bad line, whose error goes into the DbError.
 */
#include "formats/structure.hpp"

#include "base/convert.hpp"
#include "base/text.hpp"

namespace veldar::db {

namespace {

// Splits off the text up to the next ";" (all of it when there is none).
std::string_view take_part(std::string_view& rest) {
  // The separator is dropped; with no ";" the whole text is the part and `rest` becomes empty.
  std::size_t p = rest.find(';');
  std::string_view part = rest.substr(0, p);
  rest = p == std::string_view::npos ? std::string_view() : rest.substr(p + 1);
  return part;
}

// An unsigned number as the integer reading takes it, modulo 256.
bool unsigned_number(std::string_view text, uint8_t& out) {
  text = trim(text);
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) return false;
  int32_t v;
  if (!read_integer(text, v)) return false;
  // Only the low 8 bits are kept: "300" gives 44, and "256" gives 0, which a C or N length then
  // refuses as zero.
  out = static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF);
  return true;
}

}  // namespace

bool parse_structure(std::string_view text, std::string_view file_name, std::vector<FieldSpec>& out,
                     DbError& error) {
  out.clear();
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // A trailing carriage return is dropped, so lines ended by CR LF read the same as those ended
    // by LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim(line).empty()) continue;

    // The limit is checked before the next field is parsed, so blank lines do not count and the
    // 128th field still fits.
    if (out.size() == kMaxCreateFields) {
      std::string detail(file_name);
      detail += " (h\xF6" "chstens 128)";
      error.set(err::kTooManyFields, detail);
      return false;
    }
    FieldSpec f;
    std::string_view rest = line;
    std::string_view name = trim(take_part(rest));
    // Names are compared after cutting to 10 characters and upper-casing, so two names that differ
    // only in case, or only after the 10th character, clash as duplicates.
    f.name = plain_upper(name.substr(0, 10));
    for (const FieldSpec& g : out) {
      if (g.name == f.name) {
        error.set(err::kDuplicateName, f.name);
        return false;
      }
    }
    std::string_view type = trim(take_part(rest));
    char t = type.empty() ? 'C' : static_cast<char>(plain_upper(static_cast<unsigned char>(type[0])));
    // An empty or unknown type is taken as C.
    f.type = (t == 'C' || t == 'D' || t == 'L' || t == 'M' || t == 'N') ? t : 'C';

    std::string_view length = take_part(rest);
    switch (f.type) {
      // D, L and M have fixed lengths, and their length text is not read.
      case 'D': f.length = 8; break;
      case 'L': f.length = 1; break;
      case 'M': f.length = 10; break;
      default:
        if (!unsigned_number(length, f.length) || f.length == 0) {
          error.set(err::kFieldLength, trim(length));
          return false;
        }
    }
    if (f.type == 'N') {
      // The decimals are all the text after the length and may not exceed it; for example, length
      // 5 allows 0 to 5. C fields keep 0 decimals.
      std::string_view decimals = trim(rest);
      if (!unsigned_number(decimals, f.decimals) || f.decimals > f.length) {
        error.set(err::kDecimals, decimals);
        return false;
      }
    }
    out.push_back(std::move(f));
  }
  return true;
}

}  // namespace veldar::db
