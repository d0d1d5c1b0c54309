#include "formats/table.hpp"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace veldar::db {

namespace {

const uint8_t* bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

void set_index_error(const ndx::Error& from, DbError& err) {
  if (from.number == ndx::kBlockRead && from.detail == "Ndx_Get")
    err.set_as(from.number, "Indexblock nicht lesbar", from.detail);
  else if (from.number == ndx::kBlockWrite && from.detail == "Ndx_Put")
    err.set_as(from.number, "Indexblock nicht schreibbar", from.detail);
  else
    err.set(from.number, from.detail);
}

bool Table::take_index_error(ndx::Index& ix, DbError& err) {
  if (!ix.error()) return false;
  set_index_error(ix.error(), err);
  return true;
}

bool Table::open(std::string_view name, DbError& err) {
  close(err);
  err.clear();
  eof_ = true;
  found_ = false;
  clear_last();
  key_fields_.clear();
  if (!dbf_.open(name, err)) return false;
  eof_ = false;
  for (const Field& f : dbf_.fields()) {
    ndx::Field k;
    k.name = f.name;
    for (char& c : k.name)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    k.type = f.type;
    k.offset = f.offset;
    k.length = f.length;
    key_fields_.push_back(std::move(k));
  }
  other_.assign(dbf_.record_length(), ' ');
  return true;
}

void Table::start(DbError& err) {
  DbError memo;
  dbf_.open_memo(memo);
  go(1, err);
  if (!err && memo) err = memo;
}

void Table::close_indexes() {
  for (ndx::Index& ix : indexes_) ix.close();
  index_active_ = false;
}

void Table::close(DbError& err) {
  close_indexes();
  dbf_.close(err);
}

void Table::go(int64_t n, DbError& err) {
  if (!dbf_.is_open()) {
    err.set(103, dbf_.name());
    eof_ = true;  // no record can be reached: a loop up to the end ends
    return;
  }
  // Moves to the end and past it follow the records other programs
  // appended since.
  bool to_end = n == move_code(ndx::Move::Last) ||
                (n == move_code(ndx::Move::Next) && dbf_.recno() >= dbf_.count()) || dbf_.count() == 0;
  if (to_end && !dbf_.refresh_count(err)) return;
  if (dbf_.count() == 0) {
    eof_ = true;
    return;
  }
  eof_ = false;
  bool code = n >= move_code(ndx::Move::Last) && n <= move_code(ndx::Move::Next);
  if (index_active_ && code) {
    uint32_t r = master().move(static_cast<ndx::Move>(n));
    eof_ = master().eof();
    if (take_index_error(master(), err)) {
      // The index cannot say where the walk goes on: it ends here, so that
      // a loop up to the end of the table ends too.
      eof_ = true;
      return;
    }
    if (r == 0) {
      eof_ = true;  // an empty index
      return;
    }
    n = r;
    code = false;
  } else if (index_active_ && n >= 1 && n <= dbf_.count()) {
    // The index finds the record's entry by its key.
    if (!dbf_.read_record(n, other_.data(), err)) return;
    ndx::Key key;
    master().key_of(bytes(other_), other_.size(), key);
    if (take_index_error(master(), err)) return;
    if (!master().position(static_cast<uint32_t>(n), &key)) {
      take_index_error(master(), err);
      return;  // no entry for the record: nothing moves
    }
  }
  if (!eof_ && code) {
    switch (static_cast<ndx::Move>(n)) {
      case ndx::Move::Last: n = dbf_.count(); break;
      case ndx::Move::First: n = 1; break;
      case ndx::Move::Previous: n = dbf_.recno() > 1 ? dbf_.recno() - 1 : 1; break;
      case ndx::Move::Next:
        n = dbf_.recno() + 1;
        if (n > dbf_.count()) {
          eof_ = true;
          return;
        }
    }
  }
  dbf_.load(n, err);
}

void Table::set_last(int i) {
  const Field& f = dbf_.fields()[static_cast<std::size_t>(i)];
  last_.type = f.type;
  last_.decimals = f.decimals;
  last_.length = f.length;
  last_.number = i + 1;
  last_.name.assign(f.name);
}

int Table::lookup(std::string_view name) {
  int i = dbf_.find_field(name);
  if (i < 0)
    clear_last();
  else
    set_last(i);
  return i;
}

std::string_view Table::get(std::string_view name, DbError& err) {
  int i = lookup(name);
  if (i < 0) {
    err.set(err::kGetField, name);
    return {};
  }
  return dbf_.field_text(i);
}

std::string_view Table::get(int number, DbError& err) {
  if (number < 1 || number > dbf_.field_count()) {
    clear_last();
    err.set(err::kGetFieldNumber, std::to_string(number));
    return {};
  }
  set_last(number - 1);
  return dbf_.field_text(number - 1);
}

namespace {

// A memo field holds the number of the memo's first block, or blanks: any
// other text would make the table unreadable for other programs.
bool memo_field_text(const Field& f, std::string_view text, DbError& err) {
  if (f.type != 'M') return true;
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string_view::npos) return true;
  std::size_t e = text.find_last_not_of(' ');
  std::string_view digits = text.substr(b, e - b + 1);
  if (digits.size() <= f.length && digits.find_first_not_of("0123456789") == std::string_view::npos) return true;
  err.set(err::kMemo, "Keine Blocknummer f\xFCr das Memofeld " + f.name + ": " + std::string(text));
  return false;
}

}  // namespace

