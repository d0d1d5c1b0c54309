// The short ways of the argument scanner (arguments taken straight from
// their parse, calls of numeric functions evaluated from a plan) against
// the general scanner: random arguments, scanned in two sessions that
// differ only in whether the short ways are on, must leave the same current
// value, argument text, delimiter, end-of-arguments flag and error state,
// in both front ends. Translated lines against the statements they stand
// for: programs run with translation on and off must leave the same state
// after every statement.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compiled_support.hpp"
#include "console/console_state.hpp"
#include "engine/scan_cache.hpp"
#include "files/files.hpp"
#include "functions/library.hpp"
#include "harness.hpp"

using namespace veldar;

namespace {

struct Gen {
  std::mt19937 rng;
  explicit Gen(uint32_t seed) : rng(seed) {}
  int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
  template <std::size_t N>
  std::string pick(const char* const (&table)[N]) {
    return table[pick(static_cast<int>(N))];
  }
  std::string blank() { return pick(4) == 0 ? " " : ""; }

  std::string leaf() {
    static const char* const kLeaves[] = {
        "0",      "1",     "-5",   "7",      "70000", "2147483647", "-2147483648", "2147483648", "3000000000",
        "1.5",    "-2.7",  "1e5",  "0.0",    "12abc", "$FF",        "I%",          "L&",         "F!",
        "S$",     "U&",    "V%",   "W!",     "i%",    "l&",         "\"12\"",      "\"ab\"",     "%ERROR",
        "@&(0)",  "@%(1)", "@!(2)", "@$(3)", "@&(9)", "@%(I%)",     "@&( 1 )",     "@LEN(S$)",   "@PI()",
        "T$",     "t$",    "\"a,b\"", "\" x \"",
    };
    return pick(kLeaves);
  }

  std::string expr(int depth) {
    if (depth > 3 || pick(10) < 4) return leaf();
    static const char* const kBinary[] = {"ADD", "SUB", "MUL", "DIV",  "DIV&", "MOD", "AND",  "OR",   "EQU",
                                          "NEQ", "GT",  "LT",  "add",  "Lt",   "EQU$", "IF",   "ADD$", "INSTR",
                                          "LT$", "MID$", "mid$"};
    static const char* const kUnary[] = {"NOT", "ABS",    "INT",    "INP",   "INPB", "LIST&", "LIST%",
                                         "LIST!", "LIST", "LEN",    "UPPER$", "LOWER$", "TRIM$", "CHR$", "ORD"};
    bool unary = pick(3) == 0;
    std::string name = unary ? pick(kUnary) : pick(kBinary);
    int arity = unary ? 1 : 2;
    if (name == "IF" || name == "MID$" || name == "mid$") arity = 3;
    if (pick(20) == 0) arity += pick(2) ? 1 : -1;  // a surplus or a missing argument
    std::string s = "@" + name + "(" + blank();
    for (int k = 0; k < arity; ++k) {
      if (k) s += blank() + "," + blank();
      s += expr(depth + 1);
    }
    return s + blank() + ")";
  }

  std::string argument() {
    static const char* const kTails[] = {"", "", ", 7", ",L&", ") x", ": PRINT 1", "; 2", " ' note", "=3"};
    return expr(0) + pick(kTails);
  }
};

const int kTerms[] = {' ', ',', ')', ':', '=', kPrintMode};

// What a scan leaves behind.
struct State {
  Kind kind;
  int16_t i;
  int32_t l;
  uint64_t f;
  std::string text;
  std::ptrdiff_t rest_from, rest_to;  // the argument text left, as offsets
  char delim;
  bool eoa;
  uint16_t error, flag;
  std::string shown;
  bool operator==(const State&) const = default;
};

std::ostream& operator<<(std::ostream& os, const State& s) {
  return os << "{kind " << int(s.kind) << ", i " << s.i << ", l " << s.l << ", f " << s.f << ", text \"" << s.text
            << "\", rest " << s.rest_from << ".." << s.rest_to << ", delim '" << s.delim << "', eoa " << s.eoa
            << ", error " << s.error << "/" << s.flag << ", shown \"" << s.shown << "\"}";
}

// A session with the variables, slots and arrays the arguments read, and the
// arguments as lines of its line table (after an END, so they never run).
class Probe {
 public:
  Probe(FrontEnd fe, bool fast, const std::vector<std::string>& args, int numwidth) : s_(fe) {
    s_.e.fast_paths = fast;
    std::string prog = "DECLARE I%, L&, F!, S$, T$\nDIM& 4\nDIM% 4\nDIM! 4\nSETERRORLEVEL -1\nEND\n";
    for (const auto& a : args) prog += "PRINT " + a + "\n";
    if (fe == FrontEnd::Source) {
      EXPECT_EQ(s_.load(prog), 0);
    } else {
      compiled_test::Compiled c = compiled_test::compile(prog);
      EXPECT_EQ(c.failed_line, 0) << c.error;
      s_.load_lines(c.records);
    }
    veldar::testing::Outcome o = s_.run();
    EXPECT_EQ(o.code, 0) << o.err;
    Engine& e = s_.e;
    e.vars.int_at(e.find_var("I%")) = 3;
    e.vars.long_at(e.find_var("L&")) = 100000;
    e.vars.float_at(e.find_var("F!")) = 2.75;
    e.vars.str_at(e.find_var("S$")).assign("42");
    e.vars.str_at(e.find_var("T$")).assign(" ab C\xe4" "d ");
    e.lists.longs = {5, -6, 7, 70000, 9};
    e.lists.ints = {1, -2, 3, -4, 5};
    e.lists.floats = {0.5, 1.5, -2.5, 3.5, 4.25};
    for (int k = 0; k <= 8; ++k) {
      Value v;
      v.set_numbers(k * 1000 + 7);
      v.f = k + 0.25;
      v.text.set("slot" + std::to_string(k));
      e.set_param(k, v);
    }
    e.numwidth = static_cast<int16_t>(numwidth);
    e.decimals = 3;
  }

