#include "engine/engine.hpp"

#include <sys/resource.h>

#include <cstdio>

#include "engine/loader.hpp"
#include "engine/messages.hpp"
#include "engine/scan_cache.hpp"
#include "base/convert.hpp"

namespace veldar {

void LazyText::materialize() const {
  if (mode_ == kRef)
    s_.assign(std::string_view(ref_, ref_n_));
  else if (mode_ == kLong)
    integer_text(lv_, w_, s_);
  else
    float_text(fv_, d_, w_, s_);
  mode_ = kReady;
}

Engine::Engine(Console& console, const Registry& registry, FrontEnd front_end)
    : reg(&registry), con(console), front_end_(front_end), scan_cache_(std::make_unique<ScanCache>()) {
  con.set_output_block(&io_result);
  load_lines({std::string()});
}

Engine::~Engine() {
  release();
  con.set_output_block(nullptr);
}

namespace {
bool word_begins(std::string_view line, std::string_view prefix) { return starts_with_upper(line, prefix); }
}  // namespace

void Engine::load_lines(std::vector<std::string> lines) {
  if (lines.empty()) lines.emplace_back();
  line_count_ = static_cast<int>(lines.size()) - 1;
  // The lines stand back to back, each followed by a zero byte, so that no
  // two lines share a place.
  line_len_.assign(static_cast<std::size_t>(line_count_) + 1, 0);
  line_off_.assign(static_cast<std::size_t>(line_count_) + 1, 0);
  std::size_t total = 1;
  for (int i = 1; i <= line_count_; ++i) total += std::min<std::size_t>(lines[i].size(), 254) + 1;
  arena_.assign(total, 0);
  std::size_t at = 1;
  for (int i = 1; i <= line_count_; ++i) {
    std::string_view l = lines[i];
    if (l.size() > 254) l = l.substr(0, 254);
    std::copy(l.begin(), l.end(), arena_.begin() + static_cast<std::ptrdiff_t>(at));
    line_off_[i] = static_cast<uint32_t>(at);
    line_len_[i] = static_cast<uint8_t>(l.size());
    at += l.size() + 1;
  }
  arena_begin_ = arena_.data();
  arena_end_ = arena_.data() + arena_.size();
  lines = {};
  source_map_ = {};

  // What the forward scans look for at the beginning of each line.
  line_flags_.assign(static_cast<std::size_t>(line_count_) + 1, 0);
  first_proc_.clear();
  first_def_.clear();
  for (int i = 1; i <= line_count_; ++i) {
    std::string_view l = line(i);
    uint8_t f = 0;
    if (front_end_ == FrontEnd::Source) {
      if (word_begins(l, "IF ") || word_begins(l, "IFNOT ")) f |= kIfOpen;
      if (word_begins(l, "ENDIF")) f |= kEndif;
      if (word_begins(l, "ELSEIF "))
        f |= kElseif;
      else if (word_begins(l, "ELSE"))
        f |= kElse;
      if (word_begins(l, "WHILE ") || word_begins(l, "WHILENOT ")) f |= kWhileOpen;
      if (word_begins(l, "WEND")) f |= kWend;
      if (word_begins(l, "PROC ")) {
        f |= kProcOpen;
        std::string name(trim(plain_upper(l.substr(5))));
        first_proc_.emplace(name, i);
      }
      if (word_begins(l, "ENDPROC")) f |= kEndproc;
      if (word_begins(l, "DEF ")) {
        std::string_view rest = trim(l.substr(4));
        std::size_t p = rest.find('(');
        first_def_.emplace(name_upper(rest.substr(0, p)), i);
      }
    } else if (!l.empty()) {
      switch (static_cast<unsigned char>(l[0])) {
        case token_of(Cmd::IF): case token_of(Cmd::IFNOT): f = kIfOpen; break;
        case token_of(Cmd::ENDIF): f = kEndif; break;
        case token_of(Cmd::ELSEIF): f = kElseif; break;
        case token_of(Cmd::ELSE): f = kElse; break;
        case token_of(Cmd::WHILE): case token_of(Cmd::WHILENOT): f = kWhileOpen; break;
        case token_of(Cmd::WEND): f = kWend; break;
        case token_of(Cmd::PROC): f = kProcOpen; break;
        case token_of(Cmd::ENDPROC): f = kEndproc; break;
        default: break;
      }
    }
    line_flags_[i] = f;
  }

  info_.reset(static_cast<std::size_t>(line_count_) + 1);
  case_cond_.reset(static_cast<std::size_t>(line_count_) + 1);
  for (auto& v : case_split_) v.reset(static_cast<std::size_t>(line_count_) + 1);
  case_splits_.clear();
  const std::size_t n = static_cast<std::size_t>(line_count_) + 1;
  memo_if_.reset(n);
  memo_endif_.reset(n);
  memo_wend_.reset(n);
  memo_endproc_.reset(n);
  def_offset_.reset(n);
  recs_.reset(n + 1);  // and the end of the program
  lazy_ = {};
  label_cache_.clear();
  scan_cache_ = std::make_unique<ScanCache>();
  last_seen_ = nullptr;
  own_record_ = nullptr;
  statement_caches_.clear();
  spare_cache_.reset();
  scan_slots_.clear();
  scan_slots_.resize(arena_.size() / kChunk + 1);

  // Start values of a run.
  release();
  make_parts();
  cur_line = 0;
  run_to_ = line_count_;
  error_flag = 0;
  io_result = 0;
  op_error = 0;
  error_mode = 1;
  last_error = 0;
  call_depth = 0;
  while_depth_ = 0;
  decimals = 6;
  numwidth = 0;
  strwidth = 0;
  set_trace(false);
  for (auto& f : frames_) f = Frame{};
  for (auto& p : params_) p = Value{};
  cur = Value{};  // no value may refer to the texts of an earlier program
  param_journal_.clear();
  param_saves_ = 0;
}

int Engine::load_text(std::string_view source) {
  SourceProgram p = load_source(source, kMaxLines);
  if (p.error) return p.error;
  load_lines(std::move(p.lines));
  set_source_map(std::move(p.map));
  return 0;
}

void Engine::release() {
  for (auto& p : parts_)
    if (p) p->close_all();
  vars.clear();
  lists.clear();
}

void Engine::make_parts() {
  for (std::size_t i = 0; i < kPartCount; ++i) {
    // The old state goes first: it may have hooked itself into the console.
    parts_[i].reset();
    PartFactory make = reg->state_factory(static_cast<Part>(i));
    parts_[i] = make ? make(*this) : std::make_unique<PartState>();
  }
}

const Engine::LineInfo& Engine::line_info(int i) {
  LineInfo& li = info_[i];
  if (li.mode != LineInfo::kUnknown) return li;
  li.proc = -1;
  std::string_view l = line(i);
  std::string_view rest;
  split_statement(l, true, li.cmd, li.word, rest);
  li.args_b = rest.data();
  li.args_e = rest.data() + rest.size();
  std::string_view cut = cut_comment(rest);
  li.cut_e = cut.data() + cut.size();
  li.label = rest.empty() && !li.word.empty() && li.word[li.word.size() - 1] == ':';
  li.mode = li.label || li.cmd == Cmd::REM ? LineInfo::kOther : LineInfo::kPlain;
  if (li.cmd == Cmd::CASE || li.cmd == Cmd::CASENOT) {
    // The condition ends at a colon, not at a comment.
    li.cut_e = li.args_e;
    li.handler = case_line;
  } else {
    li.handler = li.cmd == Cmd::kNone ? nullptr : reg->command(li.cmd);
    // Without a handler the statement is the call by name.
    if (!li.handler) li.handler = [](Engine& e) { e.decline(); };
    if (Handler k = li.mode == LineInfo::kPlain ? kept_handler(li.cmd, li.args_b == li.cut_e) : nullptr) {
      li.handler = k;
      li.mode = LineInfo::kKept;
    }
  }
  return li;
}

// A line of CASE or CASENOT: the statement after the condition runs when the
// condition says so, as the chain of command tests would run it.
void Engine::case_line(Engine& e) {
  e.own_record_ = nullptr;  // the statement after the condition is not the line's own
  LineInfo& li = e.info_[e.cur_line];
  const CaseSplit* cs = e.handle_case(li.cmd);
  if (cs && cs->cmd != Cmd::REM) {
    // A condition with a plan before a statement with a handler (no CASENOT
    // chained to a CASE): from now on the line takes them straight.
    const ScanEntry* x = e.case_cond_[e.cur_line];
    bool negated = li.cmd == Cmd::CASENOT;
    if (cs->handler && x && x->plan && x->b == li.args_b && x->e == li.cut_e && cs == e.case_split_[negated][e.cur_line]) {
      li.handler = negated ? case_planned<true> : case_planned<false>;
      li.mode = LineInfo::kKept;
    }
    e.handled = cs->handler != nullptr;
    if (cs->handler) cs->handler(e);
    if (!e.handled) e.call_procedure_by_name(*e.command_word_);
  }
  e.handled = true;  // the CASE line itself was
}

// A CASE or CASENOT line that case_line found plain: the condition by its
// plan, then the statement by its kept split.
template <bool Negated>
void Engine::case_planned(Engine& e) {
  const ScanEntry& x = *e.case_cond_[e.cur_line];
  e.own_record_ = nullptr;
  e.cur.kind = Kind::None;
  if (!x.plan->run(e, *x.plan)) [[unlikely]] {
    // The general evaluation (the plan changed nothing).
    if (e.front_end_ == FrontEnd::Compiled) {
      e.execute_compiled_general();
    } else {
      const LineInfo& li = e.info_[e.cur_line];
      e.args = {li.args_b, li.cut_e};
      case_line(e);
    }
    return;
  }
  if (Negated ? e.cur.i != 0 : e.cur.i == 0) return;
  CaseSplit& cs = *e.case_split_[Negated][e.cur_line];
  // The line's record, when the statement made it, is the statement's own
  // (a line's record, once made, stays).
  if (!cs.own) [[unlikely]] {
    StatementCache* r = e.info_[e.cur_line].record;
    if (r && r->b == cs.args_b && r->e == cs.args_e) cs.own = r;
  }
  e.own_record_ = cs.own;
  if (cs.kept == goto_known) {
    goto_known(e);  // the common loop: a jump to a label found before (it sets the argument text)
    return;
  }
  e.command_word_ = &cs.word;
  e.args = {cs.args_b, cs.args_e};
  e.case_handler_ = &cs.kept;
  e.handled = true;
  cs.kept(e);
  e.case_handler_ = nullptr;
  if (!e.handled) e.call_procedure_by_name(*e.command_word_);
  e.handled = true;  // the CASE line itself was
}

// Splits a statement into command word and argument text: "@" statements
// keep the whole text as argument, otherwise the first blank separates.
void Engine::split_statement(std::string_view text, bool at_rule, Cmd& cmd, Word& word,
                             std::string_view& rest) const {
  text = trim(text);
  std::string_view w;
  if (at_rule && !text.empty() && text[0] == '@') {
    w = "@";
    rest = text;
  } else {
    std::size_t sp = text.find(' ');
    if (sp == std::string_view::npos) {
      w = text;
      rest = text.substr(text.size());
    } else {
      w = text.substr(0, sp);
      rest = trim(text.substr(sp + 1));
    }
  }
  std::string up = plain_upper(w);
  std::string_view uw = trim(up);
  if (uw.size() > 32) uw = uw.substr(0, 32);
  word.assign(uw);
  if (uw.empty() || uw[0] == '\'' || uw == "REM" || uw == "DEF" || uw == "ENDIF")
    cmd = Cmd::REM;
  else
    cmd = reg->command_by_name(uw);
}

// A "'" outside quotes and parentheses starts a comment.
std::string_view Engine::cut_comment(std::string_view a) const {
  std::size_t p = find_top_level(a, '\'');
  if (p == std::string_view::npos) return a;
  return trim(a.substr(0, p));
}

void Engine::run() {
  own_record_ = nullptr;  // a run that ended by an exception may have left them
  case_handler_ = nullptr;
  char base;
  stack_base_ = &base;
  struct rlimit rl;
  std::size_t limit = 8u << 20;
  if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < limit) limit = rl.rlim_cur;
  stack_budget_ = limit / 2;
  static const volatile std::sig_atomic_t kNever = 0;
  const volatile std::sig_atomic_t* stop_signal = interrupt_ ? interrupt_ : &kNever;
  stop_ = stop_signal;
  if (front_end_ == FrontEnd::Source) {
    while (cur_line < run_to_) {
      if (*stop_signal) throw Interrupted{};
      LineInfo& li = info_[++cur_line];
      if (li.mode == kept_mode_)
        execute_kept(li);
      else if (li.mode == plain_mode_) [[likely]]
        execute_plain(li);
      else
        execute_source_line();
    }
  } else {
    while (cur_line < run_to_) {
      if (*stop_signal) throw Interrupted{};
      LineInfo& li = info_[++cur_line];
      if (li.mode == LineInfo::kKept)
        execute_kept(li);
      else if (li.mode == LineInfo::kPlain) [[likely]]
        execute_plain(li);
      else
        execute_compiled_line();
    }
  }
  con.flush();
}