void Table::put(std::string_view name, std::string_view text, DbError& err) {
  int i = lookup(name);
  if (i < 0) {
    err.set(err::kPutField, name);
    return;
  }
  if (!memo_field_text(dbf_.fields()[static_cast<std::size_t>(i)], text, err)) return;
  dbf_.put_field(i, text);
}

void Table::put(int number, std::string_view text, DbError& err) {
  if (number < 1 || number > dbf_.field_count()) {
    clear_last();
    err.set(err::kPutFieldNumber, std::to_string(number));
    return;
  }
  set_last(number - 1);
  if (!memo_field_text(dbf_.fields()[static_cast<std::size_t>(number - 1)], text, err)) return;
  dbf_.put_field(number - 1, text);
}

int64_t Table::write(int64_t n, DbError& err) {
  if (!index_active_) return dbf_.write(n, err);
  // A rewrite that changes no key changes no index: the record's write is
  // the whole change.
  if (n >= 1 && n <= dbf_.count() && keys_unchanged(n, err)) return dbf_.write(n, err);
  if (err) return 0;
  // The record and its index entries change as one unit (see journal.hpp).
  if (!dbf_.begin_unit(err)) return 0;
  bool followed = true;
  int64_t w = write_with_indexes(n, followed, err);
  DbError end;
  if (w == 0 || !followed) {
    // The record's write failed (a part of it may have reached the file),
    // or an index could not follow it: the unit's changes go, so that no
    // record stands without its entry, under an old key or half written.
    dbf_.undo_unit(w, end);
    w = 0;
  } else {
    dbf_.end_unit(end);
  }
  if (end && !err) err = end;
  return w;
}

bool Table::keys_unchanged(int64_t n, DbError& err) {
  if (!dbf_.read_stored(n, other_.data(), err)) return false;
  for (ndx::Index& ix : indexes_) {
    if (!ix.is_open()) continue;
    ndx::Key old, now;
    ix.key_of(bytes(other_), other_.size(), old);
    ix.key_of(bytes(dbf_.buffer()), dbf_.buffer().size(), now);
    if (ix.error()) {
      // The write reports what the key expression lacks.
      ix.clear_error();
      return false;
    }
    if (old.length != now.length || std::memcmp(old.bytes, now.bytes, old.length) != 0) return false;
  }
  return true;
}

int64_t Table::write_with_indexes(int64_t n, bool& followed, DbError& err) {
  // Every open index follows the write. A rewrite needs the record's old
  // entry in each: the master stands on it after a move or find; otherwise
  // the old key, from the record as the file holds it, finds it.
  const bool rewrite = n >= 1 && n <= dbf_.count();
  const bool master_on_it = master().positioned() && master().found_record() == n;
  bool others = false;
  for (std::size_t k = 1; k < indexes_.size(); ++k) others |= indexes_[k].is_open();
  if (rewrite && (others || !master_on_it) && !dbf_.read_stored(n, other_.data(), err)) return 0;
  int64_t w = dbf_.write(n, err);
  if (w == 0) return 0;
  for (std::size_t k = 0; k < indexes_.size(); ++k) {
    ndx::Index& ix = indexes_[k];
    if (!ix.is_open()) continue;
    ndx::Key old;
    const ndx::Key* old_key = nullptr;
    if (rewrite && !(k == 0 && master_on_it)) {
      ix.key_of(bytes(other_), other_.size(), old);
      old_key = &old;
    }
    ndx::Key key;
    ix.key_of(bytes(dbf_.buffer()), dbf_.buffer().size(), key);
    if (take_index_error(ix, err)) continue;
    ix.update(key, static_cast<uint32_t>(w), n, old_key);
    const bool damaged = ix.error().number == ndx::kBadIndex;
    if (take_index_error(ix, err) && !damaged) {
      // A failed write, read or lock: the unit goes, and the other indexes
      // need not follow. A damaged index cannot follow any write until it is
      // built anew; the record is kept and the warning says so.
      followed = false;
      break;
    }
  }
  return w;
}

