// The last database error: a message number and its detail text. Table,
// memo and index operations set it and go on quietly; the language's
// functions decide afterwards whether it becomes a warning, an error or
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace veldar::db {

// Internal numbers of the table layer, turned into message numbers when set.
namespace err {
inline constexpr int kFileNotFound = 2;     // shown as 607 "Dateiname fehlerhaft"
inline constexpr int kRecordNumber = 100;   // a record number outside 1..count
inline constexpr int kNotDbase = 157;       // not a dBase III table, or a damaged one
inline constexpr int kKeyField = 501;       // 608
inline constexpr int kFormula = 601;        // 611
inline constexpr int kGetField = 602;       // 612
inline constexpr int kGetFieldNumber = 603; // 613
inline constexpr int kPutField = 604;       // 614
inline constexpr int kPutFieldNumber = 605; // 615
inline constexpr int kTooManyFields = 616;  // more than 128 fields in a structure file
inline constexpr int kMemo = 620;           // a memo field that names no memo
inline constexpr int kInUse = 621;          // replacing a file that another program has open
inline constexpr int kIndexInUse = 622;     // building an index over one that another program has open
inline constexpr int kNoFile = 800;         // 601: the structure file is missing
inline constexpr int kDuplicateName = 801;  // 602
inline constexpr int kFieldLength = 802;    // 603
inline constexpr int kDecimals = 803;       // 604
inline constexpr int kIndexFile = 901;      // 605
inline constexpr int kNoField = 902;        // 606
}  // namespace err

// The message number under which an internal number is reported.
int message_number(int internal);

struct DbError {
  uint16_t number = 0;        // message number; 0: no error
  std::string text = "!";     // "!" without detail, else ": " and the detail
  std::string_view message;   // the database's own text for the number, or empty

  explicit operator bool() const { return number != 0; }
  // Sets the error from an internal number (mapped to its message number).
  void set(int internal, std::string_view detail = {});
  // Sets the error from an errno value of a failed file operation: its DOS
  // result number, the file name as detail.
  void set_os(int errno_value, std::string_view file);
  // The same for a failed write: a full disk, an exhausted quota, a file too
  // large or a device error is reported as a write error with its reason.
  void set_write(int errno_value, std::string_view file);
  // Sets a message number with a text of its own.
  void set_as(int number_, std::string_view message_, std::string_view detail);
  void clear() {
    number = 0;
    text.clear();
    text.push_back('!');
    message = {};
  }
};

// Texts of the database errors that the common message table has none for
// (or has another message under the same number): the record number out of
// range, a file that is no table, a bad memo field, too many fields, and the
// DOS results of failed file operations. Empty for every other number, whose
// text comes from the message table.
std::string_view database_message_text(int number);

}  // namespace veldar::db