  // Scans the argument of line `line` once, through the scan of the
  // expected type any or through the plain scan.
  State scan(int line, int term, bool any) {
    Engine& e = s_.e;
    std::string_view l = e.line(line);
    std::string_view a = e.front_end() == FrontEnd::Source ? l.substr(6) : l.substr(1);
    e.cur_line = line;
    e.set_args(a);
    e.cur.kind = Kind::Float;
    e.cur.i = 11;
    e.cur.l = 22;
    e.cur.f = 3.25;
    e.cur.text.set("junk");
    e.delim = '?';
    e.eoa = false;
    e.error_mode = -1;
    e.last_error = 0;
    e.error_flag = 0;
    s_.out.err.clear();
    if (any)
      e.scan_any(term);
    else
      e.scan(term);
    State st{};
    st.kind = e.cur.kind;
    st.i = e.cur.i;
    st.l = e.cur.l;
    std::memcpy(&st.f, &e.cur.f, sizeof st.f);
    st.text = std::string(e.cur.t());
    st.rest_from = e.args.b - a.data();
    st.rest_to = e.args.e - a.data();
    st.delim = e.delim;
    st.eoa = e.eoa;
    st.error = e.last_error;
    st.flag = e.error_flag;
    st.shown = s_.out.err;
    return st;
  }

