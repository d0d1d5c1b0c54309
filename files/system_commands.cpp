// File management (RENAME, ERASE, COPY, SETFATTR, @GETFATTR, @GETFDATE$,
// @FILESIZE), directories (CHDIR, MKDIR, RMDIR, @GETDIR$, @FINDFIRST$,
// @FINDNEXT$), disks (@DISKSIZE, @DISKFREE), the environment (@GETENV$)
// and other programs (SHELL, RUN).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/convert.hpp"
#include "engine/kit.hpp"
#include "files/files.hpp"
#include "base/spawn.hpp"

namespace veldar {

namespace {

// --- file management ---

void cmd_rename(Engine& e) {
  int n = read_slot(e, ',', kFileStatementSlot);
  std::string to = read_name(e, ' ');
  Files& f = files(e);
  if (n == 0 || f.io_result) return;
  FileSlot& s = f.slots[n];
  if (!assigned(f, s)) return;
  if (::rename(s.name.c_str(), to.c_str()) != 0) {
    f.fail(dos_result(errno));
    return;
  }
  s.name = std::move(to);  // both channels now stand for the new name
}

void cmd_erase(Engine& e) {
  int n = read_slot(e, ' ', kFileStatementSlot);
  Files& f = files(e);
  if (n == 0 || f.io_result) return;
  FileSlot& s = f.slots[n];
  if (assigned(f, s) && ::unlink(s.name.c_str()) != 0) f.fail(dos_result(errno));
}

void cmd_setfattr(Engine& e) {
  (void)read_slot(e, ',', kFileStatementSlot);
  e.scan(' ');
}

// COPY source > target. Any failure is an error with the file's name, and
// the copy stops there: a target is never emptied for a source that cannot
// be read, and a file copied onto itself stays as it is.
void cmd_copy(Engine& e) {
  Files& f = files(e);
  f.take_result();
  std::string source = read_name(e, '>');
  std::string target = read_name(e, ' ');
  FileHandle in = FileHandle::open(source, file_mode_flags(f.file_mode));
  if (!in.valid() || in.is_directory()) {
    e.raise_error(300, source);
    return;
  }
  FileHandle out = FileHandle::open(target, O_WRONLY | O_CREAT);
  struct stat a, b;
  if (!out.valid() || ::fstat(in.fd(), &a) != 0 || ::fstat(out.fd(), &b) != 0 || S_ISDIR(b.st_mode)) {
    e.raise_error(301, target);
    return;
  }
  if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return;
  if (!out.truncate(0)) {
    e.raise_error(301, target);
    return;
  }
  static constexpr std::size_t kBlock = 16384;
  auto buf = std::make_unique<char[]>(kBlock);
  for (;;) {
    ssize_t got = in.read_some(buf.get(), kBlock);
    if (got < 0) {
      e.raise_error(302, source);
      return;
    }
    if (got == 0) break;
    if (!out.write_all(std::string_view(buf.get(), static_cast<std::size_t>(got)))) {
      e.raise_error(303, target);
      return;
    }
  }
  if (!out.close()) e.raise_error(303, target);
}

// @GETFATTR(#n): the attributes of the file the slot names; it need not be open.
void fn_getfattr(Engine& e) {
  int n = read_slot(e, ')', kFileFunctionSlot);
  Files& f = files(e);
  int attr = n == 0 ? -1 : file_attributes(f.slots[n].name);
  if (attr < 0) {
    attr = 0;
    f.op_error = search_result::kPathNotFound;
  }
  set_result(e, Kind::Integer, attr);
}

// @GETFDATE$(#n): the modification date of the file open on the text
// channel, packed as a directory entry packs it (years 1980 to 2107).
void fn_getfdate(Engine& e) {
  int n = read_slot(e, ')', kFileFunctionSlot);
  Files& f = files(e);
  int year = 1980, month = 0, day = 0;
  struct stat st;
  const TextChannel* ch = n == 0 ? nullptr : &f.slots[n].text;
  if (ch && ch->is_open() && ::fstat(ch->handle().fd(), &st) == 0) {
    struct tm t;
    time_t when = st.st_mtime;
    if (::localtime_r(&when, &t)) {
      year = std::clamp(t.tm_year + 1900, 1980, 2107);
      month = t.tm_mon + 1;
      day = t.tm_mday;
    }
  } else {
    f.op_error = search_result::kPathNotFound;
  }
  Str out;
  integer_text(year * 10000 + month * 100 + day, 8, out);
  set_text_result(e, out);
}

// @FILESIZE(name): opened with the file mode; a file that cannot be opened
// is warning 209 and leaves the result 103 of the size query pending.
void fn_filesize(Engine& e) {
  std::string name = read_name(e, ')');
  Files& f = files(e);
  ByteChannel scratch;
  if (f.io_result == 0) f.fail(scratch.open(name, f.file_mode));
  if (f.take_result() != 0) e.raise_warning(209, name);
  int64_t size = 0;
  f.fail(scratch.size(size));
  if (scratch.is_open()) f.fail(scratch.close());
  set_result(e, Kind::Long, size);
}

// --- directories ---

// A path longer than 3 characters loses one trailing "\".
std::string directory_arg(Engine& e) {
  std::string p = read_name(e, ' ');
  if (p.size() > 3 && p.back() == '\\') p.pop_back();
  return p;
}

void dir_operation(Engine& e, int (*op)(const char*)) {
  std::string path = directory_arg(e);
  Files& f = files(e);
  if (f.io_result) return;
  if (op(path.c_str()) != 0) f.fail(dos_result(errno));
}

int make_dir(const char* p) { return ::mkdir(p, 0777); }
void cmd_chdir(Engine& e) { dir_operation(e, ::chdir); }
void cmd_mkdir(Engine& e) { dir_operation(e, make_dir); }
void cmd_rmdir(Engine& e) { dir_operation(e, ::rmdir); }

void fn_getdir(Engine& e) {
  e.scan(')', Expect::String);
  char buf[4096];
  set_text_result(e, ::getcwd(buf, sizeof buf) ? std::string_view(buf) : std::string_view());
}

void fn_findfirst(Engine& e) {
  std::string pattern = read_name(e, ')');
  Files& f = files(e);
  std::string item;
  if (int r = f.search.first(pattern, item)) f.op_error = r;
  set_text_result(e, item);
}

void fn_findnext(Engine& e) {
  Files& f = files(e);
  std::string item;
  if (int r = f.search.next(item)) f.op_error = r;
  set_text_result(e, item);
}

// --- disks and the environment ---

// The file system of a drive letter: "@" the current directory's, "A" and
// "B" the floppy mount points, "C" the root; -1 for any other letter and
// for a file system that cannot be asked. Sizes beyond the long range
// read as its largest value.
void disk_bytes(Engine& e, bool free_only) {
  e.scan(')', Expect::String);
  std::string_view d = e.cur.t();
  const char* path = nullptr;
  switch (d.empty() ? 0 : name_upper(static_cast<unsigned char>(d[0]))) {
    case '@': path = "."; break;
    case 'A': path = "/fd0"; break;
    case 'B': path = "/fd1"; break;
    case 'C': path = "/"; break;
    default: break;
  }
  int64_t bytes = -1;
  struct statvfs sv;
  if (path && ::statvfs(path, &sv) == 0) {
    unsigned long long blocks = free_only ? sv.f_bavail : sv.f_blocks;
    unsigned long long total = blocks * static_cast<unsigned long long>(sv.f_frsize);
    bytes = total > INT32_MAX ? INT32_MAX : static_cast<int64_t>(total);
  }
  set_result(e, Kind::Long, bytes);
}

void fn_disksize(Engine& e) { disk_bytes(e, false); }
void fn_diskfree(Engine& e) { disk_bytes(e, true); }

void fn_getenv(Engine& e) {
  std::string name = read_name(e, ')');
  const char* v = std::getenv(name.c_str());
  set_text_result(e, v ? cut255(v) : std::string_view());
}

// --- other programs ---

// Starts the command's program and waits for it. The console hands the
// terminal over for that time; whatever the program shows stays visible.
void start_program(Engine& e) {
  e.scan(' ', Expect::String);
  std::vector<std::string> words = command_words(e.cur.t());
  if (words.empty()) return;
  e.con.suspend();
  StartResult r = start_and_wait(words);
  e.con.resume();
  if (r == StartResult::NoProcess) files(e).op_error = 8;
}

void cmd_shell(Engine& e) { start_program(e); }

void cmd_run(Engine& e) {
  start_program(e);
  e.end_run();
}

}  // namespace

constexpr CommandRow kCommands[] = {
    {Cmd::RENAME, cmd_rename}, {Cmd::ERASE, cmd_erase}, {Cmd::SETFATTR, cmd_setfattr},
    {Cmd::COPY, cmd_copy},     {Cmd::CHDIR, cmd_chdir}, {Cmd::MKDIR, cmd_mkdir},
    {Cmd::RMDIR, cmd_rmdir},   {Cmd::SHELL, cmd_shell}, {Cmd::RUN, cmd_run},
};

constexpr FunctionRow kFunctions[] = {
    {Fn::GETFATTR, fn_getfattr},   {Fn::GETFDATE, fn_getfdate},   {Fn::FILESIZE, fn_filesize},
    {Fn::GETDIR, fn_getdir},       {Fn::FINDFIRST, fn_findfirst}, {Fn::FINDNEXT, fn_findnext},
    {Fn::DISKSIZE, fn_disksize},   {Fn::DISKFREE, fn_diskfree},   {Fn::GETENV, fn_getenv},
};

void register_system_commands(Registry& r) {
  r.register_table(kCommands);
  r.register_table(kFunctions);
}

}  // namespace veldar