// The common statement: its handler was found when the line first ran.
inline void Engine::execute_plain(LineInfo& li) {
  handled = true;
  set_clt(cur_line);
  args = {li.args_b, li.cut_e};
  own_record_ = li.record;
  li.handler(*this);
  if (!handled) call_procedure_by_name(li.word);
}

// A kept line: its handler reads its record and never declines.
inline void Engine::execute_kept(LineInfo& li) {
  set_clt(cur_line);
  own_record_ = li.record;
  li.handler(*this);
}

void Engine::run_kept_line(int line) {
  cur_line = line;
  set_clt(line);
  own_record_ = info_[line].record;
  recs_[static_cast<std::size_t>(line)].kept(*this);
}

void Engine::show_trace() {
  set_clt(cur_line);
  std::string t = current_line_text();
  show_message({"TRACE:", t, ""});
}

void Engine::execute_source_line() {
  LineInfo& li = info_[cur_line];
  if (li.mode == LineInfo::kUnknown) line_info(cur_line);
  if (trace_ && !li.word.empty()) show_trace();
  if (li.plain()) {
    execute_plain(li);
    return;
  }
  // A label line or a comment: no effect.
  set_clt(cur_line);
  own_record_ = nullptr;
}

// CASE and CASENOT: the statement after the condition runs only when the
// condition holds (CASE) or fails (CASENOT). Leaves the command word and
// argument text of that statement and returns its split (whose command is
// REM for the words that make it a comment), or null when the condition
// says the statement does not run.
const Engine::CaseSplit* Engine::handle_case(Cmd c) {
  for (bool first = true;; first = false) {
    // The line's own condition keeps its parse.
    const ScanEntry* x = case_cond_[cur_line];
    if (first && x && x->b == args.b && x->e == args.e) [[likely]]
      scan_entry(*x, ':');
    else
      case_condition(first);
    if (!args.empty() && args.front() == ':') {
      ++args.b;
      trim_args();
    }
    bool take = c == Cmd::CASE ? cur.i != 0 : cur.i == 0;
    if (!take) return nullptr;
    CaseSplit* cs = case_split_[c == Cmd::CASE ? 0 : 1][cur_line];
    if (!cs || cs->from != args.b || cs->to != args.e) [[unlikely]]
      cs = split_after_case(c);
    command_word_ = &cs->word;
    if (c == Cmd::CASE && cs->cmd == Cmd::CASENOT) {
      // The CASENOT test follows the CASE test in the chain.
      args = {cs->whole_b, cs->whole_e};
      c = Cmd::CASENOT;
      continue;
    }
    args = {cs->args_b, cs->args_e};
    return cs;
  }
}

