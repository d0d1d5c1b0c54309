// The rollback journal of a table whose indexes are open: a write of a
// record and the index changes it causes form one unit. Before any byte of
// the table or an index changes within a unit, its old contents (and the
// file's old size) go into ".NAME.journal" beside the table; the journal is
// emptied once the unit is done. A program that dies within a unit leaves
// the journal behind, and the next program that opens the table puts the
// old bytes back, so every record has exactly one entry, with its current
// key, in every index that was open. A unit of which a part fails (a full
// disk) is put back the same way at once. Units run under the table's
// append lock, which is also held while a journal is rolled back.
//
// Journal file: "VLDJ", then entries: the file's name (relative to the
// table's folder when it lies there) and a 0 byte, the file's size before
// the unit (8 bytes), the offset (8), the length n (4), n old bytes. A last
// entry cut short was not followed by its write and is ignored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "formats/storage.hpp"

namespace veldar::db {

class Journal {
 public:
  // The journal of the table named `table` (not created before needed).
  void attach(Storage& s, const std::string& table);
  void detach();

  // Starts a unit. A unit whose undo failed is put back first: false
  // (errno set) when that fails again, and no unit may start.
  bool begin();
  bool active() const { return active_; }
  // Keeps the bytes [offset, offset + n) of `file`, named `name`, before
  // they change; false (errno set) when the journal cannot be written, and
  // the change must then not be made.
  bool save(StoredFile& file, const std::string& name, int64_t offset, std::size_t n);
  // The same for a file read by other means: `size` is its size now, `old`
  // what it holds at `offset` (short past its end).
  bool save(const std::string& name, int64_t size, int64_t offset, std::string_view old);
  // Ends the unit: its changes stay.
  bool commit();
  // Ends the unit by putting back what it changed (a part of it failed).
  // False (errno set) when that fails: the journal then stays for the next
  // unit, or the next open of the table, to put back.
  bool undo();

  // Puts back what a unit that a killed program left had changed; the
  // caller holds the table's append lock. True when there was nothing to
  // do or it was done.
  static bool roll_back(Storage& s, const std::string& table);
  // Whether a journal with changes lies beside the table.
  static bool pending(Storage& s, const std::string& table);

 private:
  static std::string name_of(const std::string& table);
  Storage* storage_ = nullptr;
  std::string table_, path_;
  std::unique_ptr<StoredFile> file_;
  bool active_ = false;
  bool undo_pending_ = false;  // an undo failed: the journal holds a unit
  int64_t end_ = 0;                      // bytes of the journal written in this unit
  std::map<std::string, int64_t> sizes_;  // the files' sizes before the unit
  std::string scratch_;
};

// The one write policy of the table, memo and index files, whichever way
// they are written (the table's and memo's maps and writes in PagedFile,
// the index's held-back blocks in BlockCache): within a unit, the bytes a
// write will replace go into the journal before the write is made, and a
// write whose old bytes cannot be kept is not made.
class JournalHook {
 public:
  // Keeps the old bytes of the file named `name` in `journal`; null stops it.
  void set(Journal* journal, const std::string& name) {
    journal_ = journal;
    name_ = name;
  }
  // Whether the bytes [offset, offset + n) of `file` may now be written.
  bool before_write(StoredFile& file, int64_t offset, std::size_t n) {
    return !journal_ || !journal_->active() || journal_->save(file, name_, offset, n);
  }

 private:
  Journal* journal_ = nullptr;
  std::string name_;
};

}  // namespace veldar::db
