// System variables: read-only names that begin with their type sign.
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/convert.hpp"
#include "functions/library.hpp"

namespace veldar {

namespace {

void set_int(Engine& e, int32_t v) {
  e.cur.l = v;
  e.cur.i = static_cast<int16_t>(v);
  e.cur.f = v;
}

void sv_one(Engine& e) { set_int(e, 1); }
void sv_zero(Engine& e) { set_int(e, 0); }
void sv_empty(Engine& e) { e.cur.text.set(""); }
void sv_errnumber(Engine& e) { set_int(e, e.last_error); }
void sv_input_int(Engine& e) { set_int(e, e.cstate.input_int); }
void sv_input_long(Engine& e) {
  e.cur.l = e.cstate.input_long;
  e.cur.i = static_cast<int16_t>(e.cstate.input_long);
  e.cur.f = e.cstate.input_long;
}
void sv_input_float(Engine& e) {
  // Like a float variable: the long is the float cut toward zero.
  e.cur.f = e.cstate.input_float;
  e.cur.l = float_to_long(e.cur.f);
  e.cur.i = low16(e.cur.l);
}
void sv_input_str(Engine& e) { e.cur.text.set(e.cstate.input_str); }
void sv_getcount(Engine& e) { set_int(e, static_cast<int32_t>(e.cstate.list.size()) - 1); }
void sv_key(Engine& e) { set_int(e, e.cstate.last_key); }
void sv_scankey(Engine& e) { set_int(e, e.cstate.last_scan); }
void sv_parcount(Engine& e) {
  int n = static_cast<int>(e.arguments().size()) - 1;
  set_int(e, n < 0 ? 0 : n);
}

// %IORESULT and %ERROR are numbers that travel as strings.
void sv_ioresult(Engine& e) {
  int v = e.files.op_error | e.files.io_result;
  e.files.op_error = 0;
  e.files.io_result = 0;
  set_int(e, v);
  e.cur.kind = Kind::String;
}
void sv_error(Engine& e) {
  int v = e.error_flag;
  e.error_flag = 0;
  set_int(e, v);
  e.cur.kind = Kind::String;
}

void sv_drive(Engine& e) {
  std::string cwd;
  std::size_t size = 256;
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
  e.cur.text.set(std::string_view(cwd).substr(0, 2));
}

}  // namespace

void register_system_variables(Registry& r) {
  set_sysvar(r, Sv::DOS32, sv_one);
  for (Sv s : {Sv::DOS16, Sv::WIN16, Sv::OS2, Sv::LINUX, Sv::WIN32, Sv::BUTTON, Sv::GETCURSEL}) set_sysvar(r, s, sv_zero);
  set_sysvar(r, Sv::ERRNUMBER, sv_errnumber);
  set_sysvar(r, Sv::INPUT_INT, sv_input_int);
  set_sysvar(r, Sv::INPUT_LONG, sv_input_long);
  set_sysvar(r, Sv::INPUT_FLOAT, sv_input_float);
  set_sysvar(r, Sv::INPUT_STR, sv_input_str);
  set_sysvar(r, Sv::GETCOUNT, sv_getcount);
  set_sysvar(r, Sv::GETINPUT, sv_empty);
  set_sysvar(r, Sv::GETTEXT, sv_empty);
  set_sysvar(r, Sv::KEY, sv_key);
  set_sysvar(r, Sv::SCANKEY, sv_scankey);
  set_sysvar(r, Sv::PARCOUNT, sv_parcount);
  set_sysvar(r, Sv::IORESULT, sv_ioresult);
  set_sysvar(r, Sv::ERROR, sv_error);
  set_sysvar(r, Sv::DRIVE, sv_drive);
  // The table state answers 0 and the empty text while no table is open.
  for (Sv s : {Sv::DBRECCOUNT, Sv::DBHEADER, Sv::DBRECSIZE, Sv::DBRECNO, Sv::DBFCOUNT, Sv::DBFDECS, Sv::DBFLEN,
               Sv::DBFNUMBER, Sv::DBDELETED, Sv::DBEOF})
    set_sysvar(r, s, sv_zero);
  for (Sv s : {Sv::DBLUPDATE, Sv::DBFTYPE, Sv::DBFNAME}) set_sysvar(r, s, sv_empty);
}

}  // namespace veldar