int64_t Table::append_blank(DbError& err) {
  // A blank record is appended (not a copy of the record in the buffer).
  dbf_.blank();
  return write(0, err);
}

void Table::set_deleted(bool deleted, DbError& err) {
  if (dbf_.recno() < 1) {
    // No record is current: writing "record 0" would append one.
    err.set(err::kRecordNumber, "Datensatz 0 nicht in der Datei " + dbf_.name());
    return;
  }
  dbf_.set_deleted(deleted);
  write(dbf_.recno(), err);
}

void Table::pack(DbError& err) {
  struct Open {
    std::string path, expression;
  };
  std::vector<Open> open;
  for (ndx::Index& ix : indexes_)
    if (ix.is_open()) open.push_back({ix.path(), ix.expression()});
  bool active = index_active_;
  close_indexes();
  bool packed = dbf_.pack(err, interrupt_);
  eof_ = dbf_.count() == 0;
  if (!active || !dbf_.is_open()) return;
  std::size_t slot = 0;
  for (const Open& o : open) {
    ndx::Index ix;
    ix.set_storage(dbf_.storage());
    if (packed) {
      if (interrupt_ && *interrupt_) break;
      DbError e;
      if (!build_index(o.path, o.expression, ix, e)) {
        if (!err) err = e;
        continue;
      }
    } else if (!ix.open(o.path, key_fields_)) {
      continue;  // the table stayed as it was; an index that no longer opens stays closed
    }
    indexes_[slot++] = std::move(ix);
  }
  index_active_ = slot > 0;
}

bool Table::open_indexes(std::string_view list, DbError& err) {
  ndx::Error e;
  // The indexes lie where the table lies.
  for (ndx::Index& ix : indexes_) ix.set_storage(dbf_.storage());
  int n = ndx::open_index_list(list, key_fields_, indexes_, e);
  index_active_ = n > 0;
  for (ndx::Index& ix : indexes_)
    if (ix.is_open()) ix.set_journal(&dbf_.journal());
  if (e) set_index_error(e, err);
  return index_active_;
}

int64_t Table::find(std::string_view key, bool exact, DbError& err) {
  found_ = false;
  if (!index_active_) return 0;
  uint32_t r = master().find(key, exact);
  take_index_error(master(), err);
  if (r == 0) return 0;
  // The index stands on the entry already: only the record is read.
  if (!dbf_.load(r, err)) return 0;
  found_ = true;
  eof_ = false;
  return r;
}

void Table::create_index(std::string_view expression, std::string_view name, DbError& err) {
  close_indexes();
  if (!dbf_.is_open()) {
    if (dbf_.name().empty()) {
      err.set(103, "");
      return;
    }
    std::string table = dbf_.name();
    if (!open(table, err)) return;
    DbError memo;
    dbf_.open_memo(memo);
  }
  ndx::Index ix;
  ix.set_storage(dbf_.storage());
  std::string path(name);
  path += ".NDX";
  if (!build_index(path, expression, ix, err)) return;
  indexes_[0] = std::move(ix);
  indexes_[0].set_journal(&dbf_.journal());
  index_active_ = true;
}

bool Table::build_index(const std::string& path, std::string_view expression, ndx::Index& ix, DbError& err) {
  if (!ix.create(path, expression, key_fields_)) {
    take_index_error(ix, err);
    return false;
  }
  for (int64_t r = 1; r <= dbf_.count(); ++r) {
    // Ctrl+C or SIGTERM: closing the unfinished index removes its file.
    if (interrupt_ && *interrupt_) {
      ix.close();
      err.set_os(EINTR, path);
      return false;
    }
    if (!dbf_.read_record(r, other_.data(), err)) {
      ix.close();
      return false;
    }
    if (!ix.add(bytes(other_), other_.size(), static_cast<uint32_t>(r))) {
      take_index_error(ix, err);
      ix.close();
      return false;
    }
  }
  if (!ix.finish()) {
    take_index_error(ix, err);
    return false;
  }
  return true;
}

}  // namespace veldar::db