// A CASE condition whose parse the line does not keep yet (or a CASENOT's
// after a CASE): scanned, and the line's own kept.
void Engine::case_condition(bool own) {
  const ScanEntry* x = entry_here(':');
  if (own) case_cond_[cur_line] = x;
  if (x)
    scan_entry(*x, ':');
  else
    scan(':');
}

// The statement after a CASE condition at the argument text: split once.
Engine::CaseSplit* Engine::split_after_case(Cmd c) {
  CaseSplit*& slot = case_split_[c == Cmd::CASE ? 0 : 1][cur_line];
  if (!slot) slot = case_splits_.emplace_back(std::make_unique<CaseSplit>()).get();
  CaseSplit& cs = *slot;
  std::string_view rest;
  split_statement(args.view(), false, cs.cmd, cs.word, rest);
  std::string_view cut = cut_comment(rest);
  cs.from = args.b;
  cs.to = args.e;
  cs.args_b = cut.data();
  cs.args_e = cut.data() + cut.size();
  // A CASENOT after a CASE sees the whole text after its word (its
  // condition ends at a colon, not at a comment).
  cs.whole_b = rest.data();
  cs.whole_e = rest.data() + rest.size();
  cs.handler = cs.cmd == Cmd::kNone || cs.cmd == Cmd::REM ? nullptr : reg->command(cs.cmd);
  cs.kept = cs.handler;
  return &cs;
}

