// The one cache of the table, memo and index files: the 512-byte blocks of
// one file through a direct-mapped cache, where block b lives in slot b mod
// capacity, so a lookup costs one mask and one compare. The capacity grows
// with the file up to a limit, so a file that fits is read from the disk
// once and then served from memory.
//
// Two ways of writing share it:
// - held back (write, flush), for the index: written blocks stay in the
//   cache until flush() (or until another block needs their slot), so a
//   change that touches a block several times writes it once, and
//   neighbouring blocks go out in one write. The owner flushes at the end
//   of every operation that changes the file, in the order that keeps the
//   file sound (see Index);
// - written through (written, lost), for the table and memo files
//   (PagedFile): the owner writes any range of bytes to the file itself, in
//   its own order, and the cached copies of the blocks follow.
// Either way, a write follows the one write policy (db::JournalHook).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "formats/journal.hpp"
#include "formats/storage.hpp"

namespace veldar {

class BlockCache {
 public:
  static constexpr std::size_t kBlockSize = 512;
  // Blocks read together on a miss (16 KB).
  static constexpr uint32_t kReadAhead = 32;

  // Serves the blocks of `file`, which is `blocks` blocks long (a partial
  // last block counts); the cache holds at most `max_slots` blocks (rounded
  // up to a power of two). The file must stay valid while it is attached.
  void attach(db::StoredFile* file, uint32_t blocks, uint32_t max_slots);
  // Serves the same bytes through another handle (a file reopened under its
  // final name), keeping what is cached.
  void switch_file(db::StoredFile* file) { file_ = file; }
  // Forgets every block (unwritten ones included) and the file.
  void detach();
  // Forgets every block (unwritten ones included) but keeps the file and
  // the memory: the file, now `blocks` blocks long, may have been changed
  // by another program. When another program did change it, a miss reads
  // its block alone from then on: a cache that is forgotten before every
  // operation would read the neighbours in vain.
  void forget(uint32_t blocks, bool changed_by_others);

  // The block's bytes, valid until the next call on the cache; nullptr when
  // the block lies past the end of the file or cannot be read whole.
  const uint8_t* read(uint32_t block);
  // Stores a whole block, to be written by flush().
  void write(uint32_t block, const uint8_t* data);
  // Writes every block held back; false (errno set) when the file refused
  // one, here or in an earlier eviction. Unwritten blocks are then dropped,
  // so later reads see what the file holds.
  bool flush();

  // Keeps the old contents of every block in `journal` (as the file named
  // `name`) before it is written; null stops it.
  void set_journal(db::Journal* journal, const std::string& name) { journal_.set(journal, name); }

  // The owner wrote `bytes` at `offset` into the file: cached copies of the
  // blocks take them, and the file is at least that long now.
  void written(int64_t offset, std::string_view bytes) {
    if (capacity_ != 0) update(offset, bytes);
    resize(offset + static_cast<int64_t>(bytes.size()));
  }
  // The file is `bytes` long now (grown by the owner or found so): a file
  // that shrank loses its cached blocks, unless `only_grow`.
  void resize(int64_t bytes, bool only_grow = true) {
    const uint32_t blocks = blocks_for(bytes);
    if (blocks > blocks_)
      blocks_ = blocks;
    else if (blocks < blocks_ && !only_grow)
      forget(blocks, false);
  }
  // A write of n bytes at `offset` failed: what reached the file is not
  // known, so the cached copies of those blocks are dropped.
  void lost(int64_t offset, std::size_t n);
  // The blocks a file of `bytes` bytes has (a partial last block counts).
  static uint32_t blocks_for(int64_t bytes) {
    const int64_t b = (bytes + int64_t{kBlockSize} - 1) / int64_t{kBlockSize};
    return b > int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(b);
  }

  // Blocks in the file, including those written but not yet flushed.
  uint32_t blocks() const { return blocks_; }

 private:
  uint8_t* slot_data(uint32_t slot) { return data_.get() + std::size_t{slot} * kBlockSize; }
  void grow(uint32_t want);
  void evict(uint32_t slot);
  void update(int64_t offset, std::string_view bytes);
  // Writes blocks at `offset`, after the journal kept what they replace.
  bool write_blocks(std::string_view bytes, int64_t offset);

  db::StoredFile* file_ = nullptr;
  db::JournalHook journal_;
  uint32_t blocks_ = 0;
  uint32_t capacity_ = 0, max_slots_ = 0;
  bool failed_ = false;
  uint32_t read_ahead_ = kReadAhead;  // blocks read on a miss: kReadAhead or 1
  int failed_errno_ = 0;
  std::unique_ptr<uint32_t[]> tags_;  // block number + 1 per slot, 0 for an empty slot
  // The blocks' memory: a cache of a large index is asked for in huge pages
  // (see allocate in block_cache.cpp).
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t[], Free> data_;
  std::unique_ptr<bool[]> dirty_;
  std::unique_ptr<uint8_t[]> ahead_;  // the group of blocks last read
  std::vector<uint32_t> dirty_slots_;  // may name a slot twice or one written since
};

}  // namespace veldar
