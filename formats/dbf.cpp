#include "formats/dbf.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include "formats/dbt.hpp"
#include "formats/structure.hpp"
#include "base/os.hpp"

namespace veldar::db {

namespace {

constexpr char kEndMarker = '\x1A';
constexpr char kHeaderEnd = '\x0D';
constexpr uint8_t kPlain = 3;
constexpr uint8_t kWithMemo = 0x83;

uint32_t get_u32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}
uint16_t get_u16(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(u[0] | (u[1] << 8));
}
void put_u32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void put_u16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
}

// Two digits with a leading zero below 10.
void two_digits(std::string& out, unsigned v) {
  out.push_back(static_cast<char>('0' + (v / 10) % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// A table and its memo file replaced in one step: ".NAME.intent" beside the
// table names both temporary files and their targets. It is on the disk,
// with both files complete, before the first rename and is removed after
// the second, so a program that finds it (its writer died between the
// renames) completes the step, and a table is never paired with the wrong
// memo file.
std::string intent_name(const std::string& table) { return hidden_beside(table, ".intent"); }

bool commit_pair(Storage& s, Replacement& memo, const std::string& memo_name, Replacement& table,
                 const std::string& table_name, DbError& err) {
  if (!memo.finish_writing()) {
    err.set_write(errno, memo_name);
    return false;
  }
  if (!table.finish_writing()) {
    err.set_write(errno, table_name);
    return false;
  }
  std::string intent = intent_name(table_name);
  // The four files lie in the table's folder: the record names them by
  // their last part, as the program that completes the step may run in
  // another current folder.
  std::size_t folder = folder_of(table_name).size();
  std::string text;
  for (const std::string* name : {&memo.temp_name(), &memo_name, &table.temp_name(), &table_name})
    text += name->substr(folder) + "\n";
  std::unique_ptr<StoredFile> f = s.open(intent, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (!f || !f->write_at(text, 0) || !f->sync() || !f->close() || !s.sync_folder(intent)) {
    err.set_write(errno, table_name);
    (void)s.unlink(intent);
    return false;
  }
  if (!memo.rename_into_place()) {
    err.set_write(errno, memo_name);
    (void)s.unlink(intent);
    return false;
  }
  if (!table.rename_into_place()) {
    // The new memo file is in place: the table must follow it, which the
    // next open does from the record.
    err.set_write(errno, table_name);
    table.keep();
    return false;
  }
  (void)s.unlink(intent);
  (void)s.sync_folder(intent);
  return true;
}

// Completes a replacement that the record beside the table names (see
// commit_pair), under the table's append lock.
void complete_pending_pair(Storage& s, const std::string& table, StoredFile& f) {
  std::string intent = intent_name(table);
  if (!s.exists(intent)) return;
  if (!Lease::lock_waiting(f, kAppendLock, 1, FileHandle::Lock::Exclusive)) return;
  std::string text;
  if (s.exists(intent) && s.read_whole(intent, text)) {
    std::vector<std::string> v;
    for (std::size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1) v.push_back(text.substr(b, e - b));
    if (v.size() == 4) {
      for (std::string& name : v) name.insert(0, folder_of(table));
      if (s.exists(v[0])) (void)s.rename(v[0], v[1]);
      if (s.exists(v[2])) (void)s.rename(v[2], v[3]);
      (void)s.sync_folder(table);
    }
    (void)s.unlink(intent);
  }
  (void)f.lock(kAppendLock, 1, FileHandle::Lock::Unlock, false);
}

bool process_alive(long pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM; }

// Commits a replacement file, keeping errno of a failure.
bool commit(Replacement& f, const std::string& name, DbError& err) {
  if (f.commit()) return true;
  err.set_write(errno, name);
  return false;
}

}  // namespace

Date local_today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

Dbf::Dbf() : clock_(local_today), file_(std::size_t{8} << 20), memo_(std::size_t{64} << 10) {}

Dbf::~Dbf() {
  DbError ignored;
  close(ignored);
}

Date Dbf::today() {
  if (clock_ != local_today) return clock_();
  // The local date changes at most once a day: ask the clock only then.
  std::time_t now = std::time(nullptr);
  if (now >= day_ends_) {
    std::tm tm{};
    localtime_r(&now, &tm);
    day_ = {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
    int left = (23 - tm.tm_hour) * 3600 + (59 - tm.tm_min) * 60 + (60 - tm.tm_sec);
    day_ends_ = now + (left > 0 ? left : 1);
  }
  return day_;
}

void Dbf::put_date(char* p) {
  Date d = today();
  p[0] = static_cast<char>(static_cast<uint8_t>(d.year - 1900));
  p[1] = static_cast<char>(d.month);
  p[2] = static_cast<char>(d.day);
}

bool Dbf::header_failed(DbError& err, std::string_view why) {
  file_.close();
  std::string detail = name_;
  detail += why;
  err.set(err::kNotDbase, detail);
  return false;
}

bool Dbf::open(std::string_view name, DbError& err) {
  close(err);
  err.clear();
  name_ = std::string(name);  // whole: a path of today may be longer than 64 characters
  memo_name_.clear();
  fields_.clear();
  for (Asked& a : asked_) a.field = -1;
  header_.clear();
  count_ = 0;
  header_length_ = record_length_ = 0;
  has_memo_ = false;
  last_update_.clear();
  recno_ = 0;
  deleted_ = false;
  buffer_.clear();
  base_.clear();
  base_is_buffer_ = false;
  base_recno_ = 0;
  base_term_ = count_term_ = 0;

  // The shared open lock: a program that is replacing the table keeps it
  // until the new file is in place, and the name then names the new file.
  for (int tries = 0;; ++tries) {
    if (!file_.open(*storage_, name_)) {
      if (errno == EISDIR) {
        err.set(err::kNotDbase, name_ + " ist ein Verzeichnis");
        return false;
      }
      err.set_os(errno, name_);
      return false;
    }
    if (!file_.handle().lock(kOpenLock, 1, FileHandle::Lock::Shared, true)) {
      int e = errno;
      file_.close();
      err.set_os(e, name_);
      return false;
    }
    // A replacement of the table and its memo file that a killed program
    // began is completed first; the name may then name another file.
    complete_pending_pair(*storage_, name_, file_.handle());
    if (tries == 8 || file_.handle().same_file(name_)) break;
  }
  file_.set_shared(true);
  // Temporary files of packs and index builds that a killed program left,
  // and the changes of a write that it left half done.
  Replacement::remove_leftovers(*storage_, name_, process_alive);
  if (file_.writable() && !roll_back_journal(err)) {
    file_.close();
    return false;
  }
  journal_.attach(*storage_, name_);
  file_.set_journal(&journal_, name_);
  char head[32];
  int64_t got = file_.handle().read_at(head, sizeof head, 0);
  if (got < 0) {
    int e = errno;
    file_.close();
    err.set_os(e, name_);
    return false;
  }
  auto version = static_cast<uint8_t>(head[0]);
  if (got < 32 || (version != kPlain && version != kWithMemo))
    return header_failed(err, " ist keine dBase III-Datei");

  has_memo_ = version == kWithMemo;
  last_update_.clear();
  two_digits(last_update_, static_cast<uint8_t>(head[3]));
  last_update_.push_back('.');
  two_digits(last_update_, static_cast<uint8_t>(head[2]));
  last_update_.push_back('.');
  two_digits(last_update_, static_cast<uint8_t>(head[1]) % 100);
  count_ = get_u32(head + 4);
  header_length_ = get_u16(head + 8);
  record_length_ = get_u16(head + 10);

  // The size is taken after the count: an append of another program writes
  // its record before the count, so the file is never shorter than the
  // count says.
  if (header_length_ < 33 || file_.refresh_size() < header_length_)
    return header_failed(err, " ist besch\xE4" "digt: der Dateikopf ist unvollst\xE4" "ndig");
  header_.resize(header_length_);
  if (!file_.read_direct(0, header_.data(), header_length_)) {
    int e = errno;
    file_.close();
    err.set_os(e, name_);
    return false;
  }
  // The descriptors fill the header up to its terminator; a header longer
  // than its descriptors need (as some programs write) is accepted.
  std::size_t n = (header_length_ - 33u) / 32u;
  uint32_t offset = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const char* d = header_.data() + 32 + 32 * i;
    if (d[0] == kHeaderEnd) break;
    Field f;
    std::size_t len = 0;
    while (len < 11 && d[len] != '\0') ++len;
    std::string_view nm(d, len);
    while (!nm.empty() && nm.back() == ' ') nm.remove_suffix(1);
    f.name = std::string(nm);
    f.type = d[11];
    f.length = static_cast<uint8_t>(d[16]);
    f.decimals = static_cast<uint8_t>(d[17]);
    f.offset = offset;
    offset += f.length;
    fields_.push_back(std::move(f));
  }
  if (record_length_ < offset)
    return header_failed(err, " ist besch\xE4" "digt: die Satzl\xE4" "nge passt nicht zu den Feldern");
  if (static_cast<int64_t>(header_length_) + static_cast<int64_t>(record_length_) * count_ > file_.size())
    return header_failed(err, " ist besch\xE4" "digt: die Datei endet vor dem letzten Datensatz");

  // The header as read holds the count read first.
  put_u32(header_.data() + 4, static_cast<uint32_t>(count_));
  buffer_.assign(record_length_, ' ');
  io_.reserve(static_cast<std::size_t>(record_length_) + 1);
  state_ = TableState::Open;
  lease_.attach(&file_.handle());
  return true;
}

bool Dbf::open_memo(DbError& err) {
  if (!has_memo_ || state_ == TableState::Closed) return true;
  memo_name_ = name_ + ".DBT";
  std::string path = memo_name_;
  if (!storage_->exists(path)) {
    // Other programs name the memo file after the table without its extension.
    std::size_t slash = name_.rfind('/');
    std::size_t dot = name_.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      for (const char* ext : {".DBT", ".dbt"}) {
        std::string alt = name_.substr(0, dot) + ext;
        if (storage_->exists(alt)) {
          path = alt;
          break;
        }
      }
    }
  }
  if (!memo_.open(*storage_, path)) {
    err.set_os(errno, memo_name_);
    return false;
  }
  memo_name_ = path;
  return true;
}

void Dbf::close(DbError& err) {
  journal_.detach();
  size_checked_ = false;
  if (state_ == TableState::Closed) return;
  const bool modified = state_ == TableState::Modified;
  if (state_ == TableState::Modified && lock(kAppendLock, FileHandle::Lock::Exclusive, err)) {
    // The date of the last change, with the count as the file holds it (other
    // programs may have appended since), and the end marker behind the last
    // record.
    int64_t c = file_count(err);
    count_term_ = 0;
    if (c >= 0) {
      count_ = c;
      if (write_header_count(err)) {
        char marker = kEndMarker;
        if (!file_.write(record_offset(count_ + 1), std::string_view(&marker, 1))) err.set_write(errno, name_);
      }
    }
    unlock(kAppendLock);
  }
  // The room reserved for appends (by this program or one that closed
  // while this one had the table open) goes when the last program that has
  // the table open and changed it closes it; the records of every program
  // stay, the count being the file's. A table only read keeps its bytes.
  if (modified && !file_.handle().others_lock(kOpenLock, 1)) {
    int64_t end = record_offset(count_ + 1) + 1;
    if (file_.refresh_size() > end && lock(kAppendLock, FileHandle::Lock::Exclusive, err)) {
      int64_t c = file_count(err);
      end = record_offset((c >= 0 ? c : count_) + 1) + 1;
      if (c >= 0 && file_.refresh_size() > end && !file_.truncate(end)) err.set_write(errno, name_);
      unlock(kAppendLock);
    }
  }
  reserved_ = false;
  lease_.detach();
  if (!file_.close()) err.set_os(errno, name_);
  if (!memo_.close()) err.set_os(errno, memo_name_);
  state_ = TableState::Closed;
}

bool Dbf::read_record(int64_t n, char* dst, DbError& err) {
  if (state_ == TableState::Closed) {
    err.set(103, name_);
    return false;
  }
  // A record past the end this program knows may have been appended by
  // another program since.
  if (n > count_ && n >= 1 && !refresh_count(err)) return false;
  if (n < 1 || n > count_) {
    std::string detail = "Datensatz " + std::to_string(n) + " nicht in der Datei " + name_;
    if (detail.size() > 80) detail.resize(80);
    err.set(err::kRecordNumber, detail);
    return false;
  }
  if (!file_.read_exact(record_offset(n), dst, record_length_)) {
    if (errno == EIO) {
      // The file was cut short since its count was read (another program
      // truncated it): the table is damaged, and no record is made up.
      err.set(err::kNotDbase, name_ + " ist besch\xE4" "digt: die Datei endet vor Datensatz " + std::to_string(n));
    } else {
      err.set_os(errno, name_);
    }
    return false;
  }
  return true;
}

bool Dbf::read_stored(int64_t n, char* dst, DbError& err) {
  lease_.begin();
  const bool known = base_stored(n);
  if (known) std::memcpy(dst, base_is_buffer_ ? buffer_.data() : base_.data(), record_length_);
  lease_.end();
  return known || read_record(n, dst, err);
}

bool Dbf::load(int64_t n, DbError& err) {
  // The lease's term, taken before the read, tells a later rewrite whether
  // another program can have changed the record since.
  const uint64_t term = lease_.term();
  if (!read_record(n, buffer_.data(), err)) {
    // A read that failed inside the file may have left part of a record in
    // the buffer: the base the buffer stood for is gone then.
    if (base_is_buffer_ && n >= 1 && n <= count_) {
      base_is_buffer_ = false;
      base_recno_ = 0;
      base_term_ = 0;
    }
    return false;
  }
  make_current(n, term);
  return true;
}

bool Dbf::base_stored(int64_t n) const {
  return base_recno_ == n && (base_is_buffer_ || base_.size() == record_length_) && base_term_ != 0 &&
         base_term_ == lease_.term();
}

void Dbf::make_current(int64_t n, uint64_t term) {
  recno_ = n;
  deleted_ = buffer_[0] == '*';
  base_is_buffer_ = true;
  base_recno_ = n;
  base_term_ = term;
}

bool Dbf::roll_back_journal(DbError& err) {
  if (!Journal::pending(*storage_, name_)) return true;
  if (!lock(kAppendLock, FileHandle::Lock::Exclusive, err)) return false;
  bool ok = Journal::roll_back(*storage_, name_);
  if (!ok) err.set_write(errno, name_);
  unlock(kAppendLock);
  return ok;
}

bool Dbf::lock(int64_t byte, FileHandle::Lock kind, DbError& err) {
  if (!file_.is_open()) {
    err.set(103, name_);  // a table whose reopening failed (after a pack) has no file
    return false;
  }
  if (lease_.begin() || Lease::lock_waiting(file_.handle(), byte, 1, kind)) return true;
  int e = errno;
  lease_.end();
  err.set_os(e, name_);
  return false;
}

void Dbf::unlock(int64_t byte) {
  if (!lease_.held()) (void)file_.handle().lock(byte, 1, FileHandle::Lock::Unlock, false);
  lease_.end();
}

int64_t Dbf::file_count(DbError& err) {
  char c[4];
  if (!file_.read_exact(4, c, sizeof c)) {
    err.set_os(errno, name_);
    return -1;
  }
  return get_u32(c);
}

bool Dbf::refresh_count(DbError& err) {
  if (state_ == TableState::Closed) return true;
  int64_t c = file_count(err);
  if (c < 0) return false;
  if (c != count_) {
    // Records other programs appended lie past the size this program knew.
    if (c > count_) file_.refresh_size();
    count_ = c;
    count_term_ = 0;
    put_u32(header_.data() + 4, static_cast<uint32_t>(c));
  }
  return true;
}

bool Dbf::merge_record(int64_t n, DbError& err) {
  // The record as the file holds it now (in io_, free during a rewrite):
  // the fields other programs changed come from it, and a write that
  // fails puts it back.
  std::string& now = io_;
  keep_base();
  if (base_stored(n)) {
    now = base_;
    return true;
  }
  now.resize(record_length_);
  if (!read_record(n, now.data(), err)) return false;
  if (base_recno_ != n || base_.size() != buffer_.size()) return true;  // the buffer is written whole
  if (now == base_) return true;  // nobody else changed it
  // Regions: the deletion flag, each field, what follows the last field.
  auto take = [&](std::size_t from, std::size_t to) {
    if (std::memcmp(buffer_.data() + from, base_.data() + from, to - from) == 0)
      std::memcpy(buffer_.data() + from, now.data() + from, to - from);
  };
  take(0, 1);
  std::size_t end = 1;
  for (const Field& f : fields_) {
    take(f.offset, f.offset + f.length);
    end = f.offset + f.length;
  }
  if (end < buffer_.size()) take(end, buffer_.size());
  return true;
}

bool Dbf::write_header_count(DbError& err) {
  // The first eight bytes: the version, the date and the count. They are
  // put together as one word, so that the copy into the file reads them as
  // they were stored (bytes stored one by one, then read as one word, make
  // the read wait for every store).
  const Date d = today();
  uint64_t word = static_cast<uint8_t>(header_[0]) | uint64_t{static_cast<uint8_t>(d.year - 1900)} << 8 |
                  uint64_t{static_cast<uint8_t>(d.month)} << 16 | uint64_t{static_cast<uint8_t>(d.day)} << 24 |
                  uint64_t{static_cast<uint32_t>(count_)} << 32;
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  char head[8];
  std::memcpy(head, &word, 8);
  std::memcpy(header_.data(), head, 8);
  if (file_.write(0, std::string_view(head, 8))) return true;
  err.set_write(errno, name_);
  return false;
}

int64_t Dbf::write(int64_t n, DbError& err) {
  if (state_ == TableState::Closed) {
    err.set(103, name_);
    return 0;
  }
  bool append = n < 1 || n > count_;
  if (append) return append_buffer(err);
  // A rewrite: under the record's lock, the fields this program did not
  // change come from the file as it is now.
  const int64_t lock_byte = kRecordLock + n;
  if (!lock(lock_byte, FileHandle::Lock::Exclusive, err)) return 0;
  bool ok = merge_record(n, err);
  if (ok && !file_.write(record_offset(n), buffer_)) {
    err.set_write(errno, name_);
    ok = false;
    // A part of the record may have reached the file: the record as it
    // was goes back (within a unit, the unit's undo does it).
    if (!in_unit_) (void)file_.write(record_offset(n), io_);
  }
  const uint64_t term = lease_.term();
  unlock(lock_byte);
  if (!ok) return 0;
  state_ = TableState::Modified;
  make_current(n, term);
  return n;
}

int64_t Dbf::append_buffer(DbError& err) {
  // The record lands behind the last record of the file, whoever appended
  // it, and counts only once the header says so. When the append fails no
  // record is current, so that a later write of "the current record" cannot
  // go over another one.
  recno_ = 0;
  base_recno_ = 0;
  base_term_ = 0;
  if (!in_unit_ && !lock(kAppendLock, FileHandle::Lock::Exclusive, err)) return 0;
  // The count as this program's last append left it stands while the lease
  // was held since.
  const uint64_t term = lease_.term();
  int64_t n = count_term_ != 0 && count_term_ == term ? count_ : file_count(err);
  count_term_ = 0;
  bool ok = n >= 0;
  if (ok && n >= INT32_MAX) {
    err.set(err::kRecordNumber, "Datensatz " + std::to_string(n + 1) + " nicht in der Datei " + name_);
    ok = false;
  }
  if (ok) {
    ++n;
    io_.assign(buffer_);
    io_.push_back(kEndMarker);
    // A mapped table grows by reserved steps, so that an append is a store
    // into the map; closing cuts the file back to its end marker. A step is
    // an eighth of the table, between 256 KB and 16 MB: a large table (or a
    // header that claims one, over a sparse file) must not take gigabytes
    // of the disk, or of memory on a file system in memory, for one append.
    // Another program's close may have cut back the room reserved before
    // (a store past a file's end can vanish without a fault), so the size
    // is asked first.
    int64_t end = record_offset(n) + record_length_ + 1;
    if (file_.mapped() && (size_checked_ || file_.refresh_size() >= 0) && end > file_.size() &&
        file_.reserve(end + std::clamp<int64_t>(end / 8, 256 * 1024, int64_t{16} << 20)))
      reserved_ = true;
    size_checked_ = true;
    if (!file_.write(record_offset(n), io_)) {
      err.set_write(errno, name_);
      ok = false;
      cut_back(n);
    }
  }
  if (ok) {
    state_ = TableState::Modified;
    count_ = n;
    if (!write_header_count(err)) {
      ok = false;
      // The count may have reached the file in part: the old count goes
      // back, and only once it is there does the record go.
      count_ = n - 1;
      DbError again;
      if (write_header_count(again))
        cut_back(n);
      else
        count_ = n;  // the record is whole and may be counted: it stays
    }
  }
  if (!in_unit_) unlock(kAppendLock);
  if (!ok) return 0;
  count_term_ = term;
  make_current(n, term);
  return n;
}

bool Dbf::begin_unit(DbError& err) {
  if (!lock(kAppendLock, FileHandle::Lock::Exclusive, err)) return false;
  if (!journal_.begin()) {
    // A failed unit whose changes could not be put back: none may follow
    // until they are.
    err.set_write(errno, name_);
    unlock(kAppendLock);
    return false;
  }
  in_unit_ = true;
  return true;
}

void Dbf::end_unit(DbError& err) {
  if (!in_unit_) return;
  if (!journal_.commit()) err.set_write(errno, name_);
  in_unit_ = false;
  unlock(kAppendLock);
}

void Dbf::undo_unit(int64_t written, DbError& err) {
  if (!in_unit_) return;
  if (!journal_.undo()) err.set_write(errno, name_);
  in_unit_ = false;
  // The file holds what it held before the unit: its count, and the record
  // written as it was before. An appended record is no longer current (as
  // after a failed append); a rewritten one stays current, with the file's
  // bytes as the base of the fields this program changed, so that writing
  // the buffer again writes those changes. A write that failed left the
  // current record as a failed write does.
  refresh_count(err);
  file_.refresh_size();
  count_term_ = base_term_ = 0;
  if (written > count_) {
    recno_ = 0;
    base_recno_ = 0;
  } else if (written >= 1) {
    base_is_buffer_ = false;
    base_.assign(record_length_, ' ');
    DbError ignored;
    base_recno_ = read_record(written, base_.data(), ignored) ? written : 0;
  }
  unlock(kAppendLock);
}

void Dbf::cut_back(int64_t n) {
  // What reached the file of record n goes: the end marker stands behind
  // the last record again.
  char marker = kEndMarker;
  if (file_.write(record_offset(n), std::string_view(&marker, 1))) (void)file_.truncate(record_offset(n) + 1);
}

int64_t Dbf::append_blank(DbError& err) {
  blank();
  return write(0, err);
}

void Dbf::blank() {
  keep_base();
  std::memset(buffer_.data(), ' ', buffer_.size());
}

int Dbf::find_field(std::string_view name) const {
  // A program usually asks for the same few names over and over, spelt the
  // same way each time: the last few names found are kept as asked.
  if (name.size() > 16) return search_field(name);
  // The name's bytes as two words: loads that may overlap but, for a given
  // length, cover every byte (no copy through memory, which a load of
  // another width would have to wait for).
  const char* p = name.data();
  const std::size_t n = name.size();
  auto load = [](const char* at, auto word) {
    std::memcpy(&word, at, sizeof word);
    return static_cast<uint64_t>(word);
  };
  uint64_t lo = 0, hi = 0;
  if (n >= 8) {
    lo = load(p, uint64_t{});
    hi = load(p + n - 8, uint64_t{});
  } else if (n >= 4) {
    lo = load(p, uint32_t{}) | load(p + n - 4, uint32_t{}) << 32;
  } else if (n > 0) {
    lo = load(p, uint8_t{}) | load(p + n / 2, uint8_t{}) << 8 | load(p + n - 1, uint8_t{}) << 16;
  }
  for (const Asked& a : asked_)
    if (a.lo == lo && a.hi == hi && a.n == name.size() && a.field >= 0) return a.field;
  int i = search_field(name);
  if (i >= 0) asked_[asked_next_++ % asked_.size()] = {lo, hi, name.size(), i};
  return i;
}

int Dbf::search_field(std::string_view name) const {
  // Names are compared after a to z were upper-cased and trailing blanks cut.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const std::string& f = fields_[i].name;
    if (f.size() != name.size()) continue;
    std::size_t k = 0;
    for (; k < f.size(); ++k) {
      char c = name[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (c != f[k]) break;
    }
    if (k == f.size()) return static_cast<int>(i);
  }
  return -1;
}

void Dbf::put_field(int i, std::string_view text) {
  keep_base();
  const Field& f = fields_[static_cast<std::size_t>(i)];
  char* p = buffer_.data() + f.offset;
  std::size_t k = std::min<std::size_t>(text.size(), f.length);
  std::memcpy(p, text.data(), k);
  std::memset(p + k, ' ', f.length - k);
}

bool Dbf::copy_memos(std::string& record, MemoWriter& out, std::unordered_map<uint32_t, uint32_t>& copied,
                     bool& fatal, DbError& err) {
  for (const Field& f : fields_) {
    if (f.type != 'M') continue;
    std::string_view text(record.data() + f.offset, f.length);
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ') ++b;
    while (e > b && text[e - 1] == ' ') --e;
    std::string_view digits = text.substr(b, e - b);
    if (digits.empty()) continue;
    uint64_t block = 0;
    bool numeric = true;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        numeric = false;
        break;
      }
      block = block * 10 + static_cast<uint64_t>(c - '0');
      if (block > UINT32_MAX) block = UINT32_MAX;
    }
    if (!numeric) {
      err.set(err::kMemo, "Kein numerischer Wert in NumberGetN - " + std::string(digits));
      continue;
    }
    if (block == 0) continue;
    char* p = record.data() + f.offset;
    if (block * kMemoBlock >= static_cast<uint64_t>(memo_.size())) {
      // The memo it names does not exist: the field gets no memo.
      err.set(err::kMemo, "Block " + std::to_string(block) + " fehlt in " + memo_name_);
      std::memset(p, ' ', f.length);
      continue;
    }
    // Records that name the same memo keep sharing one copy of it.
    auto [at, first] = copied.try_emplace(static_cast<uint32_t>(block), out.blocks());
    std::string number = std::to_string(at->second);
    if (number.size() > f.length) {
      err.set(err::kMemo, "Blocknummer " + number + " passt nicht in das Feld " + f.name);
      fatal = true;
      return false;
    }
    if (first && !out.copy(memo_, static_cast<uint32_t>(block))) {
      err.set_os(errno, memo_name_);
      fatal = true;
      return false;
    }
    std::memset(p, ' ', f.length);
    std::memcpy(p + f.length - number.size(), number.data(), number.size());
  }
  return true;
}

