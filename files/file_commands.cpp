// The file slots: ASSIGN, the text channels (RESET, REWRITE, APPEND, CLOSE,
// PRINT #, INPUT #, @EOF), the byte channels (OPENRW, CLOSERW, PUTBYTE,
// SEEK, @GETBYTE, @FILEPOS, @GETFILESIZE, FILEMODE), and %IORESULT.
//
// A failure of the operating system is never shown: it stays pending as an
// I/O result, and while one is pending every file operation is skipped.
#include "engine/print.hpp"
#include "engine/kit.hpp"
#include "files/files.hpp"

namespace veldar {

void register_system_commands(Registry& r);
void register_ini_commands(Registry& r);

void Files::close_all() {
  for (auto& s : slots) {
    if (s.text.is_open()) (void)s.text.close();
    if (s.bytes.is_open()) (void)s.bytes.close();
  }
  search.end();
}

namespace {

// PRINT's text into a text channel. Checked at every piece, as on the
// console: a function in the list may read a pending result away.
class ChannelSink final : public PrintSink {
 public:
  ChannelSink(Files& f, TextChannel& ch) : f_(f), ch_(ch) {}
  void text(std::string_view s) override {
    if (f_.io_result == 0) f_.fail(ch_.write(s));
  }
  void newline() override {
    if (f_.io_result == 0) f_.fail(ch_.newline());
  }

