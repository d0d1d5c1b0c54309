/*
 * Lays out and reads the compiled program file: make_header fills the 32 header bytes, mask_byte
 * derives the XOR mask from two of them, ProgramWriter appends length-prefixed masked records, and
 * read_program checks the header and unmasks the records back into a line table.
 */
#include "compiled/format.hpp"

#include <cstring>

namespace veldar {

namespace {
constexpr int kMaxRecords = 32767;
}

std::array<uint8_t, kHeaderSize> make_header(const uint8_t* seed) {
  std::array<uint8_t, kHeaderSize> h;
  // Every byte not set below stays a blank; without a seed bytes 20 and 21 remain blanks, so
  // mask_byte gives 0 and the records are stored unmasked.
  h.fill(0x20);
  std::memcpy(h.data() + 1, kHeaderTitle.data(), kHeaderTitle.size());
  h[18] = 0x1A;
  if (seed) std::memcpy(h.data() + 19, seed, kMaskSeedSize);
  h[30] = 0x20;
  h[31] = 0x00;
  return h;
}

uint8_t mask_byte(const uint8_t* header) {
  if (header[20] == 0x20 && header[21] == 0x20) return 0;
  return static_cast<uint8_t>(header[20] | header[21]);
}

bool is_compiled_header(const uint8_t* header) {
  return std::memcmp(header + 1, kHeaderId.data(), kHeaderId.size()) == 0;
}

ProgramWriter::ProgramWriter(const std::array<uint8_t, kHeaderSize>& header)
    : bytes_(reinterpret_cast<const char*>(header.data()), header.size()), mask_(mask_byte(header.data())) {}

void ProgramWriter::add_line(std::string_view compiled) {
  if (compiled.size() > 255) compiled = compiled.substr(0, 255);
  bytes_.push_back(static_cast<char>(compiled.size()));
  for (char c : compiled) bytes_.push_back(static_cast<char>(static_cast<uint8_t>(c) ^ mask_));
}

LoadedProgram read_program(std::string_view data, bool complete) {
  LoadedProgram p;
  const auto* b = reinterpret_cast<const uint8_t*>(data.data());
  if (data.size() < kHeaderSize || !is_compiled_header(b)) {
    p.error = 905;
    return p;
  }
  const uint8_t mask = mask_byte(b);
  p.lines.emplace_back();
  std::size_t pos = kHeaderSize;
  int line = 0;
  while (pos < data.size()) {
    // The count rises only when another record starts, so exactly 32767 records load and a 32768th
    // is error 901.
    if (++line > kMaxRecords) {
      p.error = 901;
      break;
    }
    std::size_t n = b[pos++];
    if (n > data.size() - pos) {
      p.error = 906;
      break;
    }
    if (n > kMaxRecord) {
      p.error = 902;
      break;
    }
    std::string l(data.substr(pos, n));
    for (char& c : l) c = static_cast<char>(static_cast<uint8_t>(c) ^ mask);
    p.lines.push_back(std::move(l));
    pos += n;
  }
  // A read that failed part-way leaves the program without its end.
  if (!p.error && !complete) {
    p.error = 906;
    ++line;
  }
  if (p.error) p.error_line = line;
  if (p.error) p.lines.clear();
  return p;
}

}  // namespace veldar