// A compiled line: up to two CASE prefixes, then the statement token and
// its compiled argument text. Line references (after the call token) may
// hold any byte, blanks and control codes included, so the statement is
// always taken up to the record's end and its reference read at its fixed
// place.
// The facts of a compiled line that the run loop needs to take it as a
// plain statement: a command token with a handler, without a CASE prefix.
// Every other line (comments, "@" expressions, procedure calls, CASE
// lines, damaged records) takes the general way each time.
void Engine::compiled_line_info(LineInfo& li) {
  li.mode = LineInfo::kOther;
  std::string_view rec = line(cur_line);
  if (rec.empty()) return;
  unsigned char t = static_cast<unsigned char>(rec[0]);
  switch (t) {
    case token_of(Cmd::CASE): case token_of(Cmd::CASENOT): case token_of(Cmd::REM):
    case token_of(Cmd::LABEL): case token_of(Cmd::ENDIF): case token_of(Cmd::DEF):
    case token_of(Cmd::AT): case token_of(Cmd::CALL):
      return;
    default:
      break;
  }
  Cmd c = reg->command_by_token(t);
  Handler h = c == Cmd::kNone ? nullptr : reg->command(c);
  if (!h) return;
  li.cmd = c;
  li.handler = h;
  li.args_b = rec.data() + 1;
  li.args_e = li.cut_e = rec.data() + rec.size();
  li.proc = -1;
  li.word.assign(command_row(c).name);
  li.mode = LineInfo::kPlain;
  if (Handler k = kept_handler(c, li.args_b == li.cut_e)) {
    li.handler = k;
    li.mode = LineInfo::kKept;
  }
}

