// dBase III tables (DBF) with their memo files (DBT): the header with its
// checks, the field descriptors, the one-record buffer, reading, writing
// and appending records, closing, packing and creating a table from a
// structure file. Knows nothing of the language: failures set a DbError
// and the operation ends quietly.
//
// Table file, integers little-endian: version (3, or 0x83 with memo
// fields), date of the last update (year - 1900, month, day), record count
// (4 bytes), header length (2), record length (2), 20 reserved bytes, one
// 32-byte descriptor per field (name in 11 bytes, type letter, 4 reserved,
// length, decimals, 14 reserved), the terminator 13; then the records, each
// a deletion flag (" " or "*") and the field texts; then the end marker 26.
//
// Memo file: 512-byte blocks; block 0 holds the number of the next free
// block, a memo runs from the block its field names up to the first block
// that holds a byte 26.
//
// What a crash may leave: an append writes the record with the end marker
// behind it, then the header's date and count, so a table cut off at any
// moment holds every record whose append returned. Packing builds the new
// files beside the old ones and renames them over them.
//
// Sharing (see locks.hpp): an open table holds the shared open lock; an
// append takes the count from the header under the append lock, so records
// of several programs land one after another; a rewrite of a record keeps
// the fields that this program did not change since it read the record, so
// that two programs changing different fields both keep their change; and
// packing or creating over a table needs it to itself.
#pragma once

#include <csignal>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "formats/db_error.hpp"
#include "formats/journal.hpp"
#include "formats/lease.hpp"
#include "formats/locks.hpp"
#include "formats/paged_file.hpp"

namespace veldar::db {

struct Date {
  int year = 1900;  // full year
  int month = 1;
  int day = 1;
};
using Clock = Date (*)();
// Today in local time.
Date local_today();

struct Field {
  std::string name;  // without trailing blanks, at most 11 characters
  char type = 'C';
  uint8_t length = 0;
  uint8_t decimals = 0;
  uint32_t offset = 0;  // inside the record; the first field starts at 1
};

enum class TableState : uint8_t { Closed, Open, Modified };

inline constexpr std::size_t kMemoBlock = 512;

class Dbf {
 public:
  Dbf();
  ~Dbf();
  Dbf(const Dbf&) = delete;
  Dbf& operator=(const Dbf&) = delete;

  // The clock that dates written headers (tests set a fixed one).
  void set_clock(Clock c) { clock_ = c; }
  // Where the files are (the file system unless a test says otherwise);
  // set before open.
  void set_storage(Storage& s) { storage_ = &s; }
  Storage& storage() const { return *storage_; }

  // Reads and checks the header and opens the table file (for reading and
  // writing, or for reading alone when writing is refused); the record
  // buffer is blank and no record is current. A table that was open is
  // closed first. False with the error set: the file's DOS result, or 157
  // for a file that is no dBase III table or whose header does not fit it.
  bool open(std::string_view name, DbError& err);
  // Opens the memo file of a table with memo fields: the table's name with
  // ".DBT" appended, or else with its extension replaced by ".DBT" or ".dbt".
  bool open_memo(DbError& err);
  // Writes the header's date and count and the end marker when a record
  // was written, then closes the files. The name and the header stay.
  void close(DbError& err);

  // Reads record n (1..count) into the buffer and makes it current.
  bool load(int64_t n, DbError& err);
  // Reads record n (1..count) into dst (record-length bytes).
  bool read_record(int64_t n, char* dst, DbError& err);
  // The same, from what this program last read or wrote of the record when
  // no other program can have written it since (see Lease::term).
  bool read_stored(int64_t n, char* dst, DbError& err);
  // Writes the buffer as record n; a number outside 1..count appends. The
  // record written becomes current and the buffer holds it as written (with
  // the fields another program changed meanwhile); returns its number, 0 on
  // failure. A failed append leaves no record current.
  int64_t write(int64_t n, DbError& err);
  // Appends a blank record; returns its number, 0 on failure.
  int64_t append_blank(DbError& err);
  // A write of a record and the index changes it causes as one unit: from
  // begin_unit to end_unit every change of the table (and of the indexes
  // that journal into journal()) can be undone after a crash; the unit
  // holds the append lock.
  bool begin_unit(DbError& err);
  void end_unit(DbError& err);
  // Ends a unit of which a part failed: every change of the unit is put
  // back (see Journal::undo) and the count read again. `written` is the
  // record that the unit wrote, 0 when that write failed.
  void undo_unit(int64_t written, DbError& err);
  Journal& journal() { return journal_; }

  // Takes the record count from the header again: records that other
  // programs appended since become reachable. False on a read failure.
  bool refresh_count(DbError& err);
  // Fills the buffer with blanks, the deletion flag included.
  void blank();
  // Rewrites the file without its deleted records (memos copied into a new
  // memo file, each once however many records name it), then reopens it;
  // the last record kept becomes current. When `interrupt` is set during
  // the copy it stops, removes the new files and leaves the old ones.
  bool pack(DbError& err, const volatile std::sig_atomic_t* interrupt = nullptr);

  // Creates a table (and its memo file when a field has type M) from a
  // structure file; an existing table of that name is replaced.
  static bool create(const std::string& structure_file, const std::string& table_file, DbError& err,
                     Clock clock = local_today, Storage& storage = system_storage());

