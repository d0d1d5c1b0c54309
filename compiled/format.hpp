// The compiled program file: a 32-byte header, then one record per line of
// the line table (a length byte and the line's bytes, XORed with the mask
// byte). The compiler writes it with ProgramWriter; the runtime reads it
// with read_program. Nothing else in the system knows the layout.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veldar {

inline constexpr std::size_t kHeaderSize = 32;
// Header bytes 1 to 17; the reader checks bytes 1 to 11 only.
inline constexpr std::string_view kHeaderTitle = "KTW-VELDAR3 DATEI";
inline constexpr std::string_view kHeaderId = "KTW-VELDAR3";
// Number of generator bytes a masked header carries (offsets 19 to 29).
inline constexpr std::size_t kMaskSeedSize = 11;
// Longest record the runtime accepts (the writer allows 255).
inline constexpr std::size_t kMaxRecord = 254;

// The header of a plain file (`seed` null) or of a masked one, whose
// offsets 19 to 29 take the eleven seed bytes.
std::array<uint8_t, kHeaderSize> make_header(const uint8_t* seed);

// The mask byte a header asks for: 0 when bytes 20 and 21 are both blanks,
// otherwise their bitwise OR.
uint8_t mask_byte(const uint8_t* header);

// True when header bytes 1 to 11 identify a compiled program.
bool is_compiled_header(const uint8_t* header);

// Builds a compiled program file in memory.
class ProgramWriter {
 public:
  explicit ProgramWriter(const std::array<uint8_t, kHeaderSize>& header);
  // Appends the record of one line (1 to 255 bytes; longer input is cut).
  void add_line(std::string_view compiled);
  const std::string& bytes() const { return bytes_; }
  uint8_t mask() const { return mask_; }

 private:
  std::string bytes_;
  uint8_t mask_;
};

// A compiled program read back: the unmasked lines (lines[0] unused), or
// the number of the load error: 905 no compiled program (header missing or
// wrong), 906 a record cut short, 901 more than 32767 records, 902 a record
// longer than 254 bytes.
struct LoadedProgram {
  int error = 0;
  int error_line = 0;  // the record (line) the error belongs to; 0 for the header
  std::vector<std::string> lines;
};

// Reads a compiled program that starts at the first byte of `data` and ends
// at its end. `complete` is false when reading the file failed before its
// end: a record that then lies in the missing part is error 906.
LoadedProgram read_program(std::string_view data, bool complete = true);

}  // namespace veldar
