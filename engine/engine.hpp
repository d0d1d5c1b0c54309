// The engine state of one run: the line table, the argument scanner with the
// current value, the variables, the call frames and parameter block, the
// error state, and the run states of the subsystems (console, functions,
// files, tables), which it holds without looking inside. A test creates one
// with a console, loads a program, runs it and looks inside.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "terminal/console.hpp"
#include "engine/loader.hpp"
#include "engine/part.hpp"
#include "engine/registry.hpp"
#include "engine/translate.hpp"
#include "base/text.hpp"
#include "engine/value.hpp"
#include "engine/variables.hpp"
#include "engine/zero_array.hpp"

namespace veldar {

// Thrown to end the process from inside a run: a fatal error (code 2) or a
// program that asks to stop. main() catches it, releases everything and
// exits with the code.
struct ExitRequest {
  int code;
};

// How statements are selected: by command word (source programs) or by
// command token (compiled programs).
enum class FrontEnd : uint8_t { Source, Compiled };

// Terminator of a scan in print mode (an argument ends at "," or ";").
inline constexpr int kPrintMode = -1;

// Line numbers of the line table.
inline constexpr int kMaxLines = 32767;

// The not yet consumed rest of the statement's argument text.
struct ArgText {
  const char* b = nullptr;
  const char* e = nullptr;
  std::size_t size() const { return static_cast<std::size_t>(e - b); }
  bool empty() const { return b == e; }
  char front() const { return *b; }
  std::string_view view() const { return {b, size()}; }
};

struct ScanEntry;
struct ScanPlan;
struct PlanArg;
struct PlanCall;

// Tags of the records statement handlers keep, one per kind of record (a
// record of names also carries its separator: kNameRecord + 256 * sep).
// A record of a statement's first argument carries its terminator:
// kArgRecord + 256 * terminator.
enum StatementTag : int { kNameRecord = 1, kNameListRecord = 2, kLabelRecord = 3, kArgRecord = 4 };

// The text channels of the file slots as the console statements use them
// (PRINT #n, INPUT #n), lent by the file subsystem's state, which the
// console statements do not know.
class FileChannels {
 public:
  // PRINT's list (the rest of the argument text) into slot n's channel;
  // n = 0 (a refused number): the list is evaluated and goes nowhere.
  virtual void print(Engine& e, int n) = 0;
  // The next line of slot n's channel; the empty line while an I/O result
  // is pending or when the read fails (the failure stays pending).
  virtual void input_line(Engine& e, int n, Str& line) = 0;

 protected:
  ~FileChannels() = default;
};

// Base of the records statement handlers keep (see Engine::statement_cache).
struct StatementCache {
  virtual ~StatementCache() = default;
  int tag = 0;
  const char* b = nullptr;
  const char* e = nullptr;
};

class Engine {
 public:
  // `registry` holds the handlers of the subsystems the run may use.
  Engine(Console& console, const Registry& registry, FrontEnd front_end = FrontEnd::Source);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- program ---
  // Lines 1..n of the line table (lines[0] is not used); sets every start value.
  void load_lines(std::vector<std::string> lines);
  // Convenience for tests: the program given as text (include lines read
  // from the current directory). Returns the load error number or 0.
  int load_text(std::string_view source);
  // Where the loaded lines come from (after load_lines, which forgets the
  // map of the program before): messages name a line of an include file
  // by that file and its own line.
  void set_source_map(SourceMap map) { source_map_ = std::move(map); }
  // The arguments of the process: argv[0] is the interpreter's own path.
  void set_arguments(std::vector<std::string> argv) { argv_ = std::move(argv); }
  const std::vector<std::string>& arguments() const { return argv_; }
  // Lets a signal handler's flag stop the run between statements.
  void set_interrupt_flag(const volatile std::sig_atomic_t* flag) { interrupt_ = flag; }
  // The flag, for waits outside the run loop (reads from a pipe); may be null.
  const volatile std::sig_atomic_t* interrupt_flag() const { return interrupt_; }

  // Runs from line 1 until the last line has run or END; a fatal error
  // throws ExitRequest.
  void run();
  // Ends the run: every subsystem closes what is still open (files, tables),
  // and the storage of the run is released (variables, arrays, list store).
  void release();

