#include "compiled/linker.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compiled/output_file.hpp"
#include "compiled/runtime.hpp"

namespace veldar {

namespace {

// An open file for reading that closes itself.
struct Input {
  int fd = -1;
  explicit Input(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    if (fd >= 0 && (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Input() {
    if (fd >= 0) ::close(fd);
  }
  off_t size() const {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? st.st_size : 0;
  }
};

// Copies the whole input into the output in blocks of 4096 bytes.
enum class Copy { Ok, ReadFailed, WriteFailed };
Copy copy_all(const Input& in, OutputFile& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(in.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Copy::ReadFailed;
    if (n == 0) return Copy::Ok;
    if (!out.write_all(std::string_view(buf, static_cast<std::size_t>(n)))) return Copy::WriteFailed;
  }
}

}  // namespace

std::string link_program(const std::string& program, const std::string& runtime, const std::string& output,
                         const std::function<void(std::string_view)>& say) {
  {
    Input p(program);
    if (p.fd < 0) return "Datei kann nicht gelesen werden.";
  }
  Input rt(runtime);
  if (rt.fd < 0) return "VLDRRUN nicht gefunden.";
  const off_t runtime_size = rt.size();
  const uint32_t offset = static_cast<uint32_t>(runtime_size + 1);

  OutputFile out;
  if (!out.create(output, 0755)) return "Programm kann nicht erzeugt werden.";
  say(kLinkerTitle);
  say("-----------------------");
  say("Erzeugung des Programmes: " + output);
  say(std::to_string(runtime_size) + " Bytes RUNTIME werden kopiert.");

  switch (copy_all(rt, out)) {
    case Copy::ReadFailed: return "Fehler beim Lesen von VLDDRUN.EXE";
    case Copy::WriteFailed: return "Fehler beim Schreiben der EXE-Datei.";
    case Copy::Ok: break;
  }

  Input p(program);
  if (p.fd < 0) return "Veldar-Datei kann nicht gelesen werden.";
  // One byte past the end: the gap byte stays 0 once the program follows.
  off_t end = ::lseek(out.fd(), 0, SEEK_END);
  if (end < 0 || ::lseek(out.fd(), end + 1, SEEK_SET) < 0) return "EXE-Datei kann nicht erweitert werden.";
  say(std::to_string(p.size()) + " Bytes PROGRAMM werden dazugelinkt.");
  switch (copy_all(p, out)) {
    case Copy::ReadFailed: return "Fehler beim Lesen des Programmes.";
    case Copy::WriteFailed: return "Fehler beim Schreiben der EXE-Datei.";
    case Copy::Ok: break;
  }

  const char field[4] = {static_cast<char>(offset & 0xFF), static_cast<char>((offset >> 8) & 0xFF),
                         static_cast<char>((offset >> 16) & 0xFF), static_cast<char>((offset >> 24) & 0xFF)};
  if (::lseek(out.fd(), kOffsetField, SEEK_SET) < 0 || !out.write_all(std::string_view(field, 4)))
    return "Fehler beim Schreiben der EXE-Datei.";
  if (!out.commit()) return "Programm kann nicht erzeugt werden.";
  say("");
  say("EXE-Programm erfolgreich erzeugt!");
  return {};
}

}  // namespace veldar
