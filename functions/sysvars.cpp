// System variables: read-only names that begin with their type sign.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/convert.hpp"
#include "functions/library.hpp"

namespace veldar {

namespace {

void sv_one(Engine& e) { e.cur.set_numbers(1); }
void sv_zero(Engine& e) { e.cur.set_numbers(0); }
void sv_errnumber(Engine& e) { e.cur.set_numbers(e.last_error); }
void sv_parcount(Engine& e) {
  // Entry 0 of the arguments is not counted; an empty list still gives 0, not -1.
  int n = static_cast<int>(e.arguments().size()) - 1;
  e.cur.set_numbers(n < 0 ? 0 : n);
}

// %ERROR is a number that travels as a string.
void sv_error(Engine& e) {
  // Reading clears the flag, so a second read right after gives 0.
  int v = e.error_flag;
  e.error_flag = 0;
  e.cur.set_numbers(v);
  e.cur.kind = Kind::String;
}

void sv_drive(Engine& e) {
  std::string cwd;
  std::size_t size = 256;
  // Starts with 256 bytes and doubles while getcwd reports ERANGE; any other failure leaves the
  // text empty.
  for (;;) {
    cwd.resize(size);
    if (::getcwd(cwd.data(), size)) {
      cwd.resize(cwd.find('\0'));
      break;
    }
    if (errno != ERANGE) {
      cwd.clear();
      break;
    }
    size *= 2;
  }
  // Only the first two characters: a directory of /home/user gives "/h".
  e.cur.text.set(std::string_view(cwd).substr(0, 2));
}

}  // namespace

// Of the platform names only DOS32 reads 1; the others read 0.
constexpr SysvarRow kSysvars[] = {
    {Sv::DOS16, sv_zero},
    {Sv::WIN16, sv_zero},
    {Sv::OS2, sv_zero},
    {Sv::LINUX, sv_zero},
    {Sv::WIN32, sv_zero},
    {Sv::DOS32, sv_one},
    {Sv::ERRNUMBER, sv_errnumber},
    {Sv::PARCOUNT, sv_parcount},
    {Sv::ERROR, sv_error},
    {Sv::DRIVE, sv_drive},
};

void register_system_variables(Registry& r) {
  r.register_table(kSysvars);
}

}  // namespace veldar
