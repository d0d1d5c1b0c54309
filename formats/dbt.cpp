/*
 * Rewrites a memo file block by block: begin() writes an empty block 0, each copy() appends one
 * memo read from an old file, and finish() flushes the buffer and writes the block count into
 * block 0 as the next-free number. Blocks pass through put_block(), which buffers them and writes
 * them out in large chunks, so the calls must run in the order begin, copies, finish.
 */
#include "formats/dbt.hpp"

#include <cerrno>
#include <cstring>

#include "formats/dbf.hpp"

namespace veldar::db {

namespace {

// Little-endian; 1 becomes bytes 01 00 00 00.
void put_u32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string new_memo_file() {
  std::string s(kMemoBlock, '\0');
  put_u32(s.data(), 1);
  s.push_back('\x1A');
  return s;
}

bool MemoWriter::begin() {
  char zero[kMemoBlock] = {};
  return put_block(zero);
}

bool MemoWriter::put_block(const char* block) {
  // Refuses a block whose count would no longer fit the four-byte next-free number.
  if (blocks_ == UINT32_MAX) {
    errno = EFBIG;
    return false;
  }
  pending_.append(block, kMemoBlock);
  ++blocks_;
  // With 512-byte blocks this writes out every 128 blocks.
  if (pending_.size() >= 64 * 1024) {
    if (!file_.write_all(pending_)) return false;
    pending_.clear();
  }
  return true;
}

bool MemoWriter::copy(PagedFile& from, uint32_t block) {
  char buf[kMemoBlock];
  for (int64_t b = block;; ++b) {
    int64_t got = from.read(b * static_cast<int64_t>(kMemoBlock), buf, kMemoBlock);
    if (got < 0) return false;
    if (got == 0) {
      // The memo ran into the end of the file: end it here.
      std::memset(buf, 0, sizeof buf);
      buf[0] = '\x1A';
      return put_block(buf);
    }
    auto n = static_cast<std::size_t>(got);
    // Zeros the tail of a short read so a whole block is still written.
    std::memset(buf + n, 0, kMemoBlock - n);
    auto* end = static_cast<char*>(std::memchr(buf, '\x1A', n));
    if (end) {
      // Clears everything after the first 26, so a 26 at buf[10] leaves bytes 11 to the block's
      // end zero.
      std::memset(end + 1, 0, static_cast<std::size_t>(buf + kMemoBlock - end - 1));
      return put_block(buf);
    }
    if (n < kMemoBlock) {
      // A file that ends inside the memo's last block.
      buf[n] = '\x1A';
      return put_block(buf);
    }
    if (!put_block(buf)) return false;
  }
}

bool MemoWriter::finish() {
  if (!pending_.empty() && !file_.write_all(pending_)) return false;
  pending_.clear();
  char head[4];
  put_u32(head, blocks_);
  // Block 0 goes last, at offset 0, once blocks_ is final.
  return file_.file().write_at(std::string_view(head, 4), 0);
}

}  // namespace veldar::db