  FrontEnd front_end() const { return front_end_; }
  // True for a place inside the line table, whose texts never change.
  bool in_line_table(const char* p) const { return p >= arena_begin_ && p < arena_end_; }
  const Registry* reg;
  int line_count() const { return line_count_; }
  std::string_view line(int i) const {
    return {arena_begin_ + line_off_[i], line_len_[i]};
  }

  // --- argument scanner ---
  // Consumes one argument from the argument text and leaves its value in cur.
  void scan(int terminator, Expect type = Expect::Any);
  Value cur;             // the current value
  ArgText args;          // the argument text
  char delim = ' ';      // the character that ended the last argument
  bool eoa = false;      // end of arguments
  void set_args(std::string_view text) { args = {text.data(), text.data() + text.size()}; }
  void trim_args();
  // scan with the expected type any, with a short way for the commonest
  // arguments (see scan_cache.hpp).
  void scan_any(int terminator);
  // scan for the first argument of a statement: the line keeps its parse,
  // so a statement that runs again finds it at once.
  void scan_first(int terminator, Expect type = Expect::Any);
  // scan of the argument after the first, which scan_first(first_term) read:
  // the statement's record keeps its parse too.
  void scan_second(int first_term, int terminator);
  // The parse of the statement's first argument (at the argument text as the
  // statement begins), kept with the statement; null where none is kept.
  const ScanEntry* first_entry(int terminator);
  // The parse of the argument at the argument text (made if need be), for a
  // statement that keeps it; null where no parse is kept.
  ScanEntry* entry_here(int terminator);
  // scan_any of the argument at the argument text, whose parse is at hand.
  void scan_entry(const ScanEntry& x, int terminator);
  // Off (before the program runs): every argument takes the general way,
  // for tests that compare it with the short ways.
  bool fast_paths = true;
  // Off (before the program runs): no line is translated (translate.hpp),
  // for tests that compare translated lines with the statements they stand
  // for. Lines are translated only while the short ways are on.
  bool translate = true;
  // On: a translated line runs through its record even where no line next
  // to it does (see keep_translated), for tests that compare the state
  // after each translated statement.
  bool translate_alone = false;

  // --- dispatcher state ---
  int cur_line = 0;
  // A statement handler calls this on the paths where its statement must
  // go on as a call of a procedure by the command word (ELSE, GOTO and PROC
  // after their error when the program goes on); every other run of a
  // handler counts as handled.
  void decline() { handled = false; }
  // END and RUN: the run ends after the running statement.
  void end_run() { run_to_ = -1; }

  // --- errors ---
  void raise_error(int number, std::string_view extra = {});
  void raise_warning(int number, std::string_view extra = {});
  // The same under the number, with a text of the caller's own in place of
  // the message table's (database errors whose numbers the table gives
  // another meaning).
  void raise_error_as(int number, std::string_view text, std::string_view extra);
  void raise_warning_as(int number, std::string_view text, std::string_view extra);
  int16_t error_mode = 1;
  uint16_t error_flag = 0;
  uint16_t last_error = 0;
  // TRACEON and TRACEOFF: in the source front end every statement shows
  // its line first while the trace is on.
  void set_trace(bool on) {
    trace_ = on;
    plain_mode_ = on ? LineInfo::kNever : LineInfo::kPlain;
    kept_mode_ = on ? LineInfo::kNever : LineInfo::kKept;
  }
  // The current line text shown in the third line of error boxes.
  std::string current_line_text() const;
  // Shows a message box through the console.
  void show_message(const std::vector<std::string_view>& lines) { con.show_message(lines); }

  // --- results of file operations ---
  // The pending I/O result (%IORESULT): while one is set, console output
  // stops and file operations are skipped. The pending operation error of
  // directory searches and processes.
  int io_result = 0;
  int op_error = 0;
  // The file slots' text channels; null without the file subsystem.
  FileChannels* file_channels = nullptr;

  // --- settings ---
  int16_t decimals = 6;
  int16_t numwidth = 0;
  int16_t strwidth = 0;

