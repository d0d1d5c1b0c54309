/*
 * Gives the file slots of the language their text and byte channels over a FileHandle, turning
 * every errno into a DOS result number. A text channel buffers whole reads and writes, and its
 * state (Closed, Reading, Writing) chooses which operations may run. Opening closes first, which
 * also writes out pending output. A byte channel keeps only a position and goes to the file for
 * each byte. Reading lines must handle a CR LF split across two buffer fills.
 */
#include "formats/channels.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace veldar {

int file_mode_flags(int file_mode) {
  switch (file_mode & 3) {
    case 1: return O_WRONLY;
    case 2: return O_RDWR;
    default: return O_RDONLY;
  }
}

// The LF search bounds the CR search to the bytes before it, so the earliest break wins. For
// "ab\ncd\r", the LF at 2 is found before the later CR.
const char* find_line_end(const char* p, const char* end) {
  const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
  const char* stop = lf ? static_cast<const char*>(lf) : end;
  const void* cr = std::memchr(p, '\r', static_cast<std::size_t>(stop - p));
  return cr ? static_cast<const char*>(cr) : stop;
}

// --- TextChannel ---

int TextChannel::open_read(const std::string& path, const volatile std::sig_atomic_t* interrupt) {
  (void)close();
  FileHandle f = FileHandle::open_read(path, interrupt);
  if (!f.valid()) return dos_result(errno);
  attach_read(std::move(f), interrupt);
  return 0;
}

void TextChannel::attach_read(FileHandle file, const volatile std::sig_atomic_t* interrupt) {
  (void)close();
  file_ = std::move(file);
  interrupt_ = interrupt;
  // The buffer is allocated once and kept when the channel is reopened.
  if (!buf_) buf_ = std::make_unique<char[]>(size_);
  state_ = State::Reading;
  pos_ = len_ = 0;
  after_cr_ = false;
  read_error_ = 0;
}

int TextChannel::open_write(const std::string& path, bool append) {
  (void)close();
  // Appending opens without O_CREAT, so a missing file fails to open. Otherwise the file is
  // created or emptied.
  int flags = O_WRONLY | (append ? O_APPEND : O_CREAT | O_TRUNC);
  FileHandle f = FileHandle::open(path, flags);
  if (!f.valid()) return dos_result(errno);
  if (f.is_directory()) return dos_result(EISDIR);
  file_ = std::move(f);
  if (!buf_) buf_ = std::make_unique<char[]>(size_);
  state_ = State::Writing;
  pos_ = len_ = 0;
  return 0;
}

int TextChannel::flush() {
  if (state_ != State::Writing || len_ == 0) return 0;
  std::size_t n = len_;
  // len_ is cleared before the write, so a failed write drops the buffered bytes instead of
  // retrying them at close.
  len_ = 0;
  return file_.write_all(std::string_view(buf_.get(), n)) ? 0 : dos_result(errno);
}

int TextChannel::close() {
  if (state_ == State::Closed) return dos::kNotOpen;
  int r = flush();
  // A failing close counts only for a writing channel whose flush succeeded. The channel ends
  // Closed either way.
  if (!file_.close() && r == 0 && state_ == State::Writing) r = dos_result(errno);
  state_ = State::Closed;
  pos_ = len_ = 0;
  return r;
}

int TextChannel::write(std::string_view bytes) {
  if (state_ != State::Writing) return state_ == State::Closed ? dos::kNotOpen : dos::kNotOpenForWriting;
  // Bytes that do not fit go out with the buffer first. For example, 100 bytes into a 64-byte
  // buffer holding 10 flush the 10 and then write the 100 directly.
  if (bytes.size() > size_ - len_) {
    if (int r = flush()) return r;
    if (bytes.size() > size_) return file_.write_all(bytes) ? 0 : dos_result(errno);
  }
  std::memcpy(buf_.get() + len_, bytes.data(), bytes.size());
  len_ += bytes.size();
  return 0;
}

bool TextChannel::fill() {
  if (read_error_) return false;
  ssize_t n = file_.read_some(buf_.get(), size_, interrupt_);
  if (n < 0) {
    read_error_ = dos_result(errno);
    return false;
  }
  pos_ = 0;
  len_ = static_cast<std::size_t>(n);
  // A read of zero bytes is the end of the file.
  return n > 0;
}

