// The interpreter's statements as a user sees them: output, message boxes
// (as lines) and the exit code of small programs.
#include <gtest/gtest.h>

#include "engine/messages.hpp"
#include "harness.hpp"

using veldar::testing::run_program;

namespace {

struct Case {
  const char* name;
  const char* program;
  const char* out;
  const char* err;
  int code;
};

// Runs the program once and checks output, message text and exit code as three separate
// expectations. A failing part therefore does not hide the other two or stop the remaining cases.
// Each failure is tagged with the case's name because all cases of a TEST share one test body.
void check(const Case& c) {
  // run_program takes the whole program text, with newline-separated lines, and returns what the
  // run printed to output, what it showed as message boxes, and its exit code.
  auto o = run_program(c.program);
  EXPECT_EQ(o.out, c.out) << c.name;
  EXPECT_EQ(o.err, c.err) << c.name;
  EXPECT_EQ(o.code, c.code) << c.name;
}

// In the first case, the skip past a false IF counts the nested IF/ENDIF pair. The inner ENDIF
// does not end the outer skip, so only the outer ELSE runs and prints "d". In the ELSEIF chain,
// only the third branch runs ("3"), then control jumps past ELSE to ENDIF ("5").
TEST(Blocks, ControlFlow) {
  const Case cases[] = {
      {"false IF skips a nested block and its ELSE",
       "IF 0\nIF 1\nPRINT \"a\"\nELSE\nPRINT \"b\"\nENDIF\nPRINT \"c\"\nELSE\nPRINT \"d\"\nENDIF\n", "d\n", "", 0},
      {"ELSEIF chain: the first true branch runs, ELSE skips to ENDIF",
       "IF 0\nPRINT 1\nELSEIF 0\nPRINT 2\nELSEIF 1\nPRINT 3\nELSE\nPRINT 4\nENDIF\nPRINT 5\n", "3\n5\n", "", 0},
      {"ELSEIF after IFNOT reads its condition upper-cased",
       "DECLARE A$\nLET A$ = \"ab\"\nIF 0\nELSEIF @EQU$(A$,\"ab\")\nPRINT \"if\"\nENDIF\n"
       "IFNOT 1\nELSEIF @EQU$(A$,\"ab\")\nPRINT \"ifnot\"\nELSE\nPRINT \"upper\"\nENDIF\n",
       "if\nupper\n", "", 0},
      {"keywords are prefixes: ENDIFX ends a skip", "IF 0\nPRINT 1\nENDIFX\nPRINT 2\n", "2\n", "", 0},
      {"ELSEIF without a blank is an ELSE", "IF 0\nPRINT 1\nELSEIFX\nPRINT 2\nENDIF\n", "2\n", "", 0},
      {"WHILE with a false condition skips its body", "WHILE 0\nPRINT \"x\"\nWEND\nPRINT \"y\"\n", "y\n", "", 0},
      {"WHILE loops and nests",
       "DECLARE I%, J%\nWHILE @LT(I%,2)\nINC I%\nLET J% = 0\nWHILENOT @EQU(J%,2)\nINC J%\nPRINT I%;J%\nWEND\nWEND\n",
       "11\n12\n21\n22\n", "", 0},
      {"CASE and CASENOT", "CASE 1: PRINT \"t\"\nCASE 0: PRINT \"f\"\nCASENOT 0: PRINT \"n\"\nCASE 1: CASENOT 0: PRINT \"b\"\n",
       "t\nn\nb\n", "", 0},
      {"comments", "REM x\n' y\nPRINT \"a'b\" ' note\nPRINT @ADD(1,2) 'c\n", "a'b\n3.000000\n", "", 0},
      {"a label line does nothing; GOTO continues after it",
       "GOTO \"weiter\"\nPRINT 1\nWeiter:\nPRINT 2\n", "2\n", "", 0},
      {"GOTO with an unquoted label warns and still jumps",
       "SETERRORLEVEL 0\nGOTO ziel\nPRINT 1\nZIEL:\nPRINT 2\n", "2\n", "", 0},
      {"END stops with exit code 0", "PRINT 1\nEND\nPRINT 2\n", "1\n", "", 0},
      {"a DEF line does nothing when it runs", "DEF @F(0) 1\nPRINT @F()\n", "1\n", "", 0},
  };
  // Every case is checked even after one fails, since check uses EXPECT and not ASSERT.
  for (const Case& c : cases) check(c);
}

TEST(Blocks, Errors) {
  const Case cases[] = {
      {"IF without ENDIF", "IF 0\nPRINT 1\n", "", "FEHLER!\nENDIF bzw. ELSE nicht gefunden!\n   1: IF 0\n", 2},
      {"IFNOT without ENDIF", "IFNOT 1\nPRINT 1\n", "", "FEHLER!\nENDIF nicht gefunden!\n   1: IFNOT 1\n", 2},
      {"ELSE without ENDIF", "IF 1\nELSE\nPRINT 1\n", "", "FEHLER!\nENDIF nicht gefunden!\n   2: ELSE\n", 2},
      {"WHILE without WEND", "WHILE 0\n", "", "FEHLER!\nWEND nicht gefunden!\n   1: WHILE 0\n", 2},
      {"WEND without WHILE", "WHILE 0\nWEND\nWEND\n", "", "FEHLER!\nWHILE fehlt!\n   3: WEND\n", 2},
      {"eleven open WHILE loops",
       "WHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\n", "",
       "FEHLER!\nZu tiefe WHILE-Verschachtelung!\n  11: WHILE 1\n", 2},
      {"GOTO to a missing label", "GOTO \"nix\"\n", "", "FEHLER!\nLabel nicht gefunden: NIX:\n   1: GOTO \"nix\"\n", 2},
      {"unknown command", "FOO 1\n", "", "FEHLER!\nBefehl unbekannt: FOO\n   1: FOO 1\n", 2},
      {"a tab does not separate the command word", "PRINT\t1\n", "",
       "FEHLER!\nBefehl unbekannt: PRINT\t1\n   1: PRINT\t1\n", 2},
      {"text after a label's colon makes a command", "FOO: PRINT 1\n", "",
       "FEHLER!\nBefehl unbekannt: FOO:\n   1: FOO: PRINT 1\n", 2},
      {"a second CASE is no prefix", "CASE 1: CASE 1: PRINT 1\n", "",
       "FEHLER!\nBefehl unbekannt: CASE\n   1: CASE 1: CASE 1: PRINT 1\n", 2},
  };
  for (const Case& c : cases) check(c);
}

// In the first case, P "a","b","c" fills slots 1 to 3. The next call, P "x","y", sets only slots 1
// and 2, so slot 3 still prints "c". In the 300-iteration case, 300 calls with three parameters
// each must still restore V%, W% and L& to 1, 3 and 300, printed together as "13300".
TEST(Procedures, Calls) {
  const Case cases[] = {
      {"slots above the last argument keep the previous call's values",
       "PROC P\nPRINT @$(1), @$(2), @$(3)\nENDPROC\nP \"a\",\"b\",\"c\"\nP \"x\",\"y\"\n", "a b c\nx y c\n", "", 0},
      {"RETURN with a value sees the locals",
       "PROC F\nPARAMETERS X%\nDECLARE L%\nLET L% = @ADD(X%,10)\nRETURN L%\nENDPROC\nF 5\nPRINT @%(0)\n", "15\n", "",
       0},
      {"locals vanish on return, the outer variable shows again",
       "DECLARE V%\nLET V% = 1\nPROC P\nDECLARE V%\nLET V% = 2\nPRINT V%\nENDPROC\nP\nPRINT V%\n", "2\n1\n", "", 0},
      {"all locals vanish on return, in every pool, however often the procedure runs",
       "DECLARE V%, W%, L&\nLET V% = 1\nLET W% = 3\nLET L& = 5\nPROC P\nPARAMETERS V%, W%, L&\nENDPROC\n"
       "LET L& = 0\nWHILE @LT(L&,300)\nP 2, 4, 6\nLET L& = @ADD(L&,1)\nWEND\nPRINT V%; W%; L&\n",
       "13300\n", "", 0},
      {"area variables stay after the return",
       "PROC P\nDECLARE B#\nDIM B#, 10\nENDPROC\nP\nBYTE B#, 3 = 65\nPRINT @BYTE(B#, 3)\n", "65\n", "", 0},
      {"ENDPROC ends a GOSUB", "GOSUB \"SUB\"\nPRINT \"back\"\nEND\nSUB:\nPRINT \"in\"\nENDPROC\n", "in\nback\n", "", 0},
      {"a quoted comma stays in its argument; a ninth argument is not evaluated",
       "PROC P\nPRINT @$(1)\nPRINT @$(8)\nENDPROC\nP \"a,b\", 2, 3, 4, 5, 6, 7, 8, @FOO(1)\n", "a,b\n8\n", "", 0},
      {"PARAMETERS takes each type from its slot, skipping area names",
       "PROC P\nPARAMETERS A%, B#, C$, D!, E&\nPRINT A%; C$; D!; E&\nENDPROC\nP 1, 2, \"x\", 2.5, 70000\n",
       "1x2.50000070000\n", "", 0},
      {"recursion finds its own PROC line",
       "DECLARE N%\nPROC R\nINC N%\nCASE @LT(N%,5): R\nENDPROC\nR\nPRINT N%\n", "5\n", "", 0},
      {"falling into a PROC skips it, nested PROC lines included",
       "PRINT 1\nPROC A\nPROC B\nENDPROC\nPRINT 9\nENDPROC\nPRINT 2\n", "1\n2\n", "", 0},
      {"a user function sees its arguments and keeps the caller's block",
       "DEF @SQ(1) @MUL(@%(1),@%(1))\nPROC P\nPRINT @SQ(@%(1)); @%(1)\nENDPROC\nP 7\n", "49.0000007\n", "", 0},
  };
  for (const Case& c : cases) check(c);
}

TEST(Procedures, Errors) {
  const Case cases[] = {
      {"a procedure below its call is not found, and the message says so", "SHOW\nPROC SHOW\nENDPROC\n", "",
       "FEHLER!\nProzedur steht unter ihrem Aufruf: SHOW\n   1: SHOW\n", 2},
      {"the error number stays 102", "SETERRORLEVEL -1\nSHOW\nPRINT %ERRNUMBER\nEND\nPROC SHOW\nENDPROC\n", "102\n",
       "", 0},
      {"the eleventh nested call", "DECLARE N%\nPROC R\nINC N%\nR\nENDPROC\nR\n", "",
       "FEHLER!\nZu tiefe GOSUB/PROC-Verschachtelung!\n   4: R\n", 2},
      {"RETURN without a call", "RETURN\n", "", "FEHLER!\nGOSUB/PROC fehlt!\n   1: RETURN\n", 2},
      {"ENDPROC without a call", "ENDPROC\n", "", "FEHLER!\nPROC fehlt!\n   1: ENDPROC\n", 2},
      {"PROC without ENDPROC", "PROC X\nPRINT 1\n", "", "FEHLER!\nENDPROC nicht gefunden!\n   1: PROC X\n", 2},
      {"GOSUB to a missing label", "GOSUB \"x\"\n", "", "FEHLER!\nLabel nicht gefunden: X:\n   1: GOSUB \"x\"\n", 2},
      {"a user function below its call", "PRINT @SQ(2)\nDEF @SQ(1) @MUL(@%(1),@%(1))\n", "",
       "FEHLER!\nFunktion unbekannt: @SQ\n   1: PRINT @SQ(2)\n", 2},
      {"a user function with too many parameters", "DEF @F(9) 1\nPRINT @F(1)\n", "",
       "FEHLER!\nParameterzahl falsch!\n   2: PRINT @F(1)\n", 2},
      {"a user function that calls itself stops", "DEF @F(1) @F(@%(1))\nPRINT @F(1)\n", "",
       "FEHLER!\nZu tiefe GOSUB/PROC-Verschachtelung!\n   2: PRINT @F(1)\n", 2},
  };
  for (const Case& c : cases) check(c);
}

TEST(Procedures, SelfCallingFunctionWithDeepBodyStopsBeforeTheStackEnds) {
  std::string body = "@F()";
  // Wraps the body once per pass. After two passes it reads "@ADD(@ADD(@F(),1),1)"; after 27 the
  // self-call sits 27 calls deep.
  for (int i = 0; i < 27; ++i) body = std::string("@ADD(") + body + ",1)";
  auto o = run_program("DEF @F(0) " + body + "\nPRINT @F()\n");
  EXPECT_EQ(o.err, "FEHLER!\nZu tiefe GOSUB/PROC-Verschachtelung!\n   2: PRINT @F()\n");
  EXPECT_EQ(o.code, 2);
}

// Each call makes two more until the depth error, which the program
// ignores: the run would never end, so an interrupt must stop it.
TEST(Procedures, FunctionCallingItselfTwiceStopsAtAnInterrupt) {
  // A Session is used instead of run_program because this run needs a time limit.
  veldar::testing::Session t;
  // load returns 0 when the program text is accepted; ASSERT stops the test here otherwise, since
  // running would be meaningless.
  ASSERT_EQ(t.load("SETERRORLEVEL -1\nDEF @F(0) @ADD(@F(),@F())\nPRINT @F()\n"), 0);
  // may_loop set to true lets the run be cut off after 100 ms instead of counting as a failure.
  // The outcome then reports timed_out.
  veldar::testing::Outcome o = t.run(std::chrono::milliseconds(100), /*may_loop=*/true);
  EXPECT_TRUE(o.timed_out);
}

// The conversion cases trace integer wrap on assignment. For example, 40000 stored in A% prints
// 40000 − 65536 = −25536, and 70000 in ADD prints 4464 = 70000 − 65536. INC on 32767 likewise
// gives −32768, and DEC brings it back to 32767.
TEST(Variables, Assignments) {
  const Case cases[] = {
      {"conversions on assignment",
       "DECLARE A%, F!, L&, S$\nLET A% = 3.7\nPRINT A%\nLET F! = 3.7\nLET A% = F!\nPRINT A%\nLET A% = 40000\n"
       "PRINT A%\nLET F! = -2.7\nLET L& = F!\nPRINT L&\nLET F! = 3000000000\nLET L& = F!\nPRINT L&\n"
       "LET S$ = \"42\"\nLET A% = S$\nPRINT A%\nLET L& = 1e5\nPRINT L&\nLET F! = 1e5\nPRINT F!\n",
       "0\n3\n-25536\n-2\n0\n42\n0\n100000.000000\n", "", 0},
      {"INC wraps", "DECLARE A%\nLET A% = 32767\nINC A%\nPRINT A%\nDEC A%\nPRINT A%\n", "-32768\n32767\n", "", 0},
      {"ADD and SUB take the integer representation",
       "DECLARE A%\nADD A%, 70000\nPRINT A%\nSUB A%, 5\nPRINT A%\n", "4464\n4459\n", "", 0},
      {"the newest declaration wins",
       "DECLARE A%\nLET A% = 1\nDECLARE a%\nPRINT A%\nLET a% = 5\nPRINT A%\n", "0\n5\n", "", 0},
      {"a string literal leaves the numbers of the previous scan",
       "DECLARE A%\nLET A% = 7\nLET A% = \"x\"\nPRINT A%\n", "7\n", "", 0},
      {"list arrays", "DIM% 10\nLIST% 10 = 5\nLIST 3 = 4\nPRINT @LIST%(10); @LIST%(3); @LIST%(0)\n"
       "DIM$ 2\nLIST$ 1 = \"x\"\nPRINT @LIST$(1)\nDIM! 1\nLIST! 1 = 2.5\nPRINT @LIST!(1)\n"
       "DIM& 1\nLIST& 0 = 70000\nPRINT @LIST&(0)\n",
       "540\nx\n2.500000\n70000\n", "", 0},
      {"DIM% accepts bounds beyond 9999", "DIM% 20000\nLIST% 20000 = 1\nPRINT @LIST%(20000)\n", "1\n", "", 0},
      {"area variables: bytes, words, texts",
       "DECLARE B#\nDIM B#, 100\nBYTE B#, 100 = 321\nWORD B#, 0 = -25536\nSTRING B#, 10 = \"Hallo\"\n"
       "PRINT @BYTE(B#,100); \" \"; @WORD(B#,0); \" \"; @STRING$(B#,10)\nDISPOSE B#\nDIM B#, 3\n"
       "STRING B#, 1 = \"abcdef\"\nPRINT @STRING$(B#,1)\n",
       "65 -25536 Hallo\nabc\n", "", 0},
      {"a 33-character name never matches",
       "SETERRORLEVEL 0\nDECLARE ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE%, ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF%\n"
       "LET ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE% = 3\nPRINT ABCDEFGHIJKLMNOPQRSTUVWXYZABCDE%\n"
       "PRINT ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF%\nPRINT %ERRNUMBER\n",
       "3\n3\n215\n", "", 0},
  };
  // The "newest declaration wins" case shows that names are matched without regard to case. After
  // DECLARE a%, A% reads the new, zeroed entry.
  for (const Case& c : cases) check(c);
}

// Range errors print "Bereichsgrenze " plus the Latin-1 byte 0xFC and "berschritten: " with an
// empty detail. The literal is split after \xFC so that the following "b" is not read as another
// hex digit. WORD at offset 100 of a 100-byte area fails, while BYTE at 100 succeeds in the
// Assignments test.
TEST(Variables, Errors) {
  const Case cases[] = {
      {"LET to an undeclared variable", "LET x% = 1\n", "", "FEHLER!\nVariable nicht declariert: X%\n   1: LET x% = 1\n",
       2},
      {"INC needs an integer variable", "DECLARE A&\nINC A&\n", "", "FEHLER!\nInteger-Variable erwartet!\n   2: INC A&\n", 2},
      {"LIST% beyond the bound", "DIM% 10\nLIST% 11 = 1\n", "",
       "FEHLER!\nBereichsgrenze \xFC" "berschritten: \n   2: LIST% 11 = 1\n", 2},
      {"a second DIM%", "DIM% 1\nDIM% 1\n", "", "FEHLER!\n\"DIM%\" darf nur einmal vorkommen!\n   2: DIM% 1\n", 2},
      {"a second DIM!", "DIM! 1\nDIM! 1\n", "", "FEHLER!\n\"DIM!\" darf nur einmal vorkommen!\n   2: DIM! 1\n", 2},
      {"a second DIM$", "DIM$ 1\nDIM$ 1\n", "", "FEHLER!\n\"DIM$\" darf nur einmal vorkommen!\n   2: DIM$ 1\n", 2},
      {"a negative bound", "DIM& -1\n", "", "FEHLER!\nNur 0 bis 9999 Elemente erlaubt!\n   1: DIM& -1\n", 2},
      {"WORD at the last byte", "DECLARE B#\nDIM B#, 100\nWORD B#, 100 = 1\n", "",
       "FEHLER!\nBereichsgrenze \xFC" "berschritten: \n   3: WORD B#, 100 = 1\n", 2},
      {"BYTE without a block", "DECLARE B#\nBYTE B#, 0 = 1\n", "",
       "FEHLER!\nBereichsgrenze \xFC" "berschritten: \n   2: BYTE B#, 0 = 1\n", 2},
      {"DIM twice", "DECLARE B#\nDIM B#, 1\nDIM B#, 1\n", "",
       "FEHLER!\nBereichsvariable schon DIMensioniert!\n   3: DIM B#, 1\n", 2},
      {"DIM beyond 65520", "DECLARE B#\nDIM B#, 65521\n", "", "FEHLER!\nUng\xFCltiger Funktionswert!\n   2: DIM B#, 65521\n",
       2},
      {"DIM of a name without #", "DECLARE B%\nDIM B%, 1\n", "", "FEHLER!\nBereichs-Variable erwartet!\n   2: DIM B%, 1\n", 2},
  };
  for (const Case& c : cases) check(c);
}

// Declares V1% to V200% in order. The expected box names the 200th declaration, so the integer
// pool refuses exactly that one and the run ends with code 2.
TEST(Variables, PoolLimits) {
  std::string p;
  // Builds lines such as "DECLARE V1%" up to "DECLARE V200%", one per line, so the box's line
  // number equals the variable's number.
  for (int i = 1; i <= 200; ++i) p += std::string("DECLARE V") + std::to_string(i) + "%\n";
  auto o = run_program(p);
  EXPECT_EQ(o.err, "FEHLER!\nInteger-Variablen ersch\xF6pft!\n 200: DECLARE V200%\n");
  EXPECT_EQ(o.code, 2);
}

// Hex literals read both cases: $FF and $ff each give 255, printed together as "255255". A token
// such as 12abc is not a number: it warns (mode 1) and is printed upper-cased as a string.
TEST(Scanner, Arguments) {
  const Case cases[] = {
      {"a literal with a comma is one argument with the blank terminator",
       "DECLARE S$\nLET S$ = \"Hallo, Welt\"\nPRINT S$\n", "Hallo, Welt\n", "", 0},
      {"separators inside quotes and calls do not split PRINT",
       "PRINT \"a;b\"; @ADD(1,@ADD(2,3)), \"c,d\"\n", "a;b6.000000 c,d\n", "", 0},
      {"escapes", "PRINT \"a\\tb\\\\c\\nd\"\n", "a\tb\\c\rd\n", "", 0},
      {"a float literal has long 0, a float variable the truncated value",
       "DECLARE L&, F!\nLET L& = 3.5\nPRINT L&\nLET F! = -2.7\nLET L& = F!\nPRINT L&\n", "0\n-2\n", "", 0},
      {"70000 has the integer representation 4464", "DECLARE A%\nLET A% = 70000\nPRINT A%; 70000\n", "446470000\n", "",
       0},
      {"a token that is no number warns and becomes a string", "PRINT 12abc\n", "12ABC\n",
       "WARNUNG\nKeine Zahl: 12ABC\n   1: PRINT 12abc\n", 0},
      {"an undeclared variable warns and keeps the numbers", "PRINT 5\nPRINT X%\n", "5\n5\n",
       "WARNUNG\nVariable nicht declariert: X%\n   2: PRINT X%\n", 0},
      {"a string where a number is needed", "DECIMALS \"x\"\n", "",
       "FEHLER!\nFalscher Parametertyp: x\n   1: DECIMALS \"x\"\n", 2},
      {"a missing argument", "DECLARE A%\nADD A%,\n", "", "FEHLER!\nZu wenig Parameter!\n   2: ADD A%,\n", 2},
      {"@ without (", "PRINT @ADD\n", "", "FEHLER!\nFunktionsargument fehlt!\n   1: PRINT @ADD\n", 2},
      {"unknown function", "PRINT @FOO(1)\n", "", "FEHLER!\nFunktion unbekannt: @FOO\n   1: PRINT @FOO(1)\n", 2},
      {"unknown system variable", "PRINT %FOO\n", "", "FEHLER!\nSystemvariable unbekannt: %FOO\n   1: PRINT %FOO\n", 2},
      {"hexadecimal literals", "DECLARE L&\nLET L& = $FF\nPRINT L&; $ff\n", "255255\n", "", 0},
  };
  for (const Case& c : cases) check(c);
}

// Under mode −1, the first read of %ERROR gives 2 and the second gives 0, so reading resets it,
// while %ERRNUMBER keeps 102 on both reads. Under mode 0, the warning is silent but %ERROR counts
// it as 1; the later unknown command is still fatal with exit code 2.
TEST(Errors, Modes) {
  const Case cases[] = {
      {"mode -1: silent; %ERROR once, %ERRNUMBER stays",
       "SETERRORLEVEL -1\nFOO\nPRINT %ERROR\nPRINT %ERROR\nPRINT %ERRNUMBER\nPRINT %ERRNUMBER\n", "2\n0\n102\n102\n", "",
       0},
      {"mode 0: warnings are silent but counted",
       "SETERRORLEVEL 0\nPRINT abc\nPRINT %ERROR\nPRINT %ERRNUMBER\nFOO\n", "ABC\n1\n214\n",
       "FEHLER!\nBefehl unbekannt: FOO\n   5: FOO\n", 2},
      {"mode 2: a warning is fatal", "SETERRORLEVEL 2\nPRINT abc\nPRINT 1\n", "",
       "FEHLER!\nKeine Zahl: ABC\n   2: PRINT abc\n", 2},
      {"mode 1: a warning shows its box and the run goes on", "PRINT abc\nPRINT 1\n", "ABC\n1\n",
       "WARNUNG\nKeine Zahl: ABC\n   1: PRINT abc\n", 0},
      {"trace boxes for each statement after TRACEON, TRACEOFF included",
       "TRACEON\nPRINT 1\nREM x\nTRACEOFF\nPRINT 2\n", "1\n2\n",
       "TRACE:\n   2: PRINT 1\n\nTRACE:\n   3: REM x\n\nTRACE:\n   4: TRACEOFF\n\n", 0},
  };
  for (const Case& c : cases) check(c);
}

// Each case expects no message text and exit code 0. The program prints the error number or the
// values that survive. In the recursion case, N% stops at 10 and ERRNUMBER is 114, printed
// together as "10114". A failed GOTO leaves nothing printed after it.
TEST(Errors, ModeMinusOneStaysSafe) {
  // With errors ignored, failing statements go on without stepping outside
  // the stacks or the program.
  const Case cases[] = {
      {"eleventh WHILE skips its loop",
       "SETERRORLEVEL -1\nDECLARE N%\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\nWHILE 1\n"
       "WHILE 1\nWHILE 1\nPRINT \"inner\"\nWEND\nPRINT %ERRNUMBER\nEND\n",
       "108\n", "", 0},
      {"WEND without WHILE goes on", "SETERRORLEVEL -1\nWEND\nPRINT %ERRNUMBER\n", "110\n", "", 0},
      {"RETURN without a call goes on", "SETERRORLEVEL -1\nRETURN 5\nPRINT %ERRNUMBER; @%(0)\n", "1115\n", "", 0},
      {"the eleventh call is skipped",
       "SETERRORLEVEL -1\nDECLARE N%\nPROC R\nINC N%\nR\nENDPROC\nR\nPRINT N%; %ERRNUMBER\n", "10114\n", "", 0},
      {"a failed GOTO ends the run", "SETERRORLEVEL -1\nGOTO \"x\"\nPRINT 1\n", "", "", 0},
  };
  for (const Case& c : cases) check(c);
}

// Message texts are Latin-1 like every text of the engine; a text typed in
// UTF-8 would reach the user as two characters per umlaut.
TEST(Messages, TextsAreLatin1) {
  // Checks numbers 0 to 999. Numbers without a text of their own yield the fallback text, checked
  // at the end, so it is scanned too.
  for (int n = 0; n < 1000; ++n) {
    std::string_view t = veldar::message_text(n);
    // Stops one byte early so t[i + 1] stays in range. An empty text runs no iteration, since 0 +
    // 1 < 0 is false for size_t.
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
      unsigned char a = static_cast<unsigned char>(t[i]), b = static_cast<unsigned char>(t[i + 1]);
      // Flags a UTF-8 lead byte (0xC2 to 0xDF) followed by a continuation byte (0x80 to 0xBF). For
      // example, "ü" typed in UTF-8 is C3 BC and matches. In Latin-1 it is the single byte FC,
      // which lies outside the lead range.
      EXPECT_FALSE(a >= 0xC2 && a <= 0xDF && b >= 0x80 && b <= 0xBF) << "message " << n << ": " << t;
    }
  }
  EXPECT_EQ(veldar::message_text(700), "UNERWARTETER FEHLER!");  // a number without a text of its own
}

}  // namespace

