// The short ways of the argument scanner (arguments taken straight from
// their parse, calls of numeric functions evaluated from a plan) against
// the general scanner: random arguments, scanned in two sessions that
// differ only in whether the short ways are on, must leave the same current
// value, argument text, delimiter, end-of-arguments flag and error state,
// in both front ends.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compiled_support.hpp"
#include "engine/scan_cache.hpp"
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
        if (fe == FrontEnd::Source) {
          ASSERT_EQ(s.load(prog), 0) << prog;
        } else {
          compiled_test::Compiled c = compiled_test::compile(prog);
          ASSERT_EQ(c.failed_line, 0) << c.error << "\n" << prog;
          s.load_lines(c.records);
        }
        out[fast] = s.run();
        if (getenv("SHOW_PROGRAM") && n < 2) std::cerr << prog << "----\n" << out[fast] << "\n";
      }
      ASSERT_EQ(out[1], out[0]) << (fe == FrontEnd::Source ? "source" : "compiled") << " program:\n" << prog;
    }
  }
}

}  // namespace