// A compiled CASE or CASENOT line whose condition has a plan and whose
// statement has a handler (the statement at the argument text): from now on
// it runs as a source line of that kind does (case_planned).
void Engine::keep_compiled_case(const ScanEntry& cond, Cmd c, Handler h) {
  LineInfo& li = info_[cur_line];
  std::string_view rec = line(cur_line);
  bool negated = static_cast<unsigned char>(rec[0]) == token_of(Cmd::CASENOT);
  CaseSplit*& slot = case_split_[negated][cur_line];
  if (!slot) slot = case_splits_.emplace_back(std::make_unique<CaseSplit>()).get();
  CaseSplit& cs = *slot;
  cs.cmd = c;
  cs.args_b = cs.whole_b = args.b;
  cs.args_e = cs.whole_e = args.e;
  cs.from = cs.args_b - 1;
  cs.to = cs.args_e;
  cs.handler = cs.kept = h;
  cs.word.assign(command_row(c).name);
  case_cond_[cur_line] = &cond;
  li.cmd = negated ? Cmd::CASENOT : Cmd::CASE;
  li.args_b = rec.data() + 1;
  li.cut_e = li.args_e = rec.data() + rec.size();
  li.proc = -1;
  li.word.assign(command_row(li.cmd).name);
  li.handler = negated ? case_planned<true> : case_planned<false>;
  li.mode = LineInfo::kKept;
}

