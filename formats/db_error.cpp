/*
 * Turns internal table-layer numbers into message numbers and fills DbError's number, message and
 * detail text. The message comes from database_message_text, or from set_write's own text for
 * write failures. An errno goes through dos_result first, and set_write adds a reason for four
 * kinds of write failure.
 */
#include "formats/db_error.hpp"

#include <cerrno>

#include "base/os.hpp"

namespace veldar::db {

// Any value not in err's mapped set passes through unchanged, such as 100, 157 or a DOS result.
int message_number(int internal) {
  switch (internal) {
    case err::kFileNotFound: return 607;
    case err::kKeyField: return 608;
    case err::kFormula: return 611;
    case err::kGetField: return 612;
    case err::kGetFieldNumber: return 613;
    case err::kPutField: return 614;
    case err::kPutFieldNumber: return 615;
    case err::kNoFile: return 601;
    case err::kDuplicateName: return 602;
    case err::kFieldLength: return 603;
    case err::kDecimals: return 604;
    case err::kIndexFile: return 605;
    case err::kNoField: return 606;
    default: return internal;
  }
}

void DbError::set(int internal, std::string_view detail) {
  int n = message_number(internal);
  // The message is empty for numbers the common message table covers.
  set_as(n, database_message_text(n), detail);
}

void DbError::set_as(int number_, std::string_view message_, std::string_view detail) {
  number = static_cast<uint16_t>(number_);
  message = message_;
  text.clear();
  // Detail "A.DBF" gives text ": A.DBF"; no detail gives "!".
  if (detail.empty()) {
    text.push_back('!');
  } else {
    text.push_back(':');
    text.push_back(' ');
    text.append(detail);
  }
}

void DbError::set_os(int errno_value, std::string_view file) { set(dos_result(errno_value), file); }

void DbError::set_write(int errno_value, std::string_view file) {
  std::string_view reason;
  switch (errno_value) {
    case ENOSPC: reason = "kein Platz auf dem Datentr\xE4ger"; break;
    case EDQUOT: reason = "Speicherkontingent ersch\xF6pft"; break;
    case EFBIG: reason = "Datei zu gro\xDF"; break;
    case EIO: reason = "Ger\xE4tefehler"; break;
    // Any other errno is reported through set_os, without a reason.
    default: set_os(errno_value, file); return;
  }
  std::string detail(file);
  detail += " (";
  detail += reason;
  detail += ')';
  // The number stays the errno's DOS result; only the message and the detail differ from set_os.
  set_as(dos_result(errno_value), "Schreibfehler", detail);
}

std::string_view database_message_text(int number) {
  switch (number) {
    case 3: return "Pfad nicht gefunden";
    case 4: return "Zu viele offene Dateien";
    case 5: return "Zugriff verweigert";
    case 6: return "Ung\xFCltige Dateikennung";
    case 8: return "Nicht genug Speicher";
    case 15: return "Laufwerk nicht vorhanden";
    case 16: return "Ordner wird benutzt";
    case 17: return "Nicht dasselbe Laufwerk";
    case 32: return "Datei ist gesperrt";
    case 80: return "Datei existiert bereits";
    case 87: return "Ung\xFCltiger Parameter";
    case 100: return "Satznummer falsch";
    case 101: return "Schreib- oder Lesefehler";
    case 103: return "Tabelle nicht ge\xF6" "ffnet";
    case 157: return "Keine Tabelle";
    case 616: return "Zu viele Felder";
    case 620: return "Memofeld falsch";
    case 621: return "Tabelle wird von einem anderen Programm benutzt";
    case 622: return "Index wird von einem anderen Programm benutzt";
    // An empty view tells callers the common message table supplies the text.
    default: return {};
  }
}

}  // namespace veldar::db
