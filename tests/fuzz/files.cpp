// Text files and INI files from random bytes.
//
// Input: one byte choosing the read buffer's size (bits 0 to 5) and whether
// the statements run too (bit 6), then section, key and
// value separated by zero bytes, then the file's bytes. Checked:
// - a text channel (with that small buffer, so its edges are reached)
//   reads the same lines as a plain split of the whole file: at most 255
//   characters each, never a CR or LF inside;
// - looking a value up through the channel and in the whole text agree;
// - after setting a value (names without line ends and the like) the
//   lookup finds it, and setting it again changes nothing;
// - @READINI$, WRITEINI and INPUT # run over the file in an engine without
//   a crash.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "terminal/backends.hpp"
#include "engine/engine.hpp"
#include "programs/language.hpp"
#include "formats/channels.hpp"
#include "formats/ini.hpp"

using namespace veldar;

namespace {

// The lines of a text as the language reads them, by the plainest means.
std::vector<std::string> plain_lines(std::string_view t) {
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < t.size()) {
    std::string line;
    while (i < t.size() && t[i] != '\n' && t[i] != '\r') {
      if (line.size() < kMaxText) line.push_back(t[i]);
      ++i;
    }
    if (i < t.size() && t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
    if (i < t.size()) ++i;
    lines.push_back(line);
  }
  return lines;
}

std::string take_field(std::string_view& in) {
  std::size_t z = in.find('\0');
  std::string f(in.substr(0, z));
  in = z == std::string_view::npos ? std::string_view() : in.substr(z + 1);
  return f;
}

bool has_line_end(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// A string literal of the language holding `s` (no quote, no backslash).
std::string literal(std::string_view s) {
  std::string r = "\"";
  for (char c : s) r.push_back(c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\0' ? '_' : c);
  return r + "\"";
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

}  // namespace

// The folder the statements work in. They write through temporary files
// with fsync: a folder in memory keeps that fast.
namespace {
std::string g_dir;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char shm[] = "/dev/shm/veldar-fuzz-files-XXXXXX";
  char tmp[] = "/tmp/veldar-fuzz-files-XXXXXX";
  char* dir = ::mkdtemp(shm);
  if (!dir) dir = ::mkdtemp(tmp);
  if (!dir) std::abort();
  g_dir = dir;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1 || size > 100000) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t buffer = 1 + data[0] % 64;
  std::string section = take_field(in), key = take_field(in), value = take_field(in);
  if (section.size() > kMaxText || key.size() > kMaxText || value.size() > kMaxText) return 0;
  std::string text(in);

  // The channel against the plain split.
  int fd = memfd_create("text", 0);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
  lseek(fd, 0, SEEK_SET);
  TextChannel ch(buffer);
  ch.attach_read(FileHandle(fd));
  std::vector<std::string> got;
  Str line;
  IniLookup look(section, key);
  bool looking = true;
  for (;;) {
    int r;
    bool end = ch.at_end(r);
    int k = ch.read_line(line);
    check(end == (k == dos::kReadPastEnd), "@EOF agrees with the next read");
    if (k != 0) break;
    check(!has_line_end(line.view()), "no line end inside a line");
    got.push_back(line.str());
    if (looking) looking = look.feed(line);
  }
  check(got == plain_lines(text), "the channel reads the lines of the text");
  Str v;
  bool found = ini_lookup(text, section, key, v);
  check(found == look.found() && v.view() == look.value(), "lookup through the channel and in the text agree");

  // Setting a value, then finding it.
  std::string once = ini_set(text, section, key, value);
  bool plain_names = !has_line_end(section) && section.size() + 2 <= kMaxText && !has_line_end(key) &&
                     key.find('=') == std::string::npos && trim(key) == key && key.size() < kMaxText - 1 &&
                     (key.empty() || key[0] != '[') && !has_line_end(value);
  if (plain_names) {
    std::string k = key + "=" + value;
    std::string want(trim(cut255(k).substr(key.size() + 1)));
    check(ini_lookup(once, section, key, v) && v.view() == want, "the value set is found");
    check(ini_set(once, section, key, value) == once, "setting twice changes nothing");
  }

  // The same file through the statements, for inputs that ask for it.
  if ((data[0] & 0x40) == 0) return 0;
  std::string path = g_dir + "/f.ini";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  std::string file = literal(path);
  std::string prog = "SETERRORLEVEL -1\nDECLARE A$, N%\nLET A$ = @READINI$(" + file + ", " + literal(section) + ", " +
                     literal(key) + ")\nWRITEINI " + file + ", " + literal(section) + ", " + literal(key) + " = " +
                     literal(value) + "\nASSIGN #1, " + file + "\nRESET #1\nWHILENOT @EOF(#1)\nINPUT #1, A$\n"
                     "INPUT #1, N%\nWEND\nCLOSE #1\n";
  MemoryBackend out;
  KeyQueue keys;
  Console con(out, keys);
  Engine e(con, language());
  if (e.load_text(prog) == 0) {
    try {
      e.run();
    } catch (const ExitRequest&) {
    }
  }
  return 0;
}