void Engine::execute_compiled_line() {
  LineInfo& li = info_[cur_line];
  if (li.mode == LineInfo::kUnknown) {
    compiled_line_info(li);
    if (li.plain()) {
      execute_plain(li);
      return;
    }
  }
  execute_compiled_general();
}

// A compiled line as its bytes say, every time (see compiled_line_info).
void Engine::execute_compiled_general() {
  own_record_ = nullptr;
  set_clt(cur_line);
  std::string_view rec = line(cur_line);
  if (rec.empty()) return;
  const char* end = rec.data() + rec.size();
  unsigned char t = static_cast<unsigned char>(rec[0]);
  args = {rec.data() + 1, end};
  const ScanEntry* cond = nullptr;  // the parse of the line's own condition
  int prefixes = 0;
  for (unsigned char prefix : {token_of(Cmd::CASE), token_of(Cmd::CASENOT)}) {
    if (t != prefix) continue;
    if (++prefixes == 1 && (cond = entry_here(':')))
      scan_entry(*cond, ':');
    else
      scan(':');
    if (!args.empty() && args.front() == ':') ++args.b;
    bool take = prefix == token_of(Cmd::CASE) ? cur.i != 0 : cur.i == 0;
    if (!take || args.b >= end) return;
    t = static_cast<unsigned char>(*args.b);
    args = {args.b + 1, end};
  }
  switch (t) {
    case token_of(Cmd::REM): case token_of(Cmd::LABEL): case token_of(Cmd::ENDIF): case token_of(Cmd::DEF):
      return;
    case token_of(Cmd::AT):  // the argument text is the whole "@" expression
      scan(' ');
      return;
    case token_of(Cmd::CALL): {
      if (args.size() < 2) {
        raise_error(900);  // a damaged record without its line reference
        return;
      }
      int ref = static_cast<unsigned char>(args.b[0]) | (static_cast<unsigned char>(args.b[1]) << 8);
      args.b += 2;
      call_procedure_at(ref);
      return;
    }
    default:
      break;
  }
  Cmd c = reg->command_by_token(t);
  Handler h = c == Cmd::kNone ? nullptr : reg->command(c);
  if (!h) {
    raise_error(900);
    return;
  }
  if (prefixes == 1 && cond && cond->plan) keep_compiled_case(*cond, c, h);
  handled = true;
  h(*this);
  // A statement its handler declined (ELSE, GOTO or PROC after their
  // error, when the error mode lets the program go on) ends as it does in a
  // source program: as a call of a procedure of that name, which a compiled
  // program cannot have. The record's bytes are never taken as a line
  // reference.
  if (!handled) call_procedure_by_name(command_row(c).name);
}