  // --- values ---
  // Fills the text of cur from its long or float under the current settings.
  void set_text_from_long() { cur.text.set_long(cur.l, numwidth); }
  void set_text_from_float() { cur.text.set_float(cur.f, numwidth, decimals); }
  // The text representation of a value formatted for PRINT.
  void print_text(const Value& v, Str& out) const;

  // --- variables and the parameter block ---
  VariableStore vars;
  ListArrays lists;
  // Looks a name up in its pool; -1 when no variable of that name exists.
  int find_var(std::string_view upper_name);
  Value& param(int k) { return params_[k]; }
  // Slot k of the parameter block receives the four representations of v.
  void set_param(int k, const Value& v) {
    if (param_saves_ > 0) journal_param(k);
    params_[k].copy_reps(v);
  }
  // Save and restore of the whole parameter block around a nested scan.
  std::size_t save_params() {
    ++param_saves_;
    return param_journal_.size();
  }
  void restore_params(std::size_t mark) {
    if (param_journal_.size() > mark) undo_params(mark);
    --param_saves_;
  }

  // What a statement handler parsed from its statement text, kept for the
  // next run of the same statement (the line table never changes). The
  // handler's own tag and the text's place identify its record.
  // A line holds one record: the first handler to make one for it keeps it.
  template <typename T>
  T* statement_cache(int tag) {
    if (StatementCache* c = own_record_) [[likely]]
      return c->tag == tag ? static_cast<T*>(c) : nullptr;
    StatementCache* c = line_in_table(cur_line) ? info_[cur_line].record : nullptr;
    if (c && c->tag == tag && c->b == args.b && c->e == args.e) return static_cast<T*>(c);
    return nullptr;
  }
  template <typename T>
  T& new_statement_cache(int tag) {
    auto owned = std::make_unique<T>();
    T& c = *owned;
    c.tag = tag;
    c.b = args.b;
    c.e = args.e;
    if (may_keep_record()) {
      info_[cur_line].record = &c;
      statement_caches_.push_back(std::move(owned));
    } else {
      spare_cache_ = std::move(owned);  // used once
    }
    return c;
  }

  // Whether a record made now may be kept for the running line.
  bool may_keep_record();

  // The record of the running statement when it is the plain statement of
  // its line, null for every other statement.
  StatementCache* own_record() const { return own_record_; }
  // Lets the plain statement of the running line run from now on through
  // `h`, a handler made for what the line's record says (a label already
  // found, a value with a plan); `h` takes the general way itself where a
  // run is not covered. No effect for any other statement.
  // Such a line is kept (see LineInfo::kKept): `h` reads its argument text
  // from the record and always marks the statement handled.
  // Such a handler for a statement `Run` that reads its argument text: the
  // text is the record's (the line's own statement made it).
  template <Handler Run>
  static void from_record(Engine& e) {
    e.args = {e.own_record_->b, e.own_record_->e};
    Run(e);
  }
  void specialise(Handler h) {
    if (!own_record_) return;
    if (case_handler_) {
      *case_handler_ = h;
    } else {
      LineInfo& li = info_[cur_line];
      li.handler = h;
      li.mode = LineInfo::kKept;
    }
  }

  // --- calls (GOSUB, procedures) ---
  static constexpr int kMaxDepth = 10;
  bool push_frame() {  // false (after error 114) when the depth limit is reached
    if (call_depth >= kMaxDepth) [[unlikely]]
      return depth_error();
    Frame& f = frames_[++call_depth];
    f.ret_line = static_cast<int16_t>(cur_line);
    f.counts = vars.save_counts();
    return true;
  }
  [[gnu::noinline]] bool depth_error();
  int call_depth = 0;

  // --- function evaluator ---
  // Reports a built-in function that has no handler (error 101).
  void unbound_function(Fn f);
  // Runs a user function whose definition stands on `def_line`.
  void call_user_function(int def_line);
  std::string_view definition_text(int def_line);
  // First DEF line of a name ("@" included) at or above the current line, or 0.
  int find_user_function(std::string_view at_name) const;

  // --- system variables ---
  void read_sysvar(std::string_view name);  // interpreter: by name with its sign
  void read_sysvar(Sv id);

  // --- the console and the subsystems' run states ---
  Console& con;
  template <typename T>
  T& part() {
    return static_cast<T&>(*parts_[static_cast<std::size_t>(T::kPart)]);
  }

