// The two channels of a file slot and the slot itself: a text channel that
// reads and writes whole lines through a buffer, and a byte channel that
// reads and writes single bytes at a position. Neither knows the engine:
// every operation returns 0 or the DOS result number of its failure, which
// the statement handlers leave pending for %IORESULT.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "base/os.hpp"

namespace veldar {

// The open(2) access flags of a file mode (FILEMODE's low two bits): 0
// read, 1 write, 2 read and write; 3 reads.
int file_mode_flags(int file_mode);

// The first CR or LF in [p, end), or end. Lines of text files end at LF,
// at CR LF and at a lone CR.
const char* find_line_end(const char* p, const char* end);

// A file read or written line by line.
//
// Reading: a line longer than 255 characters keeps its first 255; the rest
// up to the line end is skipped. NUL bytes and any other byte are part of
// the line. The last line needs no line break.
//
// Writing: the bytes collect in a buffer and reach the file when it fills,
// at close() and when the channel is opened anew; lines end with LF.
class TextChannel {
 public:
  enum class State : uint8_t { Closed, Reading, Writing };

  TextChannel() = default;
  // A smaller buffer lets tests reach its edges with short files.
  explicit TextChannel(std::size_t buffer_size) : size_(buffer_size < 1 ? 1 : buffer_size) {}
  TextChannel(const TextChannel&) = delete;
  TextChannel& operator=(const TextChannel&) = delete;
  ~TextChannel() { (void)close(); }

  State state() const { return state_; }
  bool is_open() const { return state_ != State::Closed; }
  const FileHandle& handle() const { return file_; }

  // An open channel is closed first (its buffer written out). A read that
  // waits (a pipe, a terminal) ends when the flag `interrupt` is set.
  int open_read(const std::string& path, const volatile std::sig_atomic_t* interrupt = nullptr);
  int open_write(const std::string& path, bool append);
  // Reads from a descriptor that is already open (tests, fuzzing).
  void attach_read(FileHandle file, const volatile std::sig_atomic_t* interrupt = nullptr);
  // Writes out the buffer and closes; 103 when the channel is not open.
  int close();

  int write(std::string_view bytes);
  int newline() { return write("\n"); }
  // The next line into `line`: 100 at the end of the file, 104 when the
  // channel writes, 103 when it is closed.
  int read_line(Str& line);
  // True at the end of the file. `result` becomes 103 or 104 when the
  // channel does not read (the answer is then true), or a read failure.
  bool at_end(int& result);

 private:
  // More bytes into the read buffer; false at the end of the file or on a
  // failure (read_error_ set).
  bool fill();
  // Consumes the LF of a CR LF that was split by the end of the buffer.
  void skip_split_lf();
  int flush();

  static constexpr std::size_t kBufferSize = 64 * 1024;
  std::size_t size_ = kBufferSize;
  FileHandle file_;
  State state_ = State::Closed;
  std::unique_ptr<char[]> buf_;
  std::size_t pos_ = 0, len_ = 0;  // reading: unread bytes buf_[pos_, len_); writing: len_ bytes waiting
  bool after_cr_ = false;          // the last line ended with a CR at the end of the buffer
  int read_error_ = 0;
  const volatile std::sig_atomic_t* interrupt_ = nullptr;
};

// A file read and written byte by byte at a position of its own, which
// starts at 0. Every read and write goes to the file at once, so two
// channels on the same file always see each other's bytes.
class ByteChannel {
 public:
  bool is_open() const { return file_.valid(); }

  // Opens for a file mode (see file_mode_flags). An open channel is closed first.
  int open(const std::string& path, int file_mode);
  // Creates the file when it does not exist and opens it for reading and
  // writing; an existing file keeps its content.
  int create(const std::string& path);
  int close();

  int put(uint8_t b);
  // The byte at the position into `b`; 100 at the end of the file.
  int get(uint8_t& b);
  int seek(int64_t pos);
  int64_t position() const { return pos_; }
  // The file's size into `size`.
  int size(int64_t& size) const;

 private:
  int open_with(const std::string& path, int flags);

  FileHandle file_;
  int64_t pos_ = 0;
};

// One of the nine file slots: the name given by ASSIGN and the two channels
// bound to it.
struct FileSlot {
  bool assigned = false;
  std::string name;
  TextChannel text;
  ByteChannel bytes;
};

}  // namespace veldar
