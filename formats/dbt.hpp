// Memo files (DBT): 512-byte blocks, block 0 holding the number of the next
// free block (4 bytes, little-endian); a memo runs from its first block up
// to and including the first block that holds a byte 26.
#pragma once

#include <cstdint>
#include <string>

#include "formats/paged_file.hpp"
#include "formats/storage.hpp"

namespace veldar::db {

// The bytes of a new memo file: block 0 with the next free block 1, then
// one end byte 26.
std::string new_memo_file();

// Writes a memo file from the start, block after block, through a buffer.
class MemoWriter {
 public:
  explicit MemoWriter(Replacement& file) : file_(file) {}
  // Block 0, whose next-free number finish() fills in.
  bool begin();
  // Number of blocks written so far: the block the next memo starts at.
  uint32_t blocks() const { return blocks_; }
  // Appends the memo that starts at `block` of `from`: its blocks up to the
  // one with the end byte 26, whose bytes after the first 26 become zeros;
  // a memo that runs into the end of the file is closed with a 26 of its
  // own. False (errno set) when a read or write fails.
  bool copy(PagedFile& from, uint32_t block);
  // Writes what is buffered and the next-free number into block 0.
  bool finish();

 private:
  bool put_block(const char* block);
  Replacement& file_;
  std::string pending_;
  uint32_t blocks_ = 0;
};

}  // namespace veldar::db