  // --- block control (also used by the token front end) ---
  // Whether line `line` runs translated (see translate.hpp).
  bool line_translated(int line) const { return line_in_table(line) && recs_[static_cast<std::size_t>(line)].h; }
  // The WHILE stack: the number of open loops and the line of loop k
  // (1 to while_depth()).
  int while_depth() const { return while_depth_; }
  int while_line(int k) const { return while_stack_[k]; }
  void run_if(bool negated);
  void run_else();
  void run_while(bool negated);
  void while_kept(bool negated);
  void while_test(bool negated);
  [[gnu::noinline]] void skip_loop(bool pushed);
  void run_wend();
  void run_goto(bool gosub);
  void jump_known(const StatementCache& record, bool gosub);
  // The plain GOTO and GOSUB of a line, once its label was found: the
  // handlers specialise() puts in place.
  static void goto_known(Engine& e);
  static void gosub_known(Engine& e);
  [[gnu::noinline]] void goto_label(bool gosub);
  void run_return(bool endproc);
  void leave_call(bool endproc);
  [[gnu::noinline]] void return_value();
  void run_proc();
  void call_procedure_by_name(std::string_view word);
  void call_procedure_at(int proc_line);  // the PROC line of the procedure
  void take_arguments(const ScanEntry* first);

 private:
  friend struct ScanAccess;
  friend struct Translator;
  static constexpr std::size_t kChunk = 256;  // the scanner's cache rows cover 256 bytes of lines

  struct Frame {
    int16_t ret_line = 0;
    PoolCounts counts = {};
  };

  // Per-line facts of the source front end, found the first time a line runs.
  struct LineInfo {
    // kPlain: neither label, comment nor CASE: straight to its handler.
    // kKept: a plain line whose handler needs neither the argument text nor
    // the handled flag from the run loop (specialise, CASE lines with a
    // planned condition, RETURN, ENDPROC and WEND).
    // A translated line (see translate.hpp) is a kept line whose handler
    // runs the records from its own on.
    enum Mode : uint8_t { kUnknown, kPlain, kOther, kKept, kNever /* no line's */ };
    Mode mode;
    bool plain() const { return mode == kPlain || mode == kKept; }
    bool label;
    Cmd cmd;
    Handler handler;       // null: the call by name
    const char* args_b;    // argument text
    const char* cut_e;     // its end after the trailing comment cut
    const char* args_e;    // and before it
    int proc;              // first PROC line of the word, 0 none, -1 unknown
    StatementCache* record;  // the statement handler's (owned by statement_caches_)
    Word word;             // command word
  };
  // A statement that follows a CASE condition: its split, found once.
  struct CaseSplit {
    const char* from = nullptr;
    const char* to = nullptr;
    Cmd cmd = Cmd::kNone;
    const char* args_b = nullptr;   // argument text after the comment cut
    const char* args_e = nullptr;
    const char* whole_b = nullptr;  // and before it
    const char* whole_e = nullptr;
    Handler handler = nullptr;
    Handler kept = nullptr;  // the handler case_planned calls (see specialise)
    // The line's record once case_planned found it to be the statement's own.
    StatementCache* own = nullptr;
    Word word;
  };

  // Set by the dispatcher before a statement handler runs, cleared by
  // decline(): false afterwards means the call by name.
  bool handled = true;

  // The command word of a statement that is not plain: the line's, or the
  // one after a CASE condition (source front end).
  const Word* command_word_ = &no_word_;
  void execute_source_line();
  [[gnu::noinline]] void show_trace();
  void execute_plain(LineInfo& li);
  void execute_kept(LineInfo& li);
  // Runs the translated line `line` as the kept line it was, for the trace
  // and for the runs its record leaves to it.
  [[gnu::noinline]] void run_kept_line(int line);
  // The handler of a kept RETURN (without a value), ENDPROC or WEND line;
  // null for every other command.
  static Handler kept_handler(Cmd c, bool no_args);
  void execute_compiled_line();
  void compiled_line_info(LineInfo& li);
  void execute_compiled_general();
  void keep_compiled_case(const ScanEntry& cond, Cmd c, Handler h);
  const LineInfo& line_info(int i);
  void split_statement(std::string_view text, bool at_rule, Cmd& cmd, Word& word,
                       std::string_view& rest) const;
  std::string_view cut_comment(std::string_view a) const;
  const CaseSplit* handle_case(Cmd c);
  static void case_line(Engine& e);
  template <bool Negated>
  static void case_planned(Engine& e);
  [[gnu::noinline]] void case_condition(bool own);
  [[gnu::noinline]] CaseSplit* split_after_case(Cmd c);