 private:
  Files& f_;
  TextChannel& ch_;
};

// The list of a PRINT whose file number was refused is still evaluated.
class NoSink final : public PrintSink {
 public:
  void text(std::string_view) override {}
  void newline() override {}
};

void cmd_assign(Engine& e) {
  int n = read_slot(e, ',', kFileStatementSlot);
  std::string name = read_name(e, ' ');
  if (n == 0) return;
  Files& f = files(e);
  FileSlot& s = f.slots[n];
  // Lines still buffered for the old name are written out, not lost.
  if (s.text.is_open()) f.fail(s.text.close());
  if (s.bytes.is_open()) f.fail(s.bytes.close());
  s.name = cut255(name);
  s.assigned = true;
}

enum class TextOpen { Read, Write, Append };

void open_text(Engine& e, TextOpen how) {
  int n = read_slot(e, ' ', kFileStatementSlot);
  Files& f = files(e);
  if (n == 0 || f.io_result) return;
  FileSlot& s = f.slots[n];
  if (!assigned(f, s)) return;
  f.fail(how == TextOpen::Read ? s.text.open_read(s.name, e.interrupt_flag())
                              : s.text.open_write(s.name, how == TextOpen::Append));
}

void cmd_reset(Engine& e) { open_text(e, TextOpen::Read); }
void cmd_rewrite(Engine& e) { open_text(e, TextOpen::Write); }
void cmd_append(Engine& e) { open_text(e, TextOpen::Append); }

void cmd_close(Engine& e) {
  int n = read_slot(e, ' ', kFileStatementSlot);
  Files& f = files(e);
  if (n == 0 || f.io_result) return;
  f.fail(f.slots[n].text.close());
}

// @EOF(#n): 1 at the end of the file, and while a result is pending.
void fn_eof(Engine& e) {
  int n = read_slot(e, ')', kFileFunctionSlot);
  Files& f = files(e);
  bool end = true;
  if (n != 0 && f.io_result == 0) {
    int r;
    end = f.slots[n].text.at_end(r);
    f.fail(r);
  }
  set_result(e, Kind::Integer, end ? 1 : 0);
}

// OPENRW: an earlier failure is read away first, so that it cannot be
// taken for a failure of this open. A file that does not exist is created
// empty; any other failure (refused, a folder) leaves the file untouched.
void cmd_openrw(Engine& e) {
  int n = read_slot(e, ' ', kFileStatementSlot);
  if (n == 0) return;
  Files& f = files(e);
  f.take_result();
  FileSlot& s = f.slots[n];
  if (!assigned(f, s)) return;
  int r = s.bytes.open(s.name, f.file_mode);
  if (r == dos::kFileNotFound) r = s.bytes.create(s.name);
  f.fail(r);
}

void cmd_closerw(Engine& e) {
  int n = read_slot(e, ' ', kFileStatementSlot);
  Files& f = files(e);
  if (n == 0 || f.io_result) return;
  f.fail(f.slots[n].bytes.close());
}

void cmd_putbyte(Engine& e) {
  int n = read_slot(e, ',', kFileStatementSlot);
  e.scan(' ');
  Files& f = files(e);
  if (n == 0 || f.io_result) return;
  f.fail(f.slots[n].bytes.put(static_cast<uint8_t>(e.cur.i & 0xFF)));
}

void cmd_seek(Engine& e) {
  int n = read_slot(e, ',', kFileStatementSlot);
  e.scan(' ');
  Files& f = files(e);
  if (n == 0 || f.io_result) return;
  f.fail(f.slots[n].bytes.seek(e.cur.l));
}

void cmd_filemode(Engine& e) {
  e.scan(' ');
  files(e).file_mode = e.cur.i & 0xFF;
}

// @GETBYTE(#n): the next byte; 0 at the end of the file (result 100).
void fn_getbyte(Engine& e) {
  int n = read_slot(e, ')', kFileFunctionSlot);
  Files& f = files(e);
  uint8_t b = 0;
  if (n != 0 && f.io_result == 0) f.fail(f.slots[n].bytes.get(b));
  set_result(e, Kind::Integer, b);
}

void fn_filepos(Engine& e) {
  int n = read_slot(e, ')', kFileFunctionSlot);
  Files& f = files(e);
  int64_t pos = 0;
  if (n != 0 && f.io_result == 0) {
    const ByteChannel& ch = f.slots[n].bytes;
    if (ch.is_open())
      pos = ch.position();
    else
      f.fail(dos::kNotOpen);
  }
  set_result(e, Kind::Integer, pos);
}

// @GETFILESIZE(#n): value kind integer, so PRINT shows the low 16 bits
// while a long variable receives the whole size.
void fn_getfilesize(Engine& e) {
  int n = read_slot(e, ')', kFileFunctionSlot);
  Files& f = files(e);
  int64_t size = 0;
  if (n != 0 && f.io_result == 0) f.fail(f.slots[n].bytes.size(size));
  set_result(e, Kind::Integer, size);
}

// %IORESULT reads and clears the pending I/O result together with the
// pending operation error; the number travels as a string.
void sv_ioresult(Engine& e) {
  Files& f = files(e);
  int v = f.op_error | f.take_result();
  f.op_error = 0;
  e.cur.set_numbers(v);
  e.cur.kind = Kind::String;
}

std::unique_ptr<PartState> make_files(Engine& e) { return std::make_unique<Files>(e); }

}  // namespace

void Files::print(Engine& e, int n) {
  if (n == 0) {
    NoSink none;
    print_list(e, none);
    return;
  }
  ChannelSink sink(*this, slots[n].text);
  print_list(e, sink);
}

void Files::input_line(Engine&, int n, Str& line) {
  line.clear();
  if (io_result) return;
  fail(slots[n].text.read_line(line));
  if (io_result) line.clear();
}

constexpr CommandRow kCommands[] = {
    {Cmd::ASSIGN, cmd_assign},   {Cmd::RESET, cmd_reset},       {Cmd::REWRITE, cmd_rewrite},
    {Cmd::APPEND, cmd_append},   {Cmd::CLOSE, cmd_close},       {Cmd::OPENRW, cmd_openrw},
    {Cmd::CLOSERW, cmd_closerw}, {Cmd::PUTBYTE, cmd_putbyte},   {Cmd::SEEK, cmd_seek},
    {Cmd::FILEMODE, cmd_filemode},
};

constexpr FunctionRow kFunctions[] = {
    {Fn::EOF_, fn_eof},
    {Fn::GETBYTE, fn_getbyte},
    {Fn::FILEPOS, fn_filepos},
    {Fn::GETFILESIZE, fn_getfilesize},
};

constexpr SysvarRow kSysvars[] = {
    {Sv::IORESULT, sv_ioresult},
};

void register_file_commands(Registry& r) {
  r.register_state(Part::Files, make_files);
  r.register_table(kCommands);
  r.register_table(kFunctions);
  r.register_table(kSysvars);
  register_system_commands(r);
  register_ini_commands(r);
}

}  // namespace veldar