bool Dbf::pack(DbError& err, const volatile std::sig_atomic_t* interrupt) {
  if (state_ == TableState::Closed) {
    err.set(103, name_);
    return false;
  }
  if (!file_.writable()) {
    err.set_os(EACCES, name_);
    return false;
  }
  if (has_memo_ && !memo_.is_open()) {
    err.set(err::kFileNotFound, memo_name_.empty() ? name_ + ".DBT" : memo_name_);
    return false;
  }
  // Only a table that no other program has open may be replaced: one that
  // has would go on writing into the old file.
  if (!file_.handle().lock(kOpenLock, 1, FileHandle::Lock::Exclusive, false)) {
    if (errno == EAGAIN)
      err.set(err::kInUse, name_);
    else
      err.set_os(errno, name_);
    return false;
  }
  struct Shared {
    PagedFile& f;
    ~Shared() {
      if (f.is_open()) (void)f.handle().lock(kOpenLock, 1, FileHandle::Lock::Shared, true);
    }
  } back_to_shared{file_};
  // Records appended by others before the lock count too.
  if (!refresh_count(err)) return false;
  // The new files are built beside the old ones and renamed over them only
  // when complete and on the disk.
  Replacement table(*storage_), memo(*storage_);
  if (!table.create(name_)) {
    err.set_os(errno, name_);
    return false;
  }
  if (has_memo_ && !memo.create(memo_name_)) {
    err.set_os(errno, memo_name_);
    return false;
  }
  MemoWriter memos(memo);
  if (has_memo_ && !memos.begin()) {
    err.set_os(errno, memo_name_);
    return false;
  }
  std::string head = header_;
  std::string out = head;
  std::string record(record_length_, ' ');
  int64_t kept = 0;
  bool fatal = false;
  std::unordered_map<uint32_t, uint32_t> copied;
  for (int64_t i = 1; i <= count_; ++i) {
    // Ctrl+C or SIGTERM: the new files go, the old ones stay.
    if (interrupt && *interrupt) {
      err.set_os(EINTR, name_);
      return false;
    }
    if (!read_record(i, record.data(), err)) return false;
    if (record[0] == '*') continue;
    ++kept;
    if (has_memo_ && !copy_memos(record, memos, copied, fatal, err)) return false;
    out += record;
    if (out.size() >= 64 * 1024) {
      if (!table.write_all(out)) {
        err.set_write(errno, name_);
        return false;
      }
      out.clear();
    }
  }
  out.push_back(kEndMarker);
  put_date(head.data() + 1);
  put_u32(head.data() + 4, static_cast<uint32_t>(kept));
  if (!table.write_all(out) || !table.file().write_at(std::string_view(head.data(), 8), 0)) {
    err.set_write(errno, name_);
    return false;
  }
  if (has_memo_ && !memos.finish()) {
    err.set_write(errno, memo_name_);
    return false;
  }
  // The memo file first, the table right after it.
  if (has_memo_ ? !commit_pair(*storage_, memo, memo_name_, table, name_, err) : !commit(table, name_, err))
    return false;

  // Reopen the new files under the old names.
  std::string name = name_, memo_name = memo_name_;
  reserved_ = false;
  journal_.detach();
  lease_.detach();
  file_.close();
  memo_.close();
  state_ = TableState::Closed;
  DbError kept_error = err;
  if (!open(name, err)) return false;
  if (has_memo_ && !memo_.open(*storage_, memo_name)) {
    err.set_os(errno, memo_name);
    return false;
  }
  memo_name_ = memo_name;
  if (kept > 0 && !load(kept, err)) return false;
  if (kept_error) err = kept_error;  // a memo field reported while copying
  return true;
}

