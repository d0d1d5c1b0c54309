// The file subsystem's statements, functions and system variables.
#include "engine/engine.hpp"
#include "files/files.hpp"

namespace veldar {

namespace {

// %IORESULT reads and clears the pending I/O result together with the
// pending operation error; the number travels as a string.
void sv_ioresult(Engine& e) {
  Files& f = files(e);
  int v = f.op_error | f.io_result;
  f.op_error = 0;
  f.io_result = 0;
  e.cur.set_numbers(v);
  e.cur.kind = Kind::String;
}

std::unique_ptr<PartState> make_files(Engine& e) { return std::make_unique<Files>(e.con); }

}  // namespace

constexpr SysvarRow kSysvars[] = {
    {Sv::IORESULT, sv_ioresult},
};

void register_file_commands(Registry& r) {
  r.register_state(Part::Files, make_files);
  r.register_table(kSysvars);
}

}  // namespace veldar
