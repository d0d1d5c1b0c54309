// NDX index files: a B-tree of 512-byte blocks whose leaves hold (key,
// record number) pairs in key order. This library knows nothing of the
// engine or of the table file: the table layer hands it the record's fields
// and record bytes, and maps its error numbers to messages.
//
// For the table layer, in short:
//   ndx::Field fields[] = {{"NAME", 'C', 1, 20}, ...};   // name, type, offset, width
//   ndx::Index ix;
//   ix.set_storage(s);                 // where the file lies, when not on the disk
//   Create:  if (ix.create("KUND.NDX", "NAME", fields)) {
//              for each record r (1..count, deleted ones too): ix.add(bytes, length, r);
//              ix.finish(); }                 // the file appears whole, or not at all
//   Open:    ix.open("KUND.NDX", fields), or open_index_list(list, fields, slots, err)
//            for a list of names (slots: std::array<ndx::Index, 16>).
//   Moves:   ix.move(ndx::Move::First/Last/Next/Previous) -> record number; ix.eof().
//   Find:    ix.find(text, exact) -> record number or 0 (exact: the @DBFIND switch).
//   Go to record n: ix.position(n, &key) with key = ix.key_of(record n's bytes), so
//            the index finds the entry by key instead of walking the whole index.
//   Write of record n (asked as `requested`): ix.key_of(buffer, ...) then
//            ix.update(new_key, n, requested, &old_key), old_key = key of the record
//            as it was on disk before the write (used only when the index does not
//            stand on record n, e.g. after a failed find; without it that costs a walk).
//   Errors:  every operation clears and then may set ix.error(): {number, detail}
//            with the numbers of ndx_key.hpp (2, 100 "Ndx_Get", 101 "Ndx_Put", 501,
//            601, 901 for a damaged index file, or an I/O result number).
//
// Every system call of an index (open, read, write, size, lock, rename,
// unlink) goes through its db::Storage. Every block read goes through a
// block cache; every write reaches the file before the call returns, except
// while an index is being built: then the blocks collect in the cache and go
// to a temporary file, which replaces the index file when finish() succeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "formats/journal.hpp"
#include "formats/ndx_key.hpp"
#include "formats/storage.hpp"

namespace veldar::ndx {

inline constexpr int kMaxDepth = 25;    // levels of the descent path
inline constexpr int kMaxIndexes = 16;  // index slots of a table

enum class Move : int { Next = -1, Previous = -2, First = -3, Last = -4 };

class Index {
 public:
  Index();
  ~Index();
  Index(Index&&) noexcept;
  Index& operator=(Index&&) noexcept;

  // Where the index file is (the file system unless a test says
  // otherwise); set before open or create.
  void set_storage(db::Storage& s) { storage_ = &s; }
  db::Storage& storage() const { return *storage_; }

  // Opens an index file; the key expression in its header is resolved
  // against `fields`. Fails with 2 (no such file), an I/O result number,
  // 100 (file shorter than its header) or 901 (impossible header values).
  bool open(const std::string& path, std::span<const Field> fields);

  // Starts a new index: an empty expression creates nothing (false, no
  // error); a term that is no field is error 601. Then add() every record
  // and finish(); closing before finish() leaves any old file untouched.
  bool create(const std::string& path, std::string_view expression, std::span<const Field> fields);
  bool add(const uint8_t* record, std::size_t length, uint32_t recno);
  bool finish();

  void close();
  bool is_open() const;

  const std::string& path() const;
  const std::string& expression() const;  // trimmed
  uint16_t key_length() const;
  uint16_t keys_per_node() const;
  bool numeric() const;

  // The key of a record (key length bytes, or a double); error 601 for a bad
  // term of the expression, whose other terms still make the key.
  void key_of(const uint8_t* record, std::size_t length, Key& key);
  // A search key: with `exact` the text is blank-padded to the key length,
  // else it stays a prefix; a text that is no number for a numeric index is
  // error 501 and searches for 0.
  void search_key(std::string_view text, bool exact, Key& key);

  // The record of the first entry that matches, or 0; the index stands on it.
  // A failed find leaves the index where it stood.
  uint32_t find(std::string_view text, bool exact);
  uint32_t find(const Key& key);
  // Moves in key order and yields the record number of the new entry. Past
  // either end it sets eof() and stays on the entry it was on; on an empty
  // index it yields 0. Next and Previous without a position act as First.
  uint32_t move(Move m);
  // Stands on the entry of record `recno`; `key`, the record's key, makes
  // this a search instead of a walk through the index. False (and the index
  // stays where it was) when no entry of that record exists.
  bool position(uint32_t recno, const Key* key = nullptr);

  // Adds an entry after all entries with an equal key.
  bool insert(const Key& key, uint32_t recno);
  // Removes the entry the index stands on; afterwards it stands nowhere.
  bool remove_current();
  // Follows a write of record `recno` that was asked for as `requested`: a
  // rewritten record (requested == recno) keeps its entry when the key did not
  // change, else the entry moves; an appended record gets a new entry. The
  // index then stands on the record's entry.
  void update(const Key& key, uint32_t recno, int64_t requested, const Key* old_key = nullptr);

  bool eof() const;
  bool positioned() const;       // stands on an entry
  uint32_t found_record() const;  // record of the last successful find or move, else 0
  const Key& current_key() const;

  // Index changes keep what they replace in the table's journal (see
  // formats/journal.hpp); null stops it.
  void set_journal(db::Journal* journal);

  const Error& error() const { return error_; }
  void clear_error() { error_ = Error{}; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  db::Storage* storage_ = &db::system_storage();
  Error error_;
};

// Opens the index list of a table: every slot is closed first; the text is
// split at blanks and commas, and each name (cut to 64 characters) opens
// `name + ".NDX"` into the next free slot. A name that fails leaves its error
// in `error` (a missing file: 2 with the name). Names beyond the slots are
// not opened: error 2 with the first such name. Returns how many opened.
int open_index_list(std::string_view list, std::span<const Field> fields, std::span<Index> slots,
                    Error& error);

}  // namespace veldar::ndx