bool Engine::may_keep_record() {
  if (!line_in_table(cur_line) || !in_line_table(args.b) || info_[cur_line].record) return false;
  // The plain statement of a line trusts its record without comparing the
  // text (own_record_): only a record made for the line's own argument text
  // may be kept for it. The statement after a CASE condition compares.
  if (front_end_ == FrontEnd::Compiled && info_[cur_line].mode == LineInfo::kUnknown) compiled_line_info(info_[cur_line]);
  const LineInfo& li = front_end_ == FrontEnd::Compiled ? info_[cur_line] : line_info(cur_line);
  return !li.plain() || li.cmd == Cmd::CASE || li.cmd == Cmd::CASENOT || (args.b == li.args_b && args.e == li.cut_e);
}

// --- errors ---

std::string Engine::current_line_text() const {
  std::string s(message_text(801));
  if (front_end_ == FrontEnd::Compiled) {
    s += line_number_text(clt_line(), 6);
    s += " !";
    return s;
  }
  const int cl = clt_line();
  std::string_view l = cl >= 1 && cl <= line_count_ ? line(cl) : std::string_view();
  // A line of an include file is named by that file and its own line; a
  // line of the main program by its number, right-aligned.
  int file = 0, file_line = 0;
  if (source_map_.locate(cl, file, file_line) && file > 0)
    s += source_map_.files[static_cast<std::size_t>(file)] + ":" + std::to_string(file_line);
  else
    s += line_number_text(cl, clt_ & kCltElseif ? 6 : 4);
  if (clt_ & kCltElseif) {
    s += ": \r\n";
    s += plain_upper(l);
  } else {
    s += ": ";
    s += l;
  }
  return s;
}

void Engine::raise_error(int number, std::string_view extra) { raise_error_as(number, message_text(number), extra); }

void Engine::raise_error_as(int number, std::string_view text, std::string_view extra) {
  error_flag = 2;
  if (error_mode == -1) {
    last_error = static_cast<uint16_t>(number);
    return;
  }
  fatal_error_box(text, extra);
}

void Engine::fatal_error_box(std::string_view text, std::string_view extra) {
  std::string msg(text);
  msg += extra;
  std::string where = current_line_text();
  show_message({"FEHLER!", msg, where});
  throw ExitRequest{2};
}

void Engine::raise_warning(int number, std::string_view extra) { raise_warning_as(number, message_text(number), extra); }

void Engine::raise_warning_as(int number, std::string_view text, std::string_view extra) {
  error_flag = 1;
  if (error_mode == 2) {
    error_flag = 2;
    fatal_error_box(text, extra);
  }
  if (error_mode == 1) {
    std::string msg(text);
    msg += extra;
    std::string where = current_line_text();
    show_message({"WARNUNG", msg, where});
  }
  last_error = static_cast<uint16_t>(number);
}

// --- values ---

void Engine::print_text(const Value& v, Str& out) const {
  switch (v.kind) {
    case Kind::String: {
      std::string_view t = v.t();
      out.clear();
      for (int k = static_cast<int>(t.size()); k < strwidth && out.size() < kMaxText; ++k) out.push_back(' ');
      out.append(t);
      break;
    }
    case Kind::Integer: integer_text(v.i, numwidth, out); break;
    case Kind::Float: float_text(v.f, decimals, numwidth, out); break;
    default: integer_text(v.l, numwidth, out); break;
  }
}

int Engine::find_var(std::string_view upper_name) {
  int32_t id = vars.intern(upper_name);
  return id < 0 ? -1 : vars.newest(id);
}

void Engine::journal_param(int k) { param_journal_.emplace_back(k, params_[k]); }

void Engine::undo_params(std::size_t mark) {
  while (param_journal_.size() > mark) {
    auto& [k, old] = param_journal_.back();
    params_[k] = old;
    param_journal_.pop_back();
  }
}

bool Engine::depth_error() {
  raise_error(114);
  return false;
}

int Engine::find_user_function(std::string_view at_name) const {
  auto it = first_def_.find(std::string(at_name));
  return it == first_def_.end() ? 0 : it->second;
}

}  // namespace veldar
