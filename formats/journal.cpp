#include "formats/journal.hpp"

#include "formats/change_counter.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace veldar::db {

namespace {

constexpr std::string_view kMagic = "VLDJ";

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint64_t get_u(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

}  // namespace

std::string Journal::name_of(const std::string& table) { return hidden_beside(table, ".journal"); }

void Journal::attach(Storage& s, const std::string& table) {
  detach();
  storage_ = &s;
  table_ = table;
  path_ = name_of(table);
}

void Journal::detach() {
  if (file_) (void)file_->close();
  file_.reset();
  storage_ = nullptr;
  active_ = false;
  undo_pending_ = false;  // the next open of the table puts it back
}

bool Journal::begin() {
  if (undo_pending_ && !undo()) return false;
  active_ = true;
  end_ = 0;
  sizes_.clear();
  return true;
}

bool Journal::save(StoredFile& file, const std::string& name, int64_t offset, std::size_t n) {
  if (!active_ || !storage_) return true;
  // The file's size is asked once a unit: bytes past its size before the
  // unit need no keeping, and the unit alone changed it since.
  auto known = sizes_.find(name);
  int64_t size = known != sizes_.end() ? known->second : file.size();
  if (size < 0) return false;
  std::string old(n, '\0');
  ssize_t got = offset < size ? file.read_at(old.data(), n, offset) : 0;
  if (got < 0) return false;
  old.resize(static_cast<std::size_t>(got));
  return save(name, size, offset, old);
}

bool Journal::save(const std::string& name, int64_t size_now, int64_t offset, std::string_view old) {
  if (!active_ || !storage_) return true;
  if (!file_) {
    file_ = storage_->open(path_, O_RDWR | O_CREAT, 0644);
    if (!file_) return false;
  }
  // The file's size before the unit is its size at its first entry.
  int64_t size = sizes_.emplace(name, size_now).first->second;
  // Bytes past that size need no keeping: the file is cut back to it.
  std::size_t keep = offset >= size ? 0 : static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(old.size()), size - offset));
  scratch_.clear();
  if (end_ == 0) scratch_.append(kMagic);
  std::string stored = name;
  std::string folder = folder_of(table_);
  if (!folder.empty() && stored.compare(0, folder.size(), folder) == 0) stored.erase(0, folder.size());
  scratch_ += stored;
  scratch_.push_back('\0');
  put_u64(scratch_, static_cast<uint64_t>(size));
  put_u64(scratch_, static_cast<uint64_t>(offset));
  put_u32(scratch_, static_cast<uint32_t>(keep));
  scratch_.append(old.substr(0, keep));
  if (!file_->write_at(scratch_, end_)) return false;
  end_ += static_cast<int64_t>(scratch_.size());
  return true;
}

bool Journal::commit() {
  active_ = false;
  if (end_ == 0 || !file_) return true;
  end_ = 0;
  return file_->truncate(0);
}

bool Journal::undo() {
  active_ = false;
  if (end_ == 0 && !undo_pending_) return true;  // nothing changed yet
  end_ = 0;
  sizes_.clear();
  undo_pending_ = !storage_ || !roll_back(*storage_, table_);
  return !undo_pending_;
}

bool Journal::pending(Storage& s, const std::string& table) {
  std::unique_ptr<StoredFile> f = s.open(name_of(table), O_RDONLY);
  return f && f->size() > 0;
}

bool Journal::roll_back(Storage& s, const std::string& table) {
  std::string path = name_of(table);
  if (!s.exists(path)) return true;
  std::string j;
  if (!s.read_whole(path, j)) return false;
  if (j.size() < kMagic.size() || j.compare(0, kMagic.size(), kMagic) != 0) {
    if (!j.empty()) {
      // Not a journal of ours, or one cut short before its first entry:
      // nothing was changed after it.
    }
    std::unique_ptr<StoredFile> f = s.open(path, O_RDWR);
    return f && f->truncate(0);
  }
  struct Entry {
    std::string name;
    int64_t size, offset;
    std::string_view old;
  };
  std::vector<Entry> entries;
  std::size_t p = kMagic.size();
  while (p < j.size()) {
    std::size_t z = j.find('\0', p);
    if (z == std::string::npos || j.size() - z - 1 < 20) break;
    Entry e;
    e.name = j.substr(p, z - p);
    const char* h = j.data() + z + 1;
    e.size = static_cast<int64_t>(get_u(h, 8));
    e.offset = static_cast<int64_t>(get_u(h + 8, 8));
    std::size_t n = static_cast<std::size_t>(get_u(h + 16, 4));
    std::size_t data = z + 1 + 20;
    if (j.size() - data < n) break;  // cut short: its write never began
    e.old = std::string_view(j.data() + data, n);
    if (e.name.empty() || e.name[0] != '/') e.name = folder_of(table) + e.name;
    entries.push_back(std::move(e));
    p = data + n;
  }
  // Newest first, so the oldest contents win; then every file goes back to
  // its size before the unit (its first entry's).
  std::map<std::string, int64_t> sizes;
  for (const Entry& e : entries) sizes.emplace(e.name, e.size);
  bool ok = true;
  std::map<std::string, std::unique_ptr<StoredFile>> open;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    auto& f = open[it->name];
    if (!f) f = s.open(it->name, O_RDWR);
    if (!f) {
      ok = false;
      continue;
    }
    if (!it->old.empty() && !f->write_at(it->old, it->offset)) ok = false;
  }
  for (auto& [name, f] : open) {
    if (!f) continue;
    if (!f->truncate(sizes[name]) || !f->sync()) ok = false;
    // What other programs cached of it is out of date (change counters lie
    // beside files on the file system only).
    if (&s == &system_storage()) ChangeCounter::bump(name);
  }
  if (!ok) return false;
  std::unique_ptr<StoredFile> jf = s.open(path, O_RDWR);
  return jf && jf->truncate(0);
}

}  // namespace veldar::db
