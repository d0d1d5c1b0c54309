// The database subsystem's functions, statements and system variables: they
// take their arguments, call the table layer on the current slot, and turn
// the database error it leaves into a warning, an error or nothing.
#include <cstring>

#include "database/table_slots.hpp"
#include "engine/kit.hpp"
#include "engine/messages.hpp"

namespace veldar {

namespace {

using db::Table;

std::string_view error_text(const db::DbError& err) {
  return err.message.empty() ? message_text(err.number) : err.message;
}

// Passes the operation's error on as a warning; a table found damaged
// while in use (cut short by another program) is an error: the run must not
// go on with records that are not there.
void warn(Engine& e, TableSlots& s) {
  if (!s.error) return;
  if (s.error.number == db::err::kNotDbase)
    e.raise_error_as(s.error.number, error_text(s.error), s.error.text);
  else
    e.raise_warning_as(s.error.number, error_text(s.error), s.error.text);
}

// Ctrl+C or SIGTERM during a long operation, which then stopped and left
// the old files: the run ends as it would between two lines.
void stop_if_interrupted(Engine& e) {
  if (e.interrupt_flag() && *e.interrupt_flag()) throw Interrupted{};
}

// Every function starts with the error cleared.
TableSlots& start(Engine& e) {
  TableSlots& s = table_slots(e);
  s.error.clear();
  return s;
}

// The current table; before any slot was made current that is error 610.
Table* current(Engine& e, TableSlots& s) {
  Table* t = s.current_table();
  if (!t) e.raise_error(610);
  return t;
}

// A slot for @DBUSE and @DBCLOSE: one that was never opened is error 610.
int read_used_slot(Engine& e, TableSlots& s) {
  int slot = read_slot(e, ')', kTableSlot);
  if (slot && s.table(slot).dbf().name().empty()) {
    e.raise_error(610);
    return 0;
  }
  return slot;
}

void fn_dbopen(Engine& e) {
  TableSlots& s = start(e);
  int slot = read_slot(e, ',', kTableSlot);
  Str name = read_text(e, ')', Expect::String);
  if (!slot) {
    set_long(e, 0);
    return;
  }
  s.current = slot;
  Table& t = s.table(slot);
  if (!t.open(name, s.error)) {
    e.raise_error_as(s.error.number, error_text(s.error), s.error.text);
    set_long(e, t.dbf().count());
    return;
  }
  t.start(s.error);
  warn(e, s);
  set_long(e, t.dbf().count());
}

void fn_dbuse(Engine& e) {
  TableSlots& s = start(e);
  int slot = read_used_slot(e, s);
  if (!slot) {
    set_long(e, 0);
    return;
  }
  s.current = slot;
  set_long(e, s.table(slot).dbf().count());
}

void fn_dbclose(Engine& e) {
  TableSlots& s = start(e);
  int slot = read_used_slot(e, s);
  if (!slot) {
    set_long(e, 0);
    return;
  }
  s.current = slot;
  Table& t = s.table(slot);
  t.close(s.error);
  warn(e, s);
  set_long(e, t.dbf().count());
}

bool word_is(std::string_view w, std::string_view upper) {
  if (w.size() != upper.size()) return false;
  for (std::size_t i = 0; i < w.size(); ++i)
    if (plain_upper(static_cast<unsigned char>(w[i])) != static_cast<unsigned char>(upper[i])) return false;
  return true;
}

// The target of @DBGO: a movement word or a record number.
int64_t go_target(const Value& v) {
  if (v.kind == Kind::String) {
    std::string_view w = v.t();
    if (word_is(w, "NEXT") || w == ">") return db::move_code(ndx::Move::Next);
    if (word_is(w, "PREV") || w == "<") return db::move_code(ndx::Move::Previous);
    if (word_is(w, "TOP") || w == "|<") return db::move_code(ndx::Move::First);
    if (word_is(w, "BOTTOM") || w == ">|") return db::move_code(ndx::Move::Last);
  }
  return v.l;
}

void fn_dbgo(Engine& e) {
  TableSlots& s = start(e);
  e.scan(')', Expect::Any);
  int64_t n = go_target(e.cur);
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  t->go(n, s.error);
  warn(e, s);
  set_long(e, t->dbf().recno());
}

void fn_dbget(Engine& e) {
  TableSlots& s = start(e);
  Str keep;
  std::string_view name = read_text_view(e, ')', keep, Expect::String);
  Table* t = current(e, s);
  if (!t) return set_text_result(e, "");
  std::string_view v = t->get(name, s.error);
  if (!s.error) return set_text_result(e, v);
  Str value(v);  // the warning's box must not see a text that moves
  warn(e, s);
  set_text_result(e, value);
}

void fn_dbgetfield(Engine& e) {
  TableSlots& s = start(e);
  int32_t n = read_num(e, ')', Expect::Number).l;
  Table* t = current(e, s);
  if (!t) return set_text_result(e, "");
  std::string_view v = t->get(n, s.error);
  if (!s.error) return set_text_result(e, v);
  Str value(v);  // the warning's box must not see a text that moves
  warn(e, s);
  set_text_result(e, value);
}

void fn_dbput(Engine& e) {
  TableSlots& s = start(e);
  Str keep_name, keep_value;
  std::string_view name = read_text_view(e, ',', keep_name, Expect::String);
  std::string_view value = read_text_view(e, ')', keep_value, Expect::String);
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  t->put(name, value, s.error);
  warn(e, s);
  set_long(e, 1);
}

void fn_dbputfield(Engine& e) {
  TableSlots& s = start(e);
  int32_t n = read_num(e, ',', Expect::Number).l;
  Str value = read_text(e, ')', Expect::String);
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  t->put(n, value.view(), s.error);
  warn(e, s);
  set_long(e, 1);
}

void fn_dbputrec(Engine& e) {
  TableSlots& s = start(e);
  int32_t n = read_num(e, ')', Expect::Number).l;
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  t->write(n == 0 ? t->dbf().recno() : n, s.error);
  warn(e, s);
  set_long(e, t->dbf().recno());
}

void fn_dbappendblank(Engine& e) {
  TableSlots& s = start(e);
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  // A failed append is reported: the program must not go on as if the
  // record were there (no record is current then).
  t->append_blank(s.error);
  warn(e, s);
  set_long(e, t->dbf().recno());
}

void set_deleted(Engine& e, bool deleted) {
  TableSlots& s = start(e);
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  t->set_deleted(deleted, s.error);
  warn(e, s);
  set_long(e, t->dbf().recno());
}
void fn_dbdelete(Engine& e) { set_deleted(e, true); }
void fn_dbundelete(Engine& e) { set_deleted(e, false); }

void fn_dbpack(Engine& e) {
  TableSlots& s = start(e);
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  t->set_interrupt(e.interrupt_flag());
  t->pack(s.error);
  stop_if_interrupted(e);
  warn(e, s);
  set_long(e, t->dbf().count());
}

void fn_dbindex(Engine& e) {
  TableSlots& s = start(e);
  Str names = read_text(e, ')', Expect::String);
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  t->close_indexes();
  t->go(1, s.error);
  t->open_indexes(names.view(), s.error);
  bool ok = !s.error;
  s.error.clear();  // not reported
  set_long(e, ok ? 1 : 0);
}

void fn_dbfind(Engine& e) {
  TableSlots& s = start(e);
  Str keep;
  std::string_view key = read_text_view(e, ',', keep, Expect::String);
  int32_t exact = read_num(e, ')', Expect::Number).l;
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  set_long(e, t->find(key, exact != 0, s.error));  // not reported
}

void ascii_upper(char* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<char>(p[i] - 32);
}

// Searches from the current record on (in key order with an index) for the
// first record whose field holds the text, case of a to z ignored.
void fn_dbseek(Engine& e) {
  TableSlots& s = start(e);
  Str name = read_text(e, ',', Expect::String);
  Str search = read_text(e, ')', Expect::String);
  Table* t = current(e, s);
  if (!t) return set_long(e, 0);
  ascii_upper(search.data(), search.size());
  std::string_view needle = search.view();
  int64_t result = 0;
  std::string hay;
  while (!t->eof()) {
    std::string_view v = t->get(name.view(), s.error);
    if (s.error) break;
    hay.assign(v);
    ascii_upper(hay.data(), hay.size());
    if (hay.find(needle) != std::string::npos) {
      result = t->dbf().recno();
      break;
    }
    t->go(db::move_code(ndx::Move::Next), s.error);
    if (s.error) break;
  }
  s.error.clear();  // not reported
  set_long(e, result);
}

// DBCREATE structure file > table file
void cmd_dbcreate(Engine& e) {
  TableSlots& s = start(e);
  Str structure = read_text(e, '>', Expect::String);
  Str table = read_text(e, ' ', Expect::String);
  db::Dbf::create(std::string(structure.view()), std::string(table.view()), s.error);
  warn(e, s);
}

// DBCREATEINDEX key expression > index name
void cmd_dbcreateindex(Engine& e) {
  TableSlots& s = start(e);
  Str expression = read_text(e, '>', Expect::String);
  Str name = read_text(e, ' ', Expect::String);
  Table* t = current(e, s);
  if (!t) return;
  t->set_interrupt(e.interrupt_flag());
  t->create_index(expression.view(), name.view(), s.error);
  stop_if_interrupted(e);
  warn(e, s);
  s.error.clear();
  t->go(db::move_code(ndx::Move::First), s.error);
  warn(e, s);
}

// The system variables read the current slot's table; before any slot was
// made current they read 0 and the empty text.
template <int64_t (*get)(const Table&)>
void sv_number(Engine& e) {
  const Table* t = table_slots(e).current_table();
  e.cur.set_numbers(t ? static_cast<int32_t>(get(*t)) : 0);
}
template <std::string_view (*get)(const Table&)>
void sv_text(Engine& e) {
  const Table* t = table_slots(e).current_table();
  e.cur.text.set(t ? get(*t) : std::string_view());
}

int64_t reccount(const Table& t) { return t.dbf().count(); }
int64_t header(const Table& t) { return t.dbf().header_length(); }
int64_t recsize(const Table& t) { return t.dbf().record_length(); }
int64_t recno(const Table& t) { return t.dbf().recno(); }
int64_t fcount(const Table& t) { return t.dbf().field_count(); }
int64_t deleted(const Table& t) { return t.dbf().deleted() ? 1 : 0; }
int64_t eof(const Table& t) { return t.eof() ? 1 : 0; }
int64_t fdecs(const Table& t) { return t.last_field().decimals; }
int64_t flen(const Table& t) { return t.last_field().length; }
int64_t fnumber(const Table& t) { return t.last_field().number; }
std::string_view lupdate(const Table& t) { return t.dbf().last_update(); }
std::string_view ftype(const Table& t) { return {&t.last_field().type, 1}; }
std::string_view fname(const Table& t) { return t.last_field().name; }

std::unique_ptr<PartState> make_table_slots(Engine&) { return std::make_unique<TableSlots>(); }

}  // namespace

constexpr FunctionRow kFunctions[] = {
    {Fn::DBOPEN, fn_dbopen},         {Fn::DBUSE, fn_dbuse},
    {Fn::DBGO, fn_dbgo},             {Fn::DBCLOSE, fn_dbclose},
    {Fn::DBGET, fn_dbget},           {Fn::DBGETFIELD, fn_dbgetfield},
    {Fn::DBINDEX, fn_dbindex},       {Fn::DBFIND, fn_dbfind},
    {Fn::DBSEEK, fn_dbseek},         {Fn::DBPUT, fn_dbput},
    {Fn::DBPUTFIELD, fn_dbputfield}, {Fn::DBPUTREC, fn_dbputrec},
    {Fn::DBDELETE, fn_dbdelete},     {Fn::DBUNDELETE, fn_dbundelete},
    {Fn::DBPACK, fn_dbpack},         {Fn::DBAPPENDBLANK, fn_dbappendblank},
};

constexpr CommandRow kCommands[] = {
    {Cmd::DBCREATE, cmd_dbcreate},
    {Cmd::DBCREATEINDEX, cmd_dbcreateindex},
};

constexpr SysvarRow kSysvars[] = {
    {Sv::DBRECCOUNT, sv_number<reccount>}, {Sv::DBHEADER, sv_number<header>},
    {Sv::DBRECSIZE, sv_number<recsize>},   {Sv::DBRECNO, sv_number<recno>},
    {Sv::DBFCOUNT, sv_number<fcount>},     {Sv::DBFDECS, sv_number<fdecs>},
    {Sv::DBFLEN, sv_number<flen>},         {Sv::DBFNUMBER, sv_number<fnumber>},
    {Sv::DBDELETED, sv_number<deleted>},   {Sv::DBEOF, sv_number<eof>},
    {Sv::DBLUPDATE, sv_text<lupdate>},     {Sv::DBFTYPE, sv_text<ftype>},
    {Sv::DBFNAME, sv_text<fname>},
};

void register_database_commands(Registry& r) {
  r.register_state(Part::Database, make_table_slots);
  r.register_table(kFunctions);
  r.register_table(kCommands);
  r.register_table(kSysvars);
}

}  // namespace veldar