// A second handler for the same id would silently replace the first; the
// registry refuses it instead, for commands, functions, system variables
// and subsystem states alike.
TEST(Registry, RefusesAnIdRegisteredTwice) {
  using namespace veldar;
  // Built with the Empty tag; the test later expects no handler for LET, which it never registers.
  Registry r{Registry::Empty{}};
  // Handlers that do nothing are enough here, since only registration and lookup are tested.
  // Commands, functions and system variables use separate id types, so each kind gets its own
  // table.
  static constexpr CommandRow commands[] = {{Cmd::PRINT, [](Engine&) {}}};
  static constexpr FunctionRow functions[] = {{Fn::ADD, [](Engine&) {}}};
  static constexpr SysvarRow sysvars[] = {{Sv::KEY, [](Engine&) {}}};
  r.register_table(commands);
  r.register_table(functions);
  r.register_table(sysvars);
  // Registering the very same table again must throw std::logic_error for each of the three kinds,
  // not replace the earlier handler.
  EXPECT_THROW(r.register_table(commands), std::logic_error);
  EXPECT_THROW(r.register_table(functions), std::logic_error);
  EXPECT_THROW(r.register_table(sysvars), std::logic_error);
  // A factory for a part's state; it returns a fresh default PartState each time it is called.
  auto make = [](Engine&) { return std::make_unique<PartState>(); };
  r.register_state(Part::Files, make);
  // A second state factory for Part::Files is refused the same way as a duplicate table row.
  EXPECT_THROW(r.register_state(Part::Files, make), std::logic_error);
  // After the refused duplicates, PRINT still resolves, while LET, which was never registered,
  // gives nullptr.
  EXPECT_NE(r.command(Cmd::PRINT), nullptr);
  EXPECT_EQ(r.command(Cmd::LET), nullptr);
}
