// Declarations, assignments and the commands on area variables and list
// arrays.
#include <cstring>
#include <new>

#include "engine/engine.hpp"
#include "engine/scan_cache.hpp"
#include "engine/scan_plan.hpp"
#include "base/convert.hpp"

namespace veldar {

namespace {

// A variable name as a statement writes it: upper-cased, and its id both
// whole and cut to 32 characters.
struct NameRef {
  std::string full;  // upper-cased, trimmed
  int32_t id_full = -1;
  int32_t id_cut = -1;
  Pool pool_full = Pool::None;
  Pool pool_cut = Pool::None;
};

NameRef make_ref(Engine& e, std::string_view raw) {
  NameRef r;
  r.full = name_upper(trim(raw));
  std::string_view cut = std::string_view(r.full).substr(0, 32);
  r.id_full = e.vars.intern(r.full);
  r.id_cut = e.vars.intern(cut);
  r.pool_full = pool_of(r.full);
  r.pool_cut = pool_of(cut);
  return r;
}

// What a statement's name parse leaves for the next run of the statement.
struct NameCache : ValueRecord {
  NameRef ref;
  int next_term = 0;
};
struct NameListCache : StatementCache {
  std::vector<NameRef> refs;
};

[[gnu::noinline]] NameCache& parse_name(Engine& e, char sep) {
  NameCache& c = e.new_statement_cache<NameCache>(kNameRecord + 256 * sep);
  std::string_view a = e.args.view();
  std::size_t p = sep ? a.find(sep) : std::string_view::npos;
  c.ref = make_ref(e, p == std::string_view::npos ? a : a.substr(0, p));
  e.args.b = p == std::string_view::npos ? e.args.e : e.args.b + p + 1;
  e.trim_args();
  c.rest = e.args.b;
  return c;
}

// Takes the name in front of the first `sep` (plain search; 0: the whole
// text) off the argument text.
inline NameCache& take_name_cached(Engine& e, char sep) {
  if (auto* c = e.statement_cache<NameCache>(kNameRecord + 256 * sep)) [[likely]] {
    e.args.b = c->rest;
    return *c;
  }
  return parse_name(e, sep);
}
const NameRef& take_name(Engine& e, char sep) { return take_name_cached(e, sep).ref; }

const NameRef& name_at(Engine& e) { return take_name(e, 0); }

// Scans the argument that follows the name (expected type any); its parse
// is kept with the name.
[[gnu::noinline]] void scan_after_name_first(Engine& e, NameCache& c, int term) {
  c.next = e.entry_here(term);
  c.next_term = term;
  if (c.next)
    e.scan_entry(*c.next, term);
  else
    e.scan_any(term);
}
inline void scan_after_name(Engine& e, NameCache& c, int term) {
  // The record is found for the same statement text, and the name split off
  // it leaves the same rest: the parse found there before still holds.
  if (c.next && c.next_term == term) [[likely]]
    e.scan_entry(*c.next, term);
  else
    scan_after_name_first(e, c, term);
}

// The names of DECLARE and PARAMETERS: split at every "," (quotes are not
// considered).
const std::vector<NameRef>& names_at(Engine& e) {
  if (auto* c = e.statement_cache<NameListCache>(kNameListRecord)) return c->refs;
  NameListCache& c = e.new_statement_cache<NameListCache>(kNameListRecord);
  std::string_view rest = e.args.view();
  for (;;) {
    std::size_t p = rest.find(',');
    if (p == std::string_view::npos) {
      c.refs.push_back(make_ref(e, rest));
      break;
    }
    c.refs.push_back(make_ref(e, rest.substr(0, p)));
    rest = rest.substr(p + 1);
  }
  return c.refs;
}

void declare(Engine& e, const NameRef& n, const Value* init) {
  static constexpr int kExhausted[] = {217, 218, 219, 220, 239};
  if (n.pool_full == Pool::None) return;
  if (!e.vars.declare(n.pool_full, n.id_cut)) {
    e.raise_error(kExhausted[static_cast<int>(n.pool_full)]);
    return;
  }
  if (!init) return;
  int idx = e.vars.count(n.pool_full) - 1;
  switch (n.pool_full) {
    case Pool::Int: e.vars.int_at(idx) = init->i; break;
    case Pool::Long: e.vars.long_at(idx) = init->l; break;
    case Pool::Str: e.vars.str_at(idx).assign(init->t()); break;
    case Pool::Float: e.vars.float_at(idx) = init->f; break;
    default: break;
  }
}

void cmd_declare(Engine& e) {
  for (const NameRef& n : names_at(e)) declare(e, n, nullptr);
  e.eoa = true;
}

void parameters(Engine& e) {
  int k = 0;
  for (const NameRef& n : names_at(e)) {
    ++k;
    if (n.pool_full == Pool::Area) continue;
    // Names past the eighth start empty: the block has no slot for them.
    declare(e, n, k <= 8 ? &e.param(k) : nullptr);
  }
  e.eoa = true;
}
void cmd_parameters(Engine& e) {
  parameters(e);
  // The plain statement of its line with one or two names of the integer
  // or long pool: from now on the line runs from its record, and may run
  // translated (see translate.hpp).
  auto* c = e.statement_cache<NameListCache>(kNameListRecord);
  if (!c || c != e.own_record() || c->refs.empty() || c->refs.size() > 2) return;
  Pool pools[2];
  int32_t ids[2];
  const int n = static_cast<int>(c->refs.size());
  for (int k = 0; k < n; ++k) {
    pools[k] = c->refs[static_cast<std::size_t>(k)].pool_full;
    ids[k] = c->refs[static_cast<std::size_t>(k)].id_cut;
    if ((pools[k] != Pool::Int && pools[k] != Pool::Long) || ids[k] < 0) return;
  }
  e.specialise(Engine::from_record<parameters>);
  translate_parameters(e, n, pools, ids, c->b, c->e);
}

// LET's store: the newest variable of the name receives the current value's
// representation of its type; error 215 when there is none.
[[gnu::noinline]] void let_store(Engine& e, const NameRef& n) {
  // The name cut to 32 characters always has an id.
  int idx = -1;
  switch (n.pool_cut) {
    case Pool::Int:
      if ((idx = e.vars.newest_of(n.id_cut)) >= 0) e.vars.int_at(idx) = e.cur.i;
      break;
    case Pool::Long:
      if ((idx = e.vars.newest_of(n.id_cut)) >= 0) e.vars.long_at(idx) = e.cur.l;
      break;
    case Pool::Str:
      if ((idx = e.vars.newest_of(n.id_cut)) >= 0) e.vars.str_at(idx).assign(e.cur.t());
      break;
    case Pool::Float:
      if ((idx = e.vars.newest_of(n.id_cut)) >= 0) e.vars.float_at(idx) = e.cur.f;
      break;
    default:
      break;
  }
  if (idx < 0) e.raise_error(215, std::string_view(n.full).substr(0, 32));
}

[[gnu::noinline]] void let_first(Engine& e) {
  NameCache& c = take_name_cached(e, '=');
  scan_after_name(e, c, ' ');
  let_store(e, c.ref);
}

// LET from its record: the value by its kept parse, then the store (the
// long and integer stores of let_store without the call; P is the pool of
// the name as its record says).
template <Pool P>
inline void let_kept(Engine& e, const NameCache& c) {
  e.args = {c.rest, c.e};
  e.scan_entry(*c.next, ' ');
  const NameRef& n = c.ref;
  int idx;
  if (P == Pool::Long && (idx = e.vars.newest_of(n.id_cut)) >= 0)
    e.vars.long_at(idx) = e.cur.l;
  else if (P == Pool::Int && (idx = e.vars.newest_of(n.id_cut)) >= 0)
    e.vars.int_at(idx) = e.cur.i;
  else
    let_store(e, n);
}
template <Pool P>
void let_own(Engine& e) {
  let_kept<P>(e, static_cast<const NameCache&>(*e.own_record()));
}
void let_store_own(Engine& e) { let_store(e, static_cast<const NameCache&>(*e.own_record()).ref); }

// The handler of a LET line of an integer or long name whose value is a
// planned call with its function's own root runner (see let_line), or null.
Handler let_line_handler(NameCache& c) {
  Pool p = c.ref.pool_cut;
  const ScanPlan* plan = c.next->plan;
  if ((p != Pool::Long && p != Pool::Int) || !plan || plan->texts || plan->root.op != PlanArg::Call) return nullptr;
  const PlanCall& call = *plan->root.call;
  if (!call.runners) return nullptr;
  PlanArg::Op a = call.arg[0].op, b = call.arg[1].op;
  if (a >= PlanArg::kOps || b >= PlanArg::kOps || plan->run != call.runners->root[a][b]) return nullptr;
  c.plan = plan;
  c.store_id = c.ref.id_cut;
  c.general = p == Pool::Long ? let_own<Pool::Long> : let_own<Pool::Int>;
  c.store_slow = let_store_own;
  return call.runners->let[p == Pool::Long][a][b];
}

void cmd_let(Engine& e) {
  // A statement that ran before: its name and value parse are kept.
  NameCache* c = e.statement_cache<NameCache>(kNameRecord + 256 * '=');
  if (!c || !c->next || c->next_term != ' ') [[unlikely]] {
    let_first(e);
    return;
  }
  // The plain statement of its line: from now on the line runs from its record.
  if (c == e.own_record()) {
    if (Handler h = let_line_handler(*c)) {
      e.specialise(h);
      // and may run translated (see translate.hpp)
      translate_let(e, c->ref.id_cut, c->ref.pool_cut, *c->next, c->ref.full);
      h(e);
      return;
    }
    switch (c->ref.pool_cut) {
      case Pool::Long: e.specialise(let_own<Pool::Long>); break;
      case Pool::Int: e.specialise(let_own<Pool::Int>); break;
      default: e.specialise(let_own<Pool::Str>); break;
    }
    // A value the let handlers do not cover may still run translated (a
    // parameter slot alone, a user function's value).
    translate_let(e, c->ref.id_cut, c->ref.pool_cut, *c->next, c->ref.full);
  }
  switch (c->ref.pool_cut) {
    case Pool::Long: let_kept<Pool::Long>(e, *c); break;
    case Pool::Int: let_kept<Pool::Int>(e, *c); break;
    default: let_kept<Pool::Str>(e, *c); break;
  }
}

void step_int(Engine& e, const NameRef& n, int delta) {
  if (n.pool_full != Pool::Int) {
    e.raise_error(103);
    return;
  }
  int idx = e.vars.newest(n.id_full);
  if (idx < 0) {
    e.raise_error(215, n.full);
    return;
  }
  int16_t& v = e.vars.int_at(idx);
  v = static_cast<int16_t>(static_cast<uint16_t>(v) + static_cast<uint16_t>(delta));
}

void cmd_inc(Engine& e) {
  step_int(e, name_at(e), 1);
}
void cmd_dec(Engine& e) {
  step_int(e, name_at(e), -1);
}
void cmd_add(Engine& e) {
  NameCache& c = take_name_cached(e, ',');
  const NameRef& n = c.ref;
  scan_after_name(e, c, ' ');
  step_int(e, n, e.cur.i);
}
void cmd_sub(Engine& e) {
  NameCache& c = take_name_cached(e, ',');
  const NameRef& n = c.ref;
  scan_after_name(e, c, ' ');
  step_int(e, n, -static_cast<int>(e.cur.i));
}

// The newest area variable of a name, or null after the error of a wrong
// or unknown name.
AreaVar* area_of(Engine& e, const NameRef& n, bool cut) {
  Pool p = cut ? n.pool_cut : n.pool_full;
  if (p != Pool::Area) {
    e.raise_error(121);
    return nullptr;
  }
  int idx = e.vars.newest(cut ? n.id_cut : n.id_full);
  if (idx < 0) {
    e.raise_error(215, cut ? std::string_view(n.full).substr(0, 32) : std::string_view(n.full));
    return nullptr;
  }
  return &e.vars.area_at(idx);
}

void cmd_dim(Engine& e) {
  NameCache& c = take_name_cached(e, ',');
  const NameRef& n = c.ref;
  scan_after_name(e, c, ' ');
  int32_t size = e.cur.l;
  AreaVar* a = area_of(e, n, true);
  if (!a) return;
  if (size > 65520 || size < 0) {
    e.raise_error(200);
    return;
  }
  if (a->block) {
    e.raise_error(241);
    return;
  }
  uint8_t* block = new (std::nothrow) uint8_t[static_cast<std::size_t>(size) + 1];
  if (!block) {
    e.raise_error(240);
    return;
  }
  std::memset(block, 0, static_cast<std::size_t>(size) + 1);
  a->block.reset(block);
  a->size = static_cast<uint16_t>(size);
  a->handle = e.vars.next_handle();
}

void cmd_dispose(Engine& e) {
  AreaVar* a = area_of(e, name_at(e), false);
  if (!a || !a->block) return;
  a->block.reset();
  a->size = 0;
  a->handle = 0;
}

enum class Store { Byte, Word, String };

void store_area(Engine& e, Store kind) {
  NameCache& c = take_name_cached(e, ',');
  const NameRef& n = c.ref;
  scan_after_name(e, c, '=');
  uint16_t offset = static_cast<uint16_t>(e.cur.i);
  e.scan(' ');
  AreaVar* a = area_of(e, n, true);
  if (!a) return;
  // A variable without a block has no byte to write to.
  std::size_t need = kind == Store::Word ? 1 : 0;
  if (!a->block || offset + need > a->size) {
    e.raise_error(207);
    return;
  }
  uint8_t* p = a->block.get() + offset;
  switch (kind) {
    case Store::Byte: p[0] = static_cast<uint8_t>(e.cur.i); break;
    case Store::Word:
      p[0] = static_cast<uint8_t>(e.cur.i);
      p[1] = static_cast<uint8_t>(static_cast<uint16_t>(e.cur.i) >> 8);
      break;
    case Store::String: {
      // The text and a closing zero byte, cut at the end of the block.
      std::string_view t = e.cur.t();
      std::size_t room = static_cast<std::size_t>(a->size) + 1 - offset;
      std::size_t k = t.size() < room ? t.size() : room;
      std::memcpy(p, t.data(), k);
      if (k < room) p[k] = 0;
      break;
    }
  }
}

void cmd_byte(Engine& e) { store_area(e, Store::Byte); }
void cmd_word(Engine& e) { store_area(e, Store::Word); }
void cmd_string(Engine& e) { store_area(e, Store::String); }

template <typename T>
void dim_list(Engine& e, int16_t& ub, std::vector<T>& v, int again_error) {
  if (ub != -1) e.raise_error(again_error);
  e.scan_first(' ');
  int16_t n = e.cur.i;
  if (n < 0) {
    e.raise_error(231);
    return;
  }
  ub = n;
  v.assign(static_cast<std::size_t>(n) + 1, T{});
}

void cmd_dim_int(Engine& e) { dim_list(e, e.lists.ub_int, e.lists.ints, 116); }
void cmd_dim_long(Engine& e) { dim_list(e, e.lists.ub_long, e.lists.longs, 117); }
void cmd_dim_float(Engine& e) { dim_list(e, e.lists.ub_float, e.lists.floats, 119); }
void cmd_dim_str(Engine& e) { dim_list(e, e.lists.ub_str, e.lists.strs, 118); }

// Index of a LIST statement, or -1 after error 207.
int list_index(Engine& e, int16_t ub) {
  e.scan_first('=');
  int16_t i = e.cur.i;
  if (i < 0 || i > ub) {
    e.raise_error(207);
    return -1;
  }
  e.scan_second('=', ' ');
  return i;
}

void cmd_list_int(Engine& e) {
  int i = list_index(e, e.lists.ub_int);
  if (i >= 0) e.lists.ints[i] = e.cur.i;
}
void list_long(Engine& e) {
  int i = list_index(e, e.lists.ub_long);
  if (i >= 0) e.lists.longs[i] = e.cur.l;
}
void cmd_list_long(Engine& e) {
  list_long(e);
  // The plain statement of its line, with both parses kept: from now on the
  // line runs from its record, and may run translated (see translate.hpp).
  auto* r = e.statement_cache<ArgRecord>(kArgRecord + 256 * '=');
  if (r && r == e.own_record() && r->first && r->second) {
    e.specialise(Engine::from_record<list_long>);
    translate_list_long(e, *r->first, r->second->plan);
  }
}
void cmd_list_float(Engine& e) {
  int i = list_index(e, e.lists.ub_float);
  if (i >= 0) e.lists.floats[i] = e.cur.f;
}
void cmd_list_str(Engine& e) {
  int i = list_index(e, e.lists.ub_str);
  if (i >= 0) e.lists.strs[i].assign(e.cur.t());
}

}  // namespace

constexpr CommandRow kCommands[] = {
    {Cmd::DECLARE, cmd_declare},
    {Cmd::PARAMETERS, cmd_parameters},
    {Cmd::LET, cmd_let},
    {Cmd::INC, cmd_inc},
    {Cmd::DEC, cmd_dec},
    {Cmd::ADD, cmd_add},
    {Cmd::SUB, cmd_sub},
    {Cmd::DIM, cmd_dim},
    {Cmd::DISPOSE, cmd_dispose},
    {Cmd::BYTE, cmd_byte},
    {Cmd::WORD, cmd_word},
    {Cmd::STRING, cmd_string},
    {Cmd::DIM_INT, cmd_dim_int},
    {Cmd::DIM_LONG, cmd_dim_long},
    {Cmd::DIM_FLOAT, cmd_dim_float},
    {Cmd::DIM_STR, cmd_dim_str},
    {Cmd::LIST_INT, cmd_list_int},
    {Cmd::LIST, cmd_list_int},
    {Cmd::LIST_LONG, cmd_list_long},
    {Cmd::LIST_FLOAT, cmd_list_float},
    {Cmd::LIST_STR, cmd_list_str},
};

void register_variable_commands(Registry& r) {
  r.register_table(kCommands);
}

}  // namespace veldar
