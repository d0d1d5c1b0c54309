/*
 * Builds a linked executable. The program and the runtime are opened first, and the runtime is
 * copied into the output. The write position then moves one byte past its end, and the program
 * file is copied after that gap. Last, the program's start offset is written low byte first into
 * the offset field of the copy before the output is committed. Each failing step returns its own
 * message.
 */
#include "compiled/linker.hpp"

#include <cerrno>

#include "compiled/runtime.hpp"
#include "base/os.hpp"

namespace veldar {

namespace {

// Opens a file for reading; an invalid handle for a folder.
FileHandle open_input(const std::string& path) { return FileHandle::open_read(path); }

// Copies the whole input into the output in blocks of 4096 bytes.
enum class Copy { Ok, ReadFailed, WriteFailed };
Copy copy_all(FileHandle& in, ReplacementFile& out) {
  char buf[4096];
  for (;;) {
    ssize_t n = in.read_some(buf, sizeof buf);
    if (n < 0) return Copy::ReadFailed;
    if (n == 0) return Copy::Ok;
    if (!out.write_all(std::string_view(buf, static_cast<std::size_t>(n)))) return Copy::WriteFailed;
  }
}

}  // namespace

std::string link_program(const std::string& program, const std::string& runtime, const std::string& output,
                         const std::function<void(std::string_view)>& say, UnreadableFile& unreadable) {
  // The program is opened here only as a check, so a missing program stops the link before any
  // output is created; it is opened again for the copy below.
  if (!open_input(program).valid()) {
    unreadable = {program, errno};
    return "Datei kann nicht gelesen werden.";
  }
  FileHandle rt = open_input(runtime);
  if (!rt.valid()) {
    unreadable = {runtime, errno};
    return "VLDRRUN nicht gefunden.";
  }
  const int64_t runtime_size = rt.size();
  // The program starts after the runtime and one gap byte: a runtime of 50000 bytes gives offset
  // 50001.
  const uint32_t offset = static_cast<uint32_t>(runtime_size + 1);

  ReplacementFile out;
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

  FileHandle p = open_input(program);
  if (!p.valid()) {
    unreadable = {program, errno};
    return "Veldar-Datei kann nicht gelesen werden.";
  }
  // One byte past the end: the gap byte stays 0 once the program follows.
  int64_t end = out.file().seek(0, SEEK_END);
  if (end < 0 || out.file().seek(end + 1) < 0) return "EXE-Datei kann nicht erweitert werden.";
  say(std::to_string(p.size()) + " Bytes PROGRAMM werden dazugelinkt.");
  switch (copy_all(p, out)) {
    case Copy::ReadFailed: return "Fehler beim Lesen des Programmes.";
    case Copy::WriteFailed: return "Fehler beim Schreiben der EXE-Datei.";
    case Copy::Ok: break;
  }

  // Low byte first, matching how appended_program_offset reassembles the value; offset 50001
  // (0xC351) is written as 51 C3 00 00.
  const char field[4] = {static_cast<char>(offset & 0xFF), static_cast<char>((offset >> 8) & 0xFF),
                         static_cast<char>((offset >> 16) & 0xFF), static_cast<char>((offset >> 24) & 0xFF)};
  if (!out.file().write_at(std::string_view(field, 4), kOffsetField))
    return "Fehler beim Schreiben der EXE-Datei.";
  if (!out.commit()) return "Programm kann nicht erzeugt werden.";
  say("");
  say("EXE-Programm erfolgreich erzeugt!");
  return {};
}

}  // namespace veldar