 private:
  veldar::testing::Session s_;
};

void compare_ways(FrontEnd fe, uint32_t seed) {
  Gen g(seed);
  std::vector<std::string> args;
  for (int k = 0; k < 300; ++k) args.push_back(g.argument());
  for (int numwidth : {0, 7}) {
    Probe fast(fe, true, args, numwidth), slow(fe, false, args, numwidth);
    const int first = 7;  // the line of the first argument
    for (std::size_t k = 0; k < args.size(); ++k) {
      int line = first + static_cast<int>(k);
      for (int term : kTerms) {
        for (bool any : {true, false}) {
          State want = slow.scan(line, term, any);
          // The first scan makes the parse and the plan, the second uses them.
          for (int round = 0; round < 2; ++round) {
            State got = fast.scan(line, term, any);
            ASSERT_EQ(got, want) << "argument " << args[k] << ", terminator " << term << ", round " << round;
          }
        }
      }
    }
  }
}

TEST(FastPaths, AgreeWithTheGeneralScannerInSourcePrograms) {
  for (uint32_t seed : {1u, 2u, 3u}) compare_ways(FrontEnd::Source, seed);
}

TEST(FastPaths, AgreeWithTheGeneralScannerInCompiledPrograms) {
  for (uint32_t seed : {4u, 5u, 6u}) compare_ways(FrontEnd::Compiled, seed);
}

const char* const kTargets[] = {"I%", "L&", "F!", "S$", "T$"};

// Loads a source program into the session, compiled first for the token
// front end; false (after a failure) when it does not load.
bool load_program(veldar::testing::Session& s, FrontEnd fe, const std::string& prog) {
  if (fe == FrontEnd::Source) {
    int err = s.load(prog);
    EXPECT_EQ(err, 0) << prog;
    return err == 0;
  }
  compiled_test::Compiled c = compiled_test::compile(prog);
  EXPECT_EQ(c.failed_line, 0) << c.error << "\n" << prog;
  s.load_lines(c.records);
  return c.failed_line == 0;
}

// Random programs of loops, branches, jumps, procedure calls and
// assignments over the arguments above: both ways must print the same and
// end alike. Assignments of string literals to number variables show the
// representations a statement leaves behind for the next one.
std::string random_program(Gen& g) {
  std::string p =
      "DECLARE I%, L&, F!, S$, T$, K1&, K2&, K3&\nDIM& 4\nDIM% 4\nDIM! 4\nSETERRORLEVEL -1\n"
      "LET S$ = \"42\"\nLET T$ = \" ab Cd \"\nLET F! = 2.75\nLET L& = 100000\nLET I% = 3\nGOTO \"MAIN\"\n"
      "PROC P\nPARAMETERS A&, B!, C$\nPRINT A&; B!; C$; @%(1); @&(2); @!(3); @$(1)\nRETURN @ADD(A&,1)\nENDPROC\n"
      "SUB1:\nLET K3& = @ADD(K3&,@MOD(L&,7))\nRETURN\nSUB2:\nLET I% = @ADD(I%,1)\nRETURN\n"
      "DEF @TWICE(1) @MUL(@&(1),2)\n"
      "MAIN:\n";
  auto stmt = [&](int depth, auto& self) -> std::string {
    switch (g.pick(depth > 1 ? 7 : 10)) {
      case 0: return "LET " + g.pick(kTargets) + " = " + g.expr(0) + "\n";
      case 1: return "PRINT " + g.expr(0) + ", " + g.expr(1) + "; " + g.leaf() + "\n";
      case 2: return "LET " + g.pick(kTargets) + " = \"t\"\nPRINT I%; L&; F!; S$\n";
      case 3: return "P " + g.expr(1) + ", " + g.expr(1) + ", " + g.expr(1) + "\nPRINT @&(0); @$(0)\n";
      case 4: return "GOSUB \"SUB1\"\nPRINT K3&\n";
      case 5: {
        // The statement after the condition, in a loop, runs from what its
        // line keeps from the third time on.
        std::string c = (g.pick(2) ? "CASE " : "CASENOT ") + g.expr(1) + ": ";
        switch (g.pick(3)) {
          case 0: return c + "PRINT \"c\", " + g.leaf() + "\n";
          case 1: return c + "LET " + g.pick(kTargets) + " = " + g.expr(1) + "\nPRINT I%; L&; F!; S$\n";
          default: return c + "GOSUB \"SUB2\"\nPRINT I%\n";
        }
      }
      case 6: return "LIST& " + g.leaf() + " = " + g.expr(1) + "\nPRINT @LIST&(1); @TWICE(" + g.leaf() + ")\n";
      case 7: {
        std::string s = "IF " + g.expr(1) + "\n" + self(depth + 1, self) + "ELSE\n" + self(depth + 1, self) + "ENDIF\n";
        return s;
      }
      default: {
        std::string k = depth % 2 ? "K1&" : "K2&";
        return "LET " + k + " = 0\nWHILE @LT(" + k + "," + std::to_string(1 + g.pick(3)) + ")\nLET " + k + " = @ADD(" + k +
               ",1)\n" + self(depth + 1, self) + "WEND\n";
      }
    }
  };
  int n = 3 + g.pick(8);
  for (int k = 0; k < n; ++k) p += stmt(0, stmt);
  p += "PRINT I%; L&; F!; S$; T$; @LIST&(0); @LIST&(1)\n";
  return p;
}

TEST(FastPaths, ProgramsRunAlikeBothWays) {
  Gen g(7);
  for (int n = 0; n < 300; ++n) {
    std::string prog = random_program(g);
    if (load_source(prog, kMaxLines).error) continue;  // a line too long for a program
    for (FrontEnd fe : {FrontEnd::Source, FrontEnd::Compiled}) {
      veldar::testing::Outcome out[2];
      for (int fast = 0; fast < 2; ++fast) {
        veldar::testing::Session s(fe);
        s.e.fast_paths = fast == 1;
        ASSERT_TRUE(load_program(s, fe, prog));
        out[fast] = s.run();
        if (getenv("SHOW_PROGRAM") && n < 2) std::cerr << prog << "----\n" << out[fast] << "\n";
      }
      ASSERT_EQ(out[1], out[0]) << (fe == FrontEnd::Source ? "source" : "compiled") << " program:\n" << prog;
    }
  }
}

// --- translated lines against the statements they stand for ---

// Everything a statement leaves for the next one: the current value's kind
// and four representations, argument delimiter and end flag, the variables
// the programs below use (their newest entries) and the pools' counts, the
// WHILE stack, call depth, parameter slots, error state and settings.
std::string state_of(Engine& e) {
  static const char* const kNames[] = {"I%", "J%", "L&", "M&", "F!", "S$", "T$", "K1&", "K2&", "K3&", "U&", "A&"};
  std::ostringstream s;
  auto value = [&](const Value& v) {
    uint64_t f;
    std::memcpy(&f, &v.f, sizeof f);
    s << int(v.kind) << ' ' << v.i << ' ' << v.l << ' ' << f << " \"" << v.t() << '"';
  };
  s << "line " << e.cur_line << " cur ";
  value(e.cur);
  s << " delim " << int(e.delim) << " eoa " << e.eoa << " |";
  for (const char* n : kNames) {
    int idx = e.find_var(n);
    s << ' ' << n << '=';
    if (idx < 0) {
      s << '-';
      continue;
    }
    switch (pool_of(n)) {
      case Pool::Int: s << e.vars.int_at(idx); break;
      case Pool::Long: s << e.vars.long_at(idx); break;
      case Pool::Float: s << e.vars.float_at(idx); break;
      default: s << e.vars.str_at(idx).view(); break;
    }
  }
  for (int k = 0; k < 4; ++k) s << " pool" << k << '=' << e.vars.count(static_cast<Pool>(k));
  s << " | while";
  for (int k = 1; k <= e.while_depth(); ++k) s << ' ' << e.while_line(k);
  s << " | calls " << e.call_depth << " | slots";
  for (int k = 0; k <= 8; ++k) {
    s << ' ';
    value(e.param(k));
  }
  s << " | list&";
  for (int k = 0; k <= e.lists.ub_long; ++k) s << ' ' << e.lists.longs[static_cast<std::size_t>(k)];
  s << " | error " << e.error_flag << '/' << e.last_error << " mode " << e.error_mode;
  s << " | width " << e.numwidth << '/' << e.decimals;
  return s.str();
}

// The probe statement (standing in for DBCREATE, which the programs here
// do not use) records the state when it runs.
std::vector<std::string>* g_states = nullptr;
void probe(Engine& e) {
  if (g_states) g_states->push_back(state_of(e));
}
const Registry& probe_language() {
  static const Registry r = [] {
    Registry x;
    register_console_commands(x);
    register_function_library(x);
    register_file_commands(x);
    static constexpr CommandRow kProbe[] = {{Cmd::DBCREATE, probe}};
    x.register_table(kProbe);
    return x;
  }();
  return r;
}

// The program with a probe after every line.
std::string with_probes(const std::string& prog) {
  std::string out;
  std::istringstream in(prog);
  for (std::string l; std::getline(in, l);) out += l + "\nDBCREATE\n";
  return out;
}

struct Trial {
  veldar::testing::Outcome out;
  std::vector<std::string> states;  // at each probe, and at the end
  int translated = 0;               // lines that ran translated
};

Trial run_trial(const std::string& prog, FrontEnd fe, bool translate, bool alone) {
  Trial t;
  g_states = &t.states;
  veldar::testing::Session s(fe, veldar::testing::Screen::Stream, probe_language());
  s.e.translate = translate;
  s.e.translate_alone = alone;
  if (load_program(s, fe, prog)) t.out = s.run();
  g_states = nullptr;
  t.states.push_back(state_of(s.e));
  for (int k = 1; k <= s.e.line_count(); ++k) t.translated += s.e.line_translated(k);
  return t;
}

// Runs the program, as it is and with a probe after each line, translated
// and not, and compares; returns the number of lines that ran translated.
// With the probes every line stands alone: its record runs all the same.
int compare_translated(const std::string& prog, FrontEnd fe) {
  int translated = 0;
  for (bool probed : {false, true}) {
    const std::string p = probed ? with_probes(prog) : prog;
    Trial off = run_trial(p, fe, false, false), on = run_trial(p, fe, true, probed);
    const char* where = fe == FrontEnd::Source ? "source" : "compiled";
    EXPECT_EQ(off.translated, 0);
    EXPECT_EQ(on.out, off.out) << where << " program:\n" << p;
    EXPECT_EQ(on.states.size(), off.states.size()) << where << " program:\n" << p;
    for (std::size_t k = 0; k < on.states.size() && k < off.states.size(); ++k)
      if (on.states[k] != off.states[k]) {
        ADD_FAILURE() << where << " state " << k << " differs:\n translated: " << on.states[k]
                      << "\n     as text: " << off.states[k] << "\nprogram:\n" << p;
        break;
      }
    translated += on.translated;
  }
  return translated;
}

// Random loops of the statements lines are translated for (LET of integer
// and long names, WHILE and WHILENOT on calls of two leaves, WEND) mixed
// with what leaves the loops or changes how values read: GOTO out of a
// loop, undeclared names, error modes, NUMWIDTH, DECIMALS, the trace, and
// statements that show the current value's representations.
const char* const kLoopLeaves[] = {"I%",     "J%",    "L&",         "M&",          "K1&", "0",
                                        "1",      "-1",    "7",          "32767",       "-32768", "70000",
                                        "65536",  "46341", "2147483647", "-2147483648", "U&",  "1.5",
                                        "F!",     "K2&",   "-0",         "@&(1)",       "@%(2)",  "@&( 3 )",
                                        "@!(1)",  "@&(9)", "@LIST&(I%)", "@LIST&(K1&)", "@LIST&(3)", "@LIST&(-65533)",
                                        "@LIST&(L&)"};
// The indexes of LIST& statements: in the list (0 to 40), outside it, wider
// than an integer, not whole.
const char* const kListIndexes[] = {"K1&", "K2&", "I%", "0", "40", "41", "-1", "65537", "M&", "1.5"};
const char* const kLoopOps[] = {"ADD", "SUB", "MUL", "LT", "GT", "EQU", "NEQ", "add", "DIV"};
const char* const kLoopStores[] = {"I%", "J%", "L&", "M&", "U&", "F!"};

std::string loop_program(Gen& g, bool trace) {
  auto call = [&] {
    return "@" + g.pick(kLoopOps) + "(" + g.pick(kLoopLeaves) + "," + g.blank() + g.pick(kLoopLeaves) + ")";
  };
  std::string p =
      "DECLARE I%, J%, L&, M&, F!, S$, K1&, K2&, K3&\nSETERRORLEVEL -1\nLET L& = 2147483600\nLET M& = -5\n"
      "LET I% = 32000\nLET F! = 2.5\nDIM& 40\nGOTO \"MAIN\"\n"
      "PROC SHADOW\nDECLARE L&\nLET L& = @ADD(M&,3)\nLET M& = @MUL(L&,2)\nENDPROC\nPROC SLOTS\nENDPROC\n"
      "MAIN:\n";
  int label = 0, loops = 0;  // loops: the loops around the statement
  auto stmt = [&](int depth, auto& self) -> std::string {
    switch (g.pick(depth > 2 ? 9 : 12)) {
      case 0: case 1: return "LET " + g.pick(kLoopStores) + " = " + call() + "\n";
      case 2: return "LIST& " + g.pick(kListIndexes) + " = " + call() + "\n";
      case 3: {
        std::string first = "LET " + g.pick(kLoopStores) + " = " + call() + "\n";
        return first + "LET " + g.pick(kLoopStores) + " = " + call() + "\n";
      }
      case 4: {
        // What the value left: its integer, long and float representations.
        static const char* const kShow[] = {"LET J% = \"x\"\n", "LET M& = \"x\"\n", "LET F! = \"x\"\n",
                                            "PRINT I%; J%; L&; M&; F!\n", "PRINT @&(0)\n"};
        return g.pick(kShow);
      }
      case 5: {
        // SLOTS fills the parameter slots 1 to 3 with its arguments: whole
        // numbers, a float, -0, a long too wide for the integer.
        static const char* const kSettings[] = {"NUMWIDTH 9\n",        "NUMWIDTH 0\n",   "DECIMALS 2\n",
                                                "SETERRORLEVEL 0\n",   "SETERRORLEVEL -1\n", "SHADOW\n",
                                                "TRACEON\n",           "TRACEOFF\n",     "SLOTS K1&, L&, I%\n",
                                                "SLOTS 1.5, -0, 70000\n", "SLOTS @ADD(K2&,1), M&, -7\n"};
        std::string s = g.pick(kSettings);
        return !trace && s.rfind("TRACE", 0) == 0 ? "SHADOW\n" : s;
      }
      case 6: return "IF " + call() + "\n" + self(depth + 1, self) + "ENDIF\n";
      case 7: {
        // A loop left by GOTO: its entry stays on the WHILE stack (outside
        // other loops, whose WEND would return to it for ever).
        if (loops > 0) return "PRINT K1&; K2&\n";
        std::string l = "OUT" + std::to_string(++label);
        return "WHILE " + call() + "\n" + self(depth + 1, self) + "GOTO \"" + l + "\"\nWEND\n" + l + ":\n";
      }
      case 8: return "LET " + g.pick(kLoopStores) + " = " + g.pick(kLoopLeaves) + "\n";
      default: {
        std::string k = "K" + std::to_string(depth % 3 + 1) + "&";
        std::string n = std::to_string(1 + g.pick(4));
        const int form = g.pick(3);
        std::string head = form == 0   ? "WHILE @LT(" + k + "," + n + ")"
                           : form == 1 ? "WHILENOT @GT(" + k + "," + g.blank() + n + ")"
                                       // A system variable that reading changes: the loop
                                       // ends at the first warning in it, at the latest
                                       // the one of the undeclared V& below.
                                       : std::string("WHILENOT %ERROR");
        ++loops;
        std::string body = self(depth + 1, self) + self(depth + 1, self);
        --loops;
        if (form == 2) body += "IF @GT(" + k + "," + n + ")\nLET " + k + " = @ADD(" + k + ",V&)\nENDIF\n";
        return "LET " + k + " = 0\n" + head + "\nLET " + k + " = @ADD(" + k + ",1)\n" + body + "WEND\n";
      }
    }
  };
  int n = 3 + g.pick(6);
  for (int k = 0; k < n; ++k) p += stmt(0, stmt);
  return p;
}

// Programs written to reach what the random ones may miss.
const char* const kLoopPrograms[] = {
    // The benchmark's loop, and the same with the representations shown.
    "DECLARE I&, S&\nLET I& = 0\nLET S& = 0\nWHILE @LT(I&,3000)\nLET I& = @ADD(I&,1)\nLET S& = @ADD(S&,I&)\nWEND\n"
    "PRINT S&\n",
    // Wrapping longs and integers, comparisons whose long and float
    // disagree, a product of -0, and a float literal the records leave to
    // the scanner (lines run translated from their third run on).
    "DECLARE L&, M&, I%, J%, F!, K&\nLET K& = 0\nWHILE @LT(K&,4)\nLET K& = @ADD(K&,1)\n"
    "LET L& = @MUL(2147483647,2147483647)\nLET I% = @ADD(32767,K&)\nLET J% = @LT(-2147483648,K&)\nLET F! = \"x\"\n"
    "PRINT L&; I%; J%; F!\nLET J% = @GT(2147483647,-1)\nLET F! = \"x\"\nLET M& = @MUL(0,-3)\nLET F! = \"x\"\n"
    "LET L& = @SUB(-2147483648,K&)\nLET I% = @MUL(L&,L&)\nLET F! = \"x\"\nLET L& = @ADD(L&,1.5)\nLET F! = \"x\"\n"
    "PRINT L&; J%; F!; I%\nWEND\n",
    // Eleven open loops: error 108 when the program goes on; the eleventh
    // WHILE skips its loop.
    "DECLARE K&\nSETERRORLEVEL -1\nLET K& = 0\nA:\nWHILE @LT(K&,11)\nLET K& = @ADD(K&,1)\nGOTO \"A\"\nWEND\n"
    "PRINT K&; %ERROR\n",
    // Undeclared names: the records leave the line to the statement.
    "DECLARE K&\nSETERRORLEVEL -1\nLET K& = 0\nWHILE @LT(K&,3)\nLET K& = @ADD(K&,1)\nLET U& = @ADD(K&,1)\n"
    "LET K& = @ADD(K&,V&)\nWEND\nPRINT K&; %ERROR\n",
    "DECLARE K&\nLET K& = 0\nWHILE @LT(K&,3)\nLET K& = @ADD(K&,1)\nLET U& = @ADD(K&,1)\nWEND\n",
    // A local of the same name inside the loop: the newest entry counts.
    "DECLARE K&, L&\nLET K& = 0\nLET L& = 5\nGOTO \"M\"\nPROC P\nDECLARE L&\nLET L& = @ADD(K&,100)\n"
    "WHILE @LT(L&,103)\nLET L& = @ADD(L&,1)\nWEND\nPRINT L&\nENDPROC\nM:\nWHILE @LT(K&,4)\nLET K& = @ADD(K&,1)\nP\n"
    "LET L& = @ADD(L&,K&)\nWEND\nPRINT L&\n",
    // NUMWIDTH and DECIMALS between translated lines.
    "DECLARE K&, F!\nLET K& = 0\nWHILE @LT(K&,3)\nLET K& = @ADD(K&,K&)\nNUMWIDTH 8\nLET K& = @ADD(K&,1)\n"
    "DECIMALS 1\nWEND\nNUMWIDTH 0\nPRINT K&\n",
    // Loops on system variables: one that reading resets, one that a
    // warning set (left by GOTO), eleven open loops on that one (error 108
    // once the variable was read), and one that nothing provides (error
    // 100: the statement reads it).
    "DECLARE K&, V&\nSETERRORLEVEL -1\nLET K& = 0\nWHILENOT %ERROR\nLET K& = @ADD(K&,1)\nIF @GT(K&,3)\n"
    "LET K& = @ADD(K&,U&)\nENDIF\nWEND\nPRINT K&; %ERROR\nWHILENOT %ERRNUMBER\nLET V& = @ADD(V&,1)\n"
    "LET V& = @ADD(V&,W&)\nWEND\nPRINT V&; %ERRNUMBER\n",
    "DECLARE K&\nSETERRORLEVEL -1\nLET K& = @ADD(0,U&)\nLET K& = 0\nWHILE %ERRNUMBER\n"
    "LET K& = @ADD(K&,%ERRNUMBER)\nIF @GT(K&,600)\nGOTO \"OUT\"\nENDIF\nWEND\nOUT:\nPRINT K&\n",
    "DECLARE K&\nSETERRORLEVEL -1\nLET K& = @ADD(0,U&)\nLET K& = 0\nA:\nWHILE %ERRNUMBER\nLET K& = @ADD(K&,1)\n"
    "IF @LT(K&,12)\nGOTO \"A\"\nENDIF\nLET K& = @ADD(K&,100)\nWEND\nPRINT K&; %ERROR\n",
    "DECLARE K&\nSETERRORLEVEL -1\nLET K& = 0\nWHILENOT %MOUSEX\nLET K& = @ADD(K&,1)\nIF @GT(K&,2)\n"
    "GOTO \"B\"\nENDIF\nWEND\nB:\nPRINT K&; %ERROR\n",
    // Values of built-in functions that no plan evaluates, into names of
    // every pool: fractions, longs too wide for an integer, texts into
    // numbers and numbers into texts, an undeclared name (error 215), and
    // warnings from within the function.
    "DECLARE I%, L&, F!, S$, K&\nSETERRORLEVEL -1\nLET K& = 0\nWHILE @LT(K&,4)\nLET K& = @ADD(K&,1)\n"
    "LET I% = @DIV(@MUL(K&,7),2)\nLET L& = @VAL(\"70000.5\")\nLET I% = @VAL(\"70000.5\")\nLET F! = @DIV(K&,3)\n"
    "LET S$ = @STR$(F!)\nLET I% = @STR$(@DIV(K&,-2))\nLET F! = @VAL(S$)\nLET L& = @LEN(S$)\nLET U% = @LEN(S$)\n"
    "LET S$ = @DIV(K&,0)\nLET L& = @VAL(\"-2147483649\")\nLET I% = @SUBSTR$(S$,1,2)\nLET F! = \"x\"\n"
    "PRINT I%; L&; F!; S$; %ERROR\nWEND\n",
    // END inside a loop, and a loop whose WEND is missing.
    "DECLARE K&\nLET K& = 0\nWHILE @LT(K&,5)\nLET K& = @ADD(K&,1)\nIF @EQU(K&,3)\nEND\nENDIF\nWEND\n",
    "DECLARE K&\nSETERRORLEVEL -1\nLET K& = 9\nWHILE @LT(K&,5)\nLET K& = @ADD(K&,1)\n",
};

// Programs with procedure and user function calls and the parameter slots.
const char* const kCallPrograms[] = {
    // The calls benchmark, smaller.
    "DECLARE I&, S&, T&\nPROC DIFF\nPARAMETERS A&, B&\nRETURN @SUB(A&,B&)\nENDPROC\n"
    "DEF @DIFF2(2) @SUB(@&(1),@&(2))\nLET I& = 0\nWHILE @LT(I&,300)\nLET I& = @ADD(I&,1)\nDIFF I&, S&\n"
    "LET S& = @&(0)\nWEND\nPRINT S&\nLET I& = 0\nWHILE @LT(I&,300)\nLET I& = @ADD(I&,1)\n"
    "LET T& = @DIFF2(I&,T&)\nWEND\nPRINT T&\n",
    // Slots as leaves and alone, in integer and long names, after calls
    // that fill them with whole numbers, floats, -0 and wide longs; the
    // value a slot leaves (its own representations and text) shown.
    "DECLARE K&, L&, I%, F!\nSETERRORLEVEL -1\nGOTO \"M\"\nPROC P\nRETURN @MUL(@&(1),2)\nENDPROC\nM:\nLET K& = 0\n"
    "WHILE @LT(K&,6)\nLET K& = @ADD(K&,1)\nP K&, 2.5, -0, 70000\nLET L& = @&(0)\nLET I% = @&(4)\n"
    "LET F! = \"x\"\nLET L& = @ADD(@&(1),@%(4))\nLET I% = @SUB(K&,@&(2))\nLET F! = \"x\"\n"
    "LET L& = @MUL(@&(3),@&(1))\nLET I% = @%(2)\nLET L& = @SUB(@&(3),1)\nLET F! = \"x\"\nPRINT L&; I%; F!\n"
    "P 1.5\nLET L& = @&(1)\nLET I% = @ADD(1,@&(1))\nLET F! = \"x\"\nPRINT L&; I%; F!\nWEND\n",
    // A user function between slot reads changes the slots; NUMWIDTH between
    // a slot's read and the value's use.
    "DECLARE K&, L&\nDEF @F(1) @ADD(@&(1),1)\nLET K& = 0\nWHILE @LT(K&,4)\nLET K& = @ADD(K&,1)\n"
    "LET L& = @F(K&)\nLET L& = @ADD(@&(1),K&)\nLET L& = @&(1)\nNUMWIDTH 6\nPRINT L&; @&(1)\nWEND\n",
    // Calls of one and two arguments, variables of both pools and literals,
    // PARAMETERS of both pools and with more names than arguments, RETURN
    // of a literal last leaf and of a product of -0; the slots' texts shown
    // (NUMWIDTH changes between the calls).
    "DECLARE K&, L&, I%, S$\nSETERRORLEVEL -1\nGOTO \"M\"\nPROC ONE\nPARAMETERS A%\nRETURN @MUL(A%,-3)\nENDPROC\n"
    "PROC TWO\nPARAMETERS A&, B%\nRETURN @SUB(B%,7)\nENDPROC\nPROC THREE\nPARAMETERS A&, B&, C&\n"
    "RETURN @ADD(C&,A&)\nENDPROC\nPROC ZERO\nPARAMETERS A&\nRETURN @MUL(A&,0)\nENDPROC\nM:\nLET K& = 0\n"
    "WHILE @LT(K&,5)\nLET K& = @ADD(K&,1)\nONE K&\nLET L& = @&(0)\nLET S$ = @$(0)\nPRINT L&; S$; @$(1)\n"
    "LET I% = @ADD(I%,K&)\nTWO 70000, I%\nLET L& = @&(0)\nLET S$ = @$(1)\nPRINT L&; S$; @$(2); @!(0)\n"
    "THREE K&, 12\nLET L& = @&(0)\nLET S$ = @$(0)\nPRINT L&; S$\nZERO -5\nLET F! = \"x\"\nPRINT @!(0); @$(1)\n"
    "ONE 70000\nLET I% = @%(0)\nNUMWIDTH 4\nWEND\nPRINT I%\n",
    // User functions with literal and variable arguments of both pools: a
    // value still to be made from a slot before a call changes the slots, a
    // body reading a global name and a slot past its count, a product of
    // -0, a name to store into that is not declared (after the slots
    // changed), an argument that is not, and one argument too many.
    "DECLARE K&, L&, M&, I%, S$, F!\nSETERRORLEVEL -1\nDEF @F(1) @ADD(@&(1),1)\nDEF @G(2) @MUL(@&(2),@&(1))\n"
    "DEF @H(1) @SUB(K&,@&(1))\nDEF @J(2) @ADD(@&(1),@&(3))\nLET K& = 0\nWHILE @LT(K&,4)\nLET K& = @ADD(K&,1)\n"
    "LET L& = @&(1)\nLET M& = @F(5)\nPRINT L&; M&; @$(1)\nLET I% = @G(I%,-3)\nLET F! = \"x\"\nLET S$ = @$(2)\n"
    "LET M& = @H(70000)\nLET M& = @J(K&,2)\nLET U& = @F(K&)\nLET M& = @F(U&)\nLET M& = @F(K&,7)\n"
    "PRINT M&; I%; F!; S$; @$(1); %ERROR\n"
    "NUMWIDTH 3\nWEND\n",
    // RETURN without a call (error 111), ENDPROC without one (112), a
    // procedure calling itself past the depth limit (error 114), a name not
    // declared as an argument, a call without arguments and RETURN without
    // a value.
    "DECLARE K&, L&\nSETERRORLEVEL -1\nGOTO \"M\"\nPROC DEEP\nPARAMETERS A&\nLET L& = @ADD(L&,1)\nDEEP A&\n"
    "RETURN @ADD(A&,1)\nENDPROC\nPROC BACK\nRETURN @ADD(K&,1)\nENDPROC\nPROC UNDECLARED\nENDPROC\n"
    "PROC NONE\nLET L& = @ADD(L&,2)\nRETURN\nENDPROC\nM:\nLET K& = 0\nWHILE @LT(K&,3)\nNONE\nLET K& = @ADD(K&,0)\n"
    "ENDPROC\nRETURN\n"
    "LET K& = @ADD(K&,1)\nDEEP K&\nLET L& = @&(0)\nBACK K&\nLET L& = @ADD(L&,@&(0))\nRETURN @ADD(K&,1)\n"
    "UNDECLARED U&, K&\nPRINT L&; %ERROR\nWEND\n",
};

// Programs with the long list: LIST& and @LIST& as a call's second argument.
const char* const kListPrograms[] = {
    // The arrays benchmark, smaller.
    "DECLARE J&, K&, S&\nDIM& 50\nWHILE @LT(K&,3)\nLET K& = @ADD(K&,1)\nLET J& = 0\nWHILE @LT(J&,51)\n"
    "LIST& J& = @ADD(J&,K&)\nLET J& = @ADD(J&,1)\nWEND\nLET J& = 0\nWHILE @LT(J&,51)\n"
    "LET S& = @ADD(S&,@LIST&(J&))\nLET J& = @ADD(J&,1)\nWEND\nWEND\nPRINT S&\n",
    // The element's float is its index's: sums, a product of -0 and a
    // comparison whose long and float disagree; indexes wider than an
    // integer, literal and integer indexes, indexes outside the list
    // (error 207), the list made smaller and larger on the way.
    "DECLARE J&, K&, S&, M&, I%, F!\nSETERRORLEVEL -1\nDIM& 5\nLET K& = 0\nWHILE @LT(K&,5)\nLET K& = @ADD(K&,1)\n"
    "LIST& K& = @MUL(K&,-3)\nLET S& = @ADD(S&,@LIST&(K&))\nLET F! = \"x\"\nLET J& = @ADD(65536,K&)\n"
    "LET S& = @SUB(S&,@LIST&(J&))\nLET F! = \"x\"\nLIST& J& = @ADD(J&,1)\nLET M& = @MUL(0,@LIST&(-65536))\n"
    "LET F! = \"x\"\nLET I% = @LT(S&,@LIST&(J&))\nLET F! = \"x\"\nLIST& 7 = @ADD(K&,1)\n"
    "LET S& = @ADD(S&,@LIST&(9))\nLET I% = 2\nLIST& I% = @ADD(I%,2)\nLET S& = @ADD(K&,@LIST&(3))\n"
    "PRINT S&; M&; I%; F!; %ERROR\nNUMWIDTH 5\nIF @EQU(K&,2)\nDIM& 2\nENDIF\nIF @EQU(K&,4)\nDIM& 9\nENDIF\nWEND\n",
    // No list: every LIST& and @LIST& is error 207.
    "DECLARE K&, S&\nSETERRORLEVEL -1\nLET K& = 0\nWHILE @LT(K&,3)\nLET K& = @ADD(K&,1)\nLIST& K& = @ADD(K&,1)\n"
    "LET S& = @ADD(S&,@LIST&(K&))\nWEND\nPRINT S&; %ERROR\n",
};

// compare_translated for each program, in both front ends and with the
// trace on (which shows every statement, translated or not); the number of
// lines that ran translated.
template <std::size_t N>
int compare_programs(const char* const (&programs)[N]) {
  int translated = 0;
  for (const char* prog : programs) {
    for (FrontEnd fe : {FrontEnd::Source, FrontEnd::Compiled}) translated += compare_translated(prog, fe);
    translated += compare_translated(std::string("TRACEON\n") + prog, FrontEnd::Source);
  }
  return translated;
}

TEST(TranslatedLines, ListsLeaveWhatTheirStatementsLeave) { EXPECT_GT(compare_programs(kListPrograms), 0); }

TEST(TranslatedLines, CallsAndSlotsLeaveWhatTheirStatementsLeave) { EXPECT_GT(compare_programs(kCallPrograms), 0); }

TEST(TranslatedLines, LeaveWhatTheirStatementsLeave) { EXPECT_GT(compare_programs(kLoopPrograms), 0); }

TEST(TranslatedLines, AnInterruptStopsALoopOfTranslatedLines) {
  const std::string prog = "DECLARE K&\nLET K& = 0\nWHILE @LT(K&,1)\nLET K& = @SUB(K&,0)\nWEND\n";
  for (FrontEnd fe : {FrontEnd::Source, FrontEnd::Compiled}) {
    veldar::testing::Session s(fe);
    ASSERT_TRUE(load_program(s, fe, prog));
    veldar::testing::Outcome o = s.run(std::chrono::milliseconds(200), true);
    EXPECT_TRUE(o.timed_out);
    EXPECT_TRUE(s.e.line_translated(3) && s.e.line_translated(4) && s.e.line_translated(5));
    // Stopped at the WEND, with the value of the LET made.
    EXPECT_EQ(s.e.cur.kind, Kind::Float);
    EXPECT_EQ(s.e.cur.t(), "0");
  }
}

TEST(TranslatedLines, RandomLoopsRunAlikeBothWays) {
  Gen g(11);
  int translated = 0;
  for (int n = 0; n < 150; ++n) {
    std::string src = loop_program(g, true), both = loop_program(g, false);
    translated += compare_translated(src, FrontEnd::Source);
    for (FrontEnd fe : {FrontEnd::Source, FrontEnd::Compiled}) translated += compare_translated(both, fe);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(translated, 1000);
}

TEST(TranslatedLines, RandomProgramsRunAlikeBothWays) {
  Gen g(13);
  for (int n = 0; n < 100; ++n) {
    std::string prog = random_program(g);
    if (load_source(prog, kMaxLines).error || load_source(with_probes(prog), kMaxLines).error) continue;
    for (FrontEnd fe : {FrontEnd::Source, FrontEnd::Compiled}) compare_translated(prog, fe);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