bool Dbf::create(const std::string& structure_file, const std::string& table_file, DbError& err, Clock clock,
                 Storage& storage) {
  std::string text;
  if (!storage.read_whole(structure_file, text)) {
    err.set(err::kNoFile, structure_file);
    return false;
  }
  std::vector<FieldSpec> specs;
  if (!parse_structure(text, structure_file, specs, err)) return false;

  bool memo_fields = false;
  uint32_t record_length = 1;
  for (const FieldSpec& f : specs) {
    memo_fields |= f.type == 'M';
    record_length += f.length;
  }
  std::size_t header_length = 32 * specs.size() + 33;
  std::string bytes(header_length, '\0');
  bytes[0] = static_cast<char>(memo_fields ? kWithMemo : kPlain);
  Date d = clock();
  bytes[1] = static_cast<char>(static_cast<uint8_t>(d.year - 1900));
  bytes[2] = static_cast<char>(d.month);
  bytes[3] = static_cast<char>(d.day);
  put_u16(bytes.data() + 8, static_cast<uint16_t>(header_length));
  put_u16(bytes.data() + 10, static_cast<uint16_t>(record_length));
  for (std::size_t i = 0; i < specs.size(); ++i) {
    char* p = bytes.data() + 32 + 32 * i;
    std::memcpy(p, specs[i].name.data(), specs[i].name.size());
    p[11] = specs[i].type;
    p[16] = static_cast<char>(specs[i].length);
    p[17] = static_cast<char>(specs[i].decimals);
  }
  bytes[header_length - 1] = kHeaderEnd;
  bytes.push_back(kEndMarker);

  // A table that another program has open is not replaced: it would go on
  // with the old file. The lock is held until the new file is in place.
  std::unique_ptr<StoredFile> old = storage.open(table_file, O_RDWR);
  if (old && !old->lock(kOpenLock, 1, FileHandle::Lock::Exclusive, false)) {
    if (errno == EAGAIN)
      err.set(err::kInUse, table_file);
    else
      err.set_os(errno, table_file);
    return false;
  }
  Replacement table(storage), memo(storage);
  // The memo file gets the name other dBase programs look for: the table's
  // with its extension replaced; a table whose memo file was named with
  // ".DBT" appended keeps that name.
  std::string memo_file = table_file + ".DBT";
  if (!storage.exists(memo_file)) {
    std::size_t slash = table_file.rfind('/');
    std::size_t dot = table_file.rfind('.');
    bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    memo_file = (has_ext ? table_file.substr(0, dot) : table_file) + ".DBT";
  }
  if (!table.create(table_file)) {
    err.set_os(errno, table_file);
    return false;
  }
  if (!table.write_all(bytes)) {
    err.set_write(errno, table_file);
    return false;
  }
  if (memo_fields && !memo.create(memo_file)) {
    err.set_os(errno, memo_file);
    return false;
  }
  if (memo_fields && !memo.write_all(new_memo_file())) {
    err.set_write(errno, memo_file);
    return false;
  }
  if (memo_fields) return commit_pair(storage, memo, memo_file, table, table_file, err);
  return commit(table, table_file, err);
}

}  // namespace veldar::db