  // --- fields and the record buffer ---
  // The index (0-based) of the field of that name, -1 when none: the name
  // is compared upper-cased (a to z) and without trailing blanks.
  int find_field(std::string_view name) const;
  std::string_view field_text(int i) const {
    const Field& f = fields_[static_cast<std::size_t>(i)];
    return {buffer_.data() + f.offset, f.length};
  }
  // The field becomes blanks with the text copied over them from the left.
  void put_field(int i, std::string_view text);
  // The field's text in a record other than the buffer.
  std::string_view field_text(int i, const char* record) const {
    const Field& f = fields_[static_cast<std::size_t>(i)];
    return {record + f.offset, f.length};
  }
  void set_deleted(bool d) {
    keep_base();
    if (!buffer_.empty()) buffer_[0] = d ? '*' : ' ';
  }

  // --- state ---
  const std::string& name() const { return name_; }
  TableState state() const { return state_; }
  bool is_open() const { return state_ != TableState::Closed; }
  bool has_memo() const { return has_memo_; }
  bool memo_open() const { return memo_.is_open(); }
  const std::string& memo_name() const { return memo_name_; }
  int64_t count() const { return count_; }
  uint16_t header_length() const { return header_length_; }
  uint16_t record_length() const { return record_length_; }
  const std::vector<Field>& fields() const { return fields_; }
  int field_count() const { return static_cast<int>(fields_.size()); }
  const std::string& last_update() const { return last_update_; }
  int64_t recno() const { return recno_; }
  bool deleted() const { return deleted_; }
  const std::string& buffer() const { return buffer_; }

 private:
  int search_field(std::string_view name) const;
  bool header_failed(DbError& err, std::string_view why);
  bool write_header_count(DbError& err);
  int64_t record_offset(int64_t n) const {
    return static_cast<int64_t>(header_length_) + static_cast<int64_t>(record_length_) * (n - 1);
  }
  Date today();
  void put_date(char* header3);
  // `copied`: the new first block of every memo copied so far, by its old one.
  bool copy_memos(std::string& record, class MemoWriter& out, std::unordered_map<uint32_t, uint32_t>& copied,
                  bool& fatal, DbError& err);
  // Record n, as the buffer holds it, is the current one and the base of
  // the fields this program changes from now on.
  // term: the lease term under which the buffer is known to be the file's
  // record n (0: not known).
  void make_current(int64_t n, uint64_t term = 0);
  // Inside an operation of the lease: whether the base is what the file
  // holds of record n, as this program read or wrote it under the lease it
  // still holds.
  bool base_stored(int64_t n) const;
  // Appends the buffer under the append lock.
  int64_t append_buffer(DbError& err);
  // Removes what a failed append left of record n behind the last record.
  void cut_back(int64_t n);
  // Puts back what a killed program's unit changed (see journal.hpp).
  bool roll_back_journal(DbError& err);
  // The header's count as the file holds it now; -1 (err set) on failure.
  int64_t file_count(DbError& err);
  // The append or a record's lock for one operation (none while the lease
  // covers the operation).
  bool lock(int64_t byte, FileHandle::Lock kind, DbError& err);
  void unlock(int64_t byte);
  // Record n's bytes where this program did not change the buffer since it
  // read the record: what the file holds now.
  bool merge_record(int64_t n, DbError& err);

  Clock clock_;
  Storage* storage_ = &system_storage();
  Date day_{};
  int64_t day_ends_ = 0;  // the clock time at which day_ is no longer today

  std::string name_;
  std::string memo_name_;
  PagedFile file_;
  PagedFile memo_;
  TableState state_ = TableState::Closed;
  bool has_memo_ = false;
  std::string header_;  // the header as read (header length bytes)
  std::string last_update_;
  int64_t count_ = 0;
  uint16_t header_length_ = 0;
  uint16_t record_length_ = 0;
  std::vector<Field> fields_;
  // Names find_field was asked for and found, with their fields: names of
  // up to 16 bytes, as a length and two words of their bytes.
  struct Asked {
    uint64_t lo = 0, hi = 0;
    std::size_t n = 0;
    int field = -1;
  };
  mutable std::array<Asked, 8> asked_;
  mutable unsigned asked_next_ = 0;
  int64_t recno_ = 0;
  bool deleted_ = false;
  std::string buffer_;
  // The record as this program last read or wrote it (base_recno_), which
  // tells the fields changed in the buffer since. Right after the read or
  // write it is the buffer itself (base_is_buffer_): it is copied only once
  // the buffer is about to change, so that a record that is only read is
  // copied once (and the copy does not wait for the stores of the read).
  std::string base_;
  bool base_is_buffer_ = false;
  void keep_base() {
    if (base_is_buffer_) {
      base_ = buffer_;
      base_is_buffer_ = false;
    }
  }
  int64_t base_recno_ = 0;
  // The lease terms under which base_ and count_ were last the file's: while
  // the lease stays in that term no other program wrote, and neither needs
  // reading again.
  uint64_t base_term_ = 0;
  uint64_t count_term_ = 0;
  std::string io_;  // the record being written: buffer and end marker
  Journal journal_;
  // Held while this program is alone with the table: the append byte and
  // every record's byte.
  Lease lease_{kAppendLock, kKnockLock - kAppendLock};
  bool in_unit_ = false;
  bool reserved_ = false;  // this program grew the file beyond its end marker
  // The file's size was asked since the table was opened: while this
  // program has it open, no other cuts back the room reserved for appends.
  bool size_checked_ = false;
};

}  // namespace veldar::db