void TextChannel::skip_split_lf() {
  if (!after_cr_) return;
  if (pos_ == len_ && !fill()) return;  // keep waiting: the end or a failure decides
  after_cr_ = false;
  if (buf_[pos_] == '\n') ++pos_;
}

int TextChannel::read_line(Str& line) {
  line.clear();
  if (state_ != State::Reading) return state_ == State::Closed ? dos::kNotOpen : dos::kNotOpenForReading;
  skip_split_lf();
  bool got = false;
  for (;;) {
    if (pos_ == len_ && !fill()) {
      if (read_error_) return read_error_;
      // got is set only after a fill delivers bytes, so a last line without a break still returns
      // 0. Only an end with nothing read gives 100.
      return got ? 0 : dos::kReadPastEnd;
    }
    got = true;
    const char* p = buf_.get() + pos_;
    const char* end = buf_.get() + len_;
    const char* stop = find_line_end(p, end);
    std::size_t take = static_cast<std::size_t>(stop - p);
    // Bytes past kMaxText are consumed but not kept, so an overlong line is cut while its rest is
    // skipped.
    std::size_t room = kMaxText - line.size();
    line.append(std::string_view(p, take < room ? take : room));
    pos_ += take;
    if (stop == end) continue;
    ++pos_;  // the CR or LF
    if (*stop == '\r') {
      if (pos_ < len_) {
        if (buf_[pos_] == '\n') ++pos_;
      } else {
        // A CR at the last buffered byte cannot yet tell whether an LF follows. skip_split_lf
        // settles it on the next read_line or at_end.
        after_cr_ = true;
      }
    }
    return 0;
  }
}

bool TextChannel::at_end(int& result) {
  result = 0;
  if (state_ != State::Reading) {
    result = state_ == State::Closed ? dos::kNotOpen : dos::kNotOpenForReading;
    return true;
  }
  skip_split_lf();
  if (pos_ < len_) return false;
  if (fill()) {
    skip_split_lf();
    if (pos_ < len_) return false;
    // The refill may have held only the split LF; one more fill decides whether bytes remain.
    if (fill()) return false;
  }
  // At the end, any read failure is reported; 0 means a clean end.
  result = read_error_;
  return true;
}

// --- ByteChannel ---

int ByteChannel::open_with(const std::string& path, int flags) {
  (void)close();
  FileHandle f = FileHandle::open(path, flags, 0666);
  if (!f.valid()) return dos_result(errno);
  if (f.is_directory()) return dos_result(EISDIR);
  file_ = std::move(f);
  pos_ = 0;
  return 0;
}

int ByteChannel::open(const std::string& path, int file_mode) { return open_with(path, file_mode_flags(file_mode)); }

int ByteChannel::create(const std::string& path) { return open_with(path, O_RDWR | O_CREAT); }

int ByteChannel::close() {
  if (!file_.valid()) return dos::kNotOpen;
  return file_.close() ? 0 : dos_result(errno);
}

int ByteChannel::put(uint8_t b) {
  if (!file_.valid()) return dos::kNotOpen;
  char c = static_cast<char>(b);
  // Each byte goes straight to the file at the position, unbuffered.
  if (!file_.write_at(std::string_view(&c, 1), pos_)) return dos_result(errno);
  ++pos_;
  return 0;
}

int ByteChannel::get(uint8_t& b) {
  b = 0;
  if (!file_.valid()) return dos::kNotOpen;
  ssize_t n = file_.read_at(&b, 1, pos_);
  if (n < 0) return dos_result(errno);
  if (n == 0) return dos::kReadPastEnd;
  ++pos_;
  return 0;
}

int ByteChannel::seek(int64_t pos) {
  if (!file_.valid()) return dos::kNotOpen;
  // Only negative positions are refused; positions past the end are accepted.
  if (pos < 0) return dos_result(EINVAL);
  pos_ = pos;
  return 0;
}

int ByteChannel::size(int64_t& size) const {
  size = 0;
  if (!file_.valid()) return dos::kNotOpen;
  int64_t s = file_.size();
  if (s < 0) return dos_result(errno);
  size = s;
  return 0;
}

}  // namespace veldar