  // Forward scans, cached per line: the line found or -1 when the scan
  // reaches the end of the program.
  enum LineFlag : uint8_t {
    kIfOpen = 1, kEndif = 2, kElseif = 4, kElse = 8, kWhileOpen = 16, kWend = 32, kProcOpen = 64,
    kEndproc = 128
  };
  int next_if_stop(int from);
  int matching_endif(int from);
  int matching_wend(int from);
  int matching_endproc(int from);
  int scan_forward(int from, uint8_t open, uint8_t close, uint8_t stop, ZeroArray<int>& memo);
  int find_label(std::string_view label);

  [[noreturn]] void fatal_error_box(std::string_view text, std::string_view extra);

  // Fresh run states of every subsystem.
  void make_parts();
  std::unique_ptr<PartState> parts_[kPartCount];

  FrontEnd front_end_;
  SourceMap source_map_;
  std::vector<std::string> argv_;
  const volatile std::sig_atomic_t* interrupt_ = nullptr;

  // Line table: line i at arena_[line_off_[i]], length line_len_[i].
  std::vector<char> arena_;
  std::vector<uint32_t> line_off_;
  const char* arena_begin_ = nullptr;
  const char* arena_end_ = nullptr;
  std::vector<uint8_t> line_len_;
  int line_count_ = 0;
  std::vector<uint8_t> line_flags_;
  ZeroArray<LineInfo> info_;
  // The run goes on while the current line is below run_to_: the last line,
  // or -1 after END.
  int run_to_ = 0;
  bool trace_ = false;
  // The mode of lines the run loop takes straight: kPlain, or kNever while
  // the trace is on.
  LineInfo::Mode plain_mode_ = LineInfo::kPlain;
  LineInfo::Mode kept_mode_ = LineInfo::kKept;

  // Translated lines (translate.hpp): one record per line, 0 to the last
  // line plus one, all zero (no handler) for the lines not translated.
  // The run loop meets a translated line as a kept line (keep_translated).
  ZeroArray<LineRec> recs_;
  // Where a record's handler sends the run when the run loop must take over
  // at cur_line + 1 (after a statement it ran the general way).
  LineRec stop_rec_{};
  // The flag the run stops at (never null while a run goes on).
  const volatile std::sig_atomic_t* stop_ = nullptr;
  // The current value as translated lines leave it: while `site` is set,
  // cur's kind, numbers, text and the argument text, delimiter and
  // end-of-arguments flag are still to be made from the record that left
  // it (make_value), from its exact value `x`, the value `leaf` of its
  // last argument when that is a variable, and for a product of 0 whether
  // its float is -0.
  struct LazyValue {
    const LineRec* site = nullptr;
    int64_t x = 0;
    int64_t xf = 0;  // the exact value by the floats, for a record whose floats differ (LineRec::split)
    int32_t leaf = 0;
    bool negative_zero = false;
  };
  LazyValue lazy_;
  // Runs translated lines from the record of cur_line on, until a line that
  // is not translated; then cur_line is the line before it and cur is made.
  // The handler of a translated line (the kept one while the trace is on).
  void run_records();
  static void enter_records(Engine& e);
  [[gnu::noinline]] void make_value();
  // Keeps the record `r` for line `line`, whose plain statement runs now as
  // a kept line, to run the line from now on (see keep_translated in
  // translate.cpp); false when it cannot.
  bool keep_translated(int line, const LineRec& r);
  // The same without asking whether the running statement is the line's
  // own (the caller knows), and whether lines may be translated now.
  bool keep_record(int line, const LineRec& r);
  bool may_translate(int line) const;
  void run_translated(int line);
  // Per line: the parse of a CASE condition.
  ZeroArray<const ScanEntry*> case_cond_;
  // The record of the running statement when it is the plain statement of
  // its line, whose argument text is always the same: no need to compare
  // the text. Null for every other statement.
  StatementCache* own_record_ = nullptr;
  // Where the handler of the statement after a CASE condition is kept while
  // it runs (what specialise replaces); null for a line's plain statement.
  Handler* case_handler_ = nullptr;
  bool line_in_table(int i) const { return static_cast<unsigned>(i) - 1u < static_cast<unsigned>(line_count_); }
  ZeroArray<CaseSplit*> case_split_[2];  // made for CASE lines only, owned by case_splits_
  std::vector<std::unique_ptr<CaseSplit>> case_splits_;
  // Forward-scan results per line: 0 not yet scanned, -1 no partner, else its line.
  ZeroArray<int> memo_if_, memo_endif_, memo_wend_, memo_endproc_;
  ZeroArray<uint8_t> def_offset_;  // per DEF line: place after its "(" plus 1, 0 unknown
  struct StrHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int, StrHash, std::equal_to<>> label_cache_;
  std::unordered_map<std::string, int> first_proc_;  // name -> first PROC line
  std::unordered_map<std::string, int> first_def_;   // "@NAME" -> first DEF line

