#include "formats/block_cache.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace veldar {

namespace {

constexpr uint32_t kMinSlots = 64;

uint32_t power_of_two_at_least(uint32_t n) {
  uint32_t p = kMinSlots;
  while (p < n && p < (1u << 31)) p <<= 1;
  return p;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Memory for `bytes` of blocks, not initialised. From 2 MB on it is asked
// for in huge pages where the system has them: a search through a large
// index touches blocks all over the cache, and with small pages nearly
// every block costs a miss of the address translation as well (update
// through a 6.4 MB index: about an eighth of its time).
uint8_t* allocate(std::size_t bytes) {
  void* p = nullptr;
  if (bytes < kHugePage) {
    p = std::malloc(bytes);
  } else {
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
#ifdef MADV_HUGEPAGE
    if (p) (void)madvise(p, rounded, MADV_HUGEPAGE);  // advice: without it, small pages
#endif
  }
  if (!p) throw std::bad_alloc();
  return static_cast<uint8_t*>(p);
}

}  // namespace

void BlockCache::Free::operator()(uint8_t* p) const { std::free(p); }

void BlockCache::attach(db::StoredFile* file, uint32_t blocks, uint32_t max_slots) {
  detach();
  file_ = file;
  blocks_ = blocks;
  max_slots_ = power_of_two_at_least(max_slots);
  read_ahead_ = kReadAhead;
}

void BlockCache::detach() {
  file_ = nullptr;
  blocks_ = 0;
  capacity_ = 0;
  failed_ = false;
  tags_.reset();
  data_.reset();
  dirty_.reset();
  dirty_slots_.clear();
}

void BlockCache::forget(uint32_t blocks, bool changed_by_others) {
  if (capacity_ > 0) {
    std::fill_n(tags_.get(), capacity_, 0u);
    std::fill_n(dirty_.get(), capacity_, false);
  }
  dirty_slots_.clear();
  failed_ = false;
  blocks_ = blocks;
  if (changed_by_others) read_ahead_ = 1;
}

void BlockCache::grow(uint32_t want) {
  uint32_t cap = std::min(power_of_two_at_least(want), max_slots_);
  if (cap <= capacity_) return;
  auto tags = std::make_unique<uint32_t[]>(cap);  // zeroed: every slot empty
  std::unique_ptr<uint8_t[], Free> data(allocate(std::size_t{cap} * kBlockSize));
  auto dirty = std::make_unique<bool[]>(cap);
  // A larger power of two keeps distinct slots distinct, so nothing collides.
  std::vector<uint32_t> dirty_slots;
  for (uint32_t s = 0; s < capacity_; ++s) {
    if (tags_[s] == 0) continue;
    uint32_t to = (tags_[s] - 1) & (cap - 1);
    tags[to] = tags_[s];
    dirty[to] = dirty_[s];
    if (dirty_[s]) dirty_slots.push_back(to);
    std::memcpy(data.get() + std::size_t{to} * kBlockSize, slot_data(s), kBlockSize);
  }
  tags_ = std::move(tags);
  data_ = std::move(data);
  dirty_ = std::move(dirty);
  dirty_slots_ = std::move(dirty_slots);
  capacity_ = cap;
}

void BlockCache::evict(uint32_t slot) {
  if (tags_[slot] != 0 && dirty_[slot]) {
    uint32_t block = tags_[slot] - 1;
    std::string_view bytes(reinterpret_cast<const char*>(slot_data(slot)), kBlockSize);
    if (!write_blocks(bytes, int64_t{block} * int64_t{kBlockSize}) && !failed_) {
      failed_ = true;
      failed_errno_ = errno;
    }
  }
  dirty_[slot] = false;
  tags_[slot] = 0;
}

const uint8_t* BlockCache::read(uint32_t block) {
  if (!file_ || block >= blocks_) {
    errno = 0;
    return nullptr;
  }
  if (capacity_ < max_slots_ && blocks_ > capacity_) grow(blocks_);
  uint32_t slot = block & (capacity_ - 1);
  if (tags_[slot] == block + 1) return slot_data(slot);
  // A miss reads the aligned group of blocks around the block in one go:
  // the blocks of a tree lie scattered, so a search that misses once
  // will soon want the neighbours too. Slots holding unwritten blocks keep them.
  uint32_t first = block & ~(read_ahead_ - 1);
  uint32_t count = std::min(read_ahead_, blocks_ - first);
  // The group's slots are consecutive (the capacity is a multiple of the
  // group); with none of them holding an unwritten block, read straight in.
  uint32_t first_slot = first & (capacity_ - 1);
  bool clean = true;
  for (uint32_t i = 0; i < count && clean; ++i) clean = !dirty_[first_slot + i];
  uint8_t* into = clean ? slot_data(first_slot) : nullptr;
  if (!into) {
    if (!ahead_) ahead_ = std::make_unique_for_overwrite<uint8_t[]>(std::size_t{kReadAhead} * kBlockSize);
    into = ahead_.get();
  } else {
    for (uint32_t i = 0; i < count; ++i) tags_[first_slot + i] = 0;
  }
  ssize_t got = file_->read_at(into, std::size_t{count} * kBlockSize, int64_t{first} * int64_t{kBlockSize});
  if (got < 0) return nullptr;
  uint32_t whole = static_cast<uint32_t>(static_cast<std::size_t>(got) / kBlockSize);
  if (block - first >= whole) {
    errno = 0;
    return nullptr;
  }
  if (clean) {
    for (uint32_t i = 0; i < whole; ++i) tags_[first_slot + i] = first + i + 1;
    return slot_data(slot);
  }
  for (uint32_t i = 0; i < whole; ++i) {
    uint32_t b = first + i, s = b & (capacity_ - 1);
    if (tags_[s] == b + 1 || (tags_[s] != 0 && dirty_[s] && b != block)) continue;
    evict(s);
    std::memcpy(slot_data(s), ahead_.get() + std::size_t{i} * kBlockSize, kBlockSize);
    tags_[s] = b + 1;
  }
  return slot_data(slot);
}

void BlockCache::write(uint32_t block, const uint8_t* data) {
  uint32_t end = std::max(blocks_, block + 1);
  if (capacity_ < max_slots_ && end > capacity_) grow(end);
  uint32_t slot = block & (capacity_ - 1);
  if (tags_[slot] != block + 1) evict(slot);
  if (slot_data(slot) != data) std::memcpy(slot_data(slot), data, kBlockSize);
  tags_[slot] = block + 1;
  if (!dirty_[slot]) {
    dirty_[slot] = true;
    dirty_slots_.push_back(slot);
  }
  blocks_ = end;
}

bool BlockCache::write_blocks(std::string_view bytes, int64_t offset) {
  return journal_.before_write(*file_, offset, bytes.size()) && file_->write_at(bytes, offset);
}

void BlockCache::update(int64_t offset, std::string_view bytes) {
  const auto bs = int64_t{kBlockSize};
  const int64_t end = offset + static_cast<int64_t>(bytes.size());
  for (int64_t b = offset / bs; b * bs < end && b < int64_t{UINT32_MAX}; ++b) {
    const auto slot = static_cast<uint32_t>(b) & (capacity_ - 1);
    if (tags_[slot] != b + 1) continue;
    const int64_t from = std::max(offset, b * bs), to = std::min(end, (b + 1) * bs);
    std::memcpy(slot_data(slot) + (from - b * bs), bytes.data() + (from - offset), static_cast<std::size_t>(to - from));
  }
}

void BlockCache::lost(int64_t offset, std::size_t n) {
  if (capacity_ == 0) return;
  const auto bs = int64_t{kBlockSize};
  const int64_t end = offset + static_cast<int64_t>(n);
  for (int64_t b = offset / bs; b * bs < end && b < int64_t{UINT32_MAX}; ++b) {
    const auto slot = static_cast<uint32_t>(b) & (capacity_ - 1);
    if (tags_[slot] == b + 1) {
      tags_[slot] = 0;
      dirty_[slot] = false;
    }
  }
}

bool BlockCache::flush() {
  if (!file_) return true;
  // In block order; a run of consecutive blocks in consecutive slots goes
  // out in one write.
  std::sort(dirty_slots_.begin(), dirty_slots_.end(),
            [&](uint32_t a, uint32_t b) { return tags_[a] < tags_[b]; });
  std::size_t i = 0, n = dirty_slots_.size();
  while (i < n) {
    uint32_t first = dirty_slots_[i];
    if (!dirty_[first] || tags_[first] == 0) {
      ++i;
      continue;
    }
    uint32_t last = first;
    dirty_[first] = false;
    while (++i < n && dirty_slots_[i] == last + 1 && dirty_[last + 1] && tags_[last + 1] == tags_[last] + 1) {
      ++last;
      dirty_[last] = false;
    }
    std::string_view bytes(reinterpret_cast<const char*>(slot_data(first)),
                           std::size_t{last - first + 1} * kBlockSize);
    if (!write_blocks(bytes, int64_t{tags_[first] - 1} * int64_t{kBlockSize}) && !failed_) {
      failed_ = true;
      failed_errno_ = errno;
      for (uint32_t s = first; s <= last; ++s) tags_[s] = 0;
    }
  }
  dirty_slots_.clear();
  if (!failed_) return true;
  failed_ = false;
  errno = failed_errno_ ? failed_errno_ : EIO;
  return false;
}

}  // namespace veldar
