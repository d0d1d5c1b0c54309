// @READINI$ and WRITEINI: one value of an INI file, read or set.
//
// Both read away an earlier pending result, report nothing to the program
// and leave a failure of the operating system pending. WRITEINI replaces
// the file through a temporary file in its own folder: a run that stops at
// any moment leaves the old file or the new one, whole.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "engine/kit.hpp"
#include "files/files.hpp"
#include "formats/ini.hpp"

namespace veldar {

namespace {

// An INI file larger than this is refused rather than read into memory.
constexpr std::size_t kMaxIniSize = 64u << 20;

// @READINI$(file, section, key)
void fn_readini(Engine& e) {
  e.scan(',');
  std::string file(e.cur.t());
  e.scan(',');
  Str section(e.cur.t());
  e.scan(')');
  Str key(e.cur.t());

  Files& f = files(e);
  TextChannel in;
  if (f.io_result == 0) f.fail(in.open_read(file, e.interrupt_flag()));
  Str value;
  if (f.take_result() == 0) {
    IniLookup look(section, key);
    Str line;
    int r;
    while ((r = in.read_line(line)) == 0 && look.feed(line)) {
    }
    if (r != dos::kReadPastEnd) f.fail(r);
    value.assign(look.value());
  }
  set_text_result(e, value);
}

// The file a name stands for: a symbolic link is followed, so that the
// file it points to is replaced and the link stays.
std::string replacement_target(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(name.c_str(), nullptr)) {
      std::string r(real);
      std::free(real);
      return r;
    }
  }
  return name;
}

// WRITEINI file, section, key = value
void cmd_writeini(Engine& e) {
  e.scan(',');
  std::string file(e.cur.t());
  e.scan(',');
  Str section(e.cur.t());
  e.scan('=');
  Str key(e.cur.t());
  e.scan(' ');
  Str value(e.cur.t());

  Files& f = files(e);
  f.take_result();
  std::string target = replacement_target(file);
  std::string old_text;
  if (!read_file(target, old_text, kMaxIniSize)) {
    // Only a file that does not exist is made new; one that cannot be read
    // is left as it is.
    if (errno != ENOENT) {
      f.fail(dos_result(errno));
      return;
    }
    old_text.clear();
  }
  std::string text = ini_set(old_text, section, key, value);
  ReplacementFile out;
  if (!out.create(target) || !out.write_all(text) || !out.commit()) f.fail(dos_result(errno));
}

}  // namespace

constexpr CommandRow kCommands[] = {
    {Cmd::WRITEINI, cmd_writeini},
};

constexpr FunctionRow kFunctions[] = {
    {Fn::READINI, fn_readini},
};

void register_ini_commands(Registry& r) {
  r.register_table(kCommands);
  r.register_table(kFunctions);
}

}  // namespace veldar