  // Current line text: built when shown, from the line it was set for.
  // The line it names, and whether it is an ELSEIF line a false IF tests
  // (shown in the ELSEIF form): one word, set for every statement.
  static constexpr uint32_t kCltElseif = 0x80000000u;
  uint32_t clt_ = 0;
  int clt_line() const { return static_cast<int>(clt_ & ~kCltElseif); }
  void set_clt(int line, bool elseif = false) { clt_ = static_cast<uint32_t>(line) | (elseif ? kCltElseif : 0u); }

  int while_depth_ = 0;
  int16_t while_stack_[11] = {};
  Frame frames_[11];

  void journal_param(int k);
  void undo_params(std::size_t mark);
  Value params_[9];
  std::vector<std::pair<int, Value>> param_journal_;
  int param_saves_ = 0;

  // Scratch text for arguments that do not stand in the line table.
  Str scratch_;
  Word no_word_;

  // Argument scanner cache (scanner.cpp).
 public:
  struct ScanCache;

 private:
  std::unique_ptr<ScanCache> scan_cache_;
  std::vector<std::unique_ptr<ScanEntry*[]>> scan_slots_;  // per line: first parse at each place
  // The parse seen_entry found last: the parse found after it the time
  // before (ScanEntry::follow) is usually the next one asked for.
  mutable ScanEntry* last_seen_ = nullptr;
  ScanEntry* parse_entry(int term);
  ScanEntry* seen_entry(int term) const;
  bool take_simple(const ScanEntry& x, int term);
  [[gnu::noinline]] const ScanEntry* first_entry_slow(int term);
  bool call_by_plan(const ScanEntry& x, int term);
  bool make_plan(ScanEntry& x, int term);
  bool plan_argument(int term, PlanArg& a, ScanPlan& p, int depth);
  void end_call(int term);
  void scan_seen(const ScanEntry& x, int term);
  void take_place(const ScanEntry& en);
  void take_number(const ScanEntry& en);
  void take_literal(const ScanEntry& en);
  void take_int(int16_t v);
  void take_long(int32_t v);
  [[gnu::noinline]] ScanEntry* find_entry(int term);
  void scan_call(const ScanEntry& en, int term);
  [[gnu::noinline]] void call_without_handler(const ScanEntry& en);
  [[gnu::noinline]] void scan_value(const ScanEntry& en);
  int declared_var(const ScanEntry& en, Kind kind);
  void check_type(Expect type);
  // User functions being evaluated: one that calls itself stops at the limit
  // instead of running out of stack.
  static constexpr int kMaxUserFunctionDepth = 200;
  int user_function_depth_ = 0;
  const char* stack_base_ = nullptr;  // the stack where the run began
  std::size_t stack_budget_ = 0;      // how much of it user functions may use
  std::vector<std::unique_ptr<StatementCache>> statement_caches_;
  std::unique_ptr<StatementCache> spare_cache_;
};

}  // namespace veldar
