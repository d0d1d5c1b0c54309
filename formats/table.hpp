// One table slot's table: the DBF file with its record buffer, the open NDX
// indexes (slot 1 is the master index, which moves, finds and follows
// record writes), the end-of-file and found flags and the last field
// touched. Knows nothing of the language; every operation may set the
// database error it is given and then ends quietly.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "formats/db_error.hpp"
#include "formats/dbf.hpp"
#include "formats/ndx.hpp"

namespace veldar::db {

// go() takes a record number or a movement code, the value of an ndx::Move
// (a program's @DBGO with a number -1 to -4 moves the same way).
constexpr int64_t move_code(ndx::Move m) { return static_cast<int64_t>(m); }

// The field that the last get, put or lookup touched; blank after a failed one.
struct LastField {
  char type = ' ';
  uint8_t decimals = 0;
  uint8_t length = 0;
  int number = 0;
  Word name;  // field names are at most 11 bytes
};

class Table {
 public:
  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Reads the header (the table file stays open); a table that was open is
  // closed first. An error here means the file is no table.
  bool open(std::string_view name, DbError& err);
  // Opens the memo file and goes to the first record.
  void start(DbError& err);
  // Closes the indexes and the table (header date, count and end marker
  // when a record was written).
  void close(DbError& err);

  // Goes to record n (1..count) or moves by a movement code; with an
  // index the codes move in key order.
  void go(int64_t n, DbError& err);

  // Field access by name or number (1-based); each sets the last field.
  int lookup(std::string_view name);
  std::string_view get(std::string_view name, DbError& err);
  std::string_view get(int number, DbError& err);
  void put(std::string_view name, std::string_view text, DbError& err);
  void put(int number, std::string_view text, DbError& err);

  // Writes the buffer as record n (outside 1..count: appends); the master
  // index follows.
  int64_t write(int64_t n, DbError& err);
  int64_t append_blank(DbError& err);
  // Marks the current record deleted or live and writes it.
  void set_deleted(bool deleted, DbError& err);
  // Packs the table; the indexes that were open are then built anew over
  // the packed records (their old entries name record numbers that are
  // gone) and reopened in their order. An index whose build fails stays
  // closed and its file as it was.
  void pack(DbError& err);

  // Opens the indexes named in the list (blanks or commas between names);
  // true when at least one opened.
  bool open_indexes(std::string_view list, DbError& err);
  // Finds the key with the master index and goes to its record; 0 when not
  // found or no index is open.
  int64_t find(std::string_view key, bool exact, DbError& err);
  // Builds the index file name + ".NDX" over every record and makes it the
  // only open index, then goes to the first record in key order.
  void create_index(std::string_view expression, std::string_view name, DbError& err);
  void close_indexes();
  // The flag that Ctrl+C and SIGTERM set: packing and index builds look at
  // it, and when it is set they stop and leave the old files.
  void set_interrupt(const volatile std::sig_atomic_t* flag) { interrupt_ = flag; }

  Dbf& dbf() { return dbf_; }
  const Dbf& dbf() const { return dbf_; }
  bool eof() const { return eof_; }
  bool found() const { return found_; }
  bool index_active() const { return index_active_; }
  const LastField& last_field() const { return last_; }
  ndx::Index& index(int slot) { return indexes_[static_cast<std::size_t>(slot)]; }

 private:
  void set_last(int i);
  void clear_last() { last_ = LastField{}; }
  bool take_index_error(ndx::Index& ix, DbError& err);
  // Writes record n and has every open index follow; `followed` becomes
  // false when an index could not.
  int64_t write_with_indexes(int64_t n, bool& followed, DbError& err);
  // Whether the buffer has the keys that record n holds in the file, in
  // every open index (false, with the error, when the record cannot be read).
  bool keys_unchanged(int64_t n, DbError& err);
  ndx::Index& master() { return indexes_[0]; }
  // Builds the index file `path` over every record into `ix` (the file
  // appears whole, or the old one stays).
  bool build_index(const std::string& path, std::string_view expression, ndx::Index& ix, DbError& err);

  Dbf dbf_;
  std::array<ndx::Index, ndx::kMaxIndexes> indexes_;
  std::vector<ndx::Field> key_fields_;  // the fields as key expressions see them
  std::string other_;                   // another record than the buffer's
  bool index_active_ = false;
  bool eof_ = false;
  bool found_ = false;
  LastField last_;
  const volatile std::sig_atomic_t* interrupt_ = nullptr;
};

// Sets the database error from an index error: block reads and writes get
// texts of their own, every other number is mapped as the table's are.
void set_index_error(const ndx::Error& from, DbError& err);

}  // namespace veldar::db
