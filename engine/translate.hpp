// Translated lines: a line whose statement and value have a form the
// translator knows is translated once, from the parse and plan the scanner
// made for it, into a record that runs the whole statement. The run loop
// hands a translated line to the records, which follow each other (each
// handler returns the record that runs next) until a line that is not
// translated. The records keep the current value lazily (Engine::LazyValue):
// the four representations, the argument text, delimiter and
// end-of-arguments flag are made, exactly as the statement would leave them,
// only when the run leaves the records (Engine::make_value).
//
// Translated now:
// - LET of an integer or long name from a leaf alone (a whole literal, an
//   integer or long variable) or from a parameter slot alone (@%(k), @&(k));
// - LET of such a name, and WHILE / WHILENOT, whose value is a call of a
//   function of two numbers with a WholeOp (registry.hpp) on two leaves
//   (integer and long variables, whole literals, slots), and WEND;
// - in LET, such a call whose second argument is an element of the long
//   list read by @LIST&(index), the index a literal or variable leaf;
//   LIST& statements with such an index and such a call on two leaves;
// - procedure calls by name with up to two arguments that are literal or
//   variable leaves, PARAMETERS of one or two integer or long names,
//   RETURN of a call on two leaves that are no slots, RETURN without a
//   value and ENDPROC;
// - LET of a user function's value whose one or two arguments are literal
//   or variable leaves and whose body is a call on two leaves;
// - WHILE / WHILENOT whose condition is an integer or long system variable
//   alone (a walk through a table: WHILENOT %DBEOF): its handler runs as
//   the statement would run it;
// - LET of a name of any pool whose value is a call of a built-in function
//   that no plan evaluates (@DBGO("NEXT"), @ADD(S!,@VAL(A$))): the
//   function's handler runs as the statement would run it, reading its
//   arguments from the line.
// A record that changes the parameter slots (a call) first drops or makes
// the value still to be made, which may read them. Whatever a record does
// not cover (an undeclared name, a full WHILE stack or call stack, WEND or
// RETURN without their block, a slot read as a leaf whose float is not its
// long, an index outside its list) it leaves to the line's kept handler,
// which runs the statement as it stands; a record changes nothing before
// that, or only what the statement then does alike (a user function's
// arguments into their slots). The trace runs the kept handlers too. A
// record runs only once a line next to it, or its loop's WHILE or WEND,
// has one too: alone it would only add the making of the value after it.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/registry.hpp"
#include "engine/value.hpp"
#include "engine/variables.hpp"

namespace veldar {

class Engine;
struct LineRec;
struct ScanEntry;
struct ScanPlan;

// Runs the record's line and returns the record that runs next.
using LineFn = const LineRec* (*)(Engine& e, const LineRec* r);

// One record per line (all zero for a line that is not translated).
struct LineRec {
  LineFn h;
  int32_t a, b;         // the leaves of the call: a literal's value or a name id
  int32_t store;        // LET: the id of the name that receives the value
  int32_t line;         // the record's own line
  const LineRec* jump;  // WHILE: the record of the line after its WEND
  Handler kept;         // the line's kept handler, for what the record leaves to it
  LineFn ready;         // the handler of a record made but not yet running (h null)
  int32_t partner;      // WHILE: the line of its WEND; WEND: the line of its WHILE
  // What the value leaves in the current value (see Engine::make_value).
  Kind kind;
  bool compare;  // the exact value holds the comparison by long (bit 0) and by float (bit 1)
  bool product;  // a product, whose float may be -0
  uint8_t text_n;
  bool slot_value;    // the value is the slot `a` alone: its kind is `kind`, its numbers and text the slot's
  uint8_t text_slot;  // the last leaf is slot text_slot - 1, whose text the value keeps (0: none)
  const char* text;   // the last leaf's text when it is a literal, null for a variable
  const char* after;  // the end of the statement's argument text
  // The index of a LIST& statement, or of the list element that is the
  // second leaf (then in b): a literal's value or a name id, of leaf kind
  // index_leaf.
  int32_t index;
  uint8_t index_leaf;
  bool split;  // the second leaf is a list element: the floats read its index, the longs the element
  // A procedure call: the record of the procedure's first line, and what
  // the statement leaves after its last argument (argument text,
  // delimiter). PARAMETERS: its argument text.
  const LineRec* target;
  char delim;
  const char* rest_b;
  const char* rest_e;
  bool tried;  // a procedure call whose arguments were looked at
  // The arguments of a procedure or user function call: leaf kind, a
  // literal's value (and text) or a name id.
  uint8_t args_n;
  uint8_t arg_leaf[2];
  int32_t arg[2];
  const char* arg_text[2];
  uint8_t arg_text_n[2];
  // LET of a user function's value: the record of the function's body, run
  // once the arguments are in their slots.
  LineFn body;
  // WHILE on a system variable: the parse of its condition; LET of a
  // built-in function's value: the parse of the call.
  const ScanEntry* entry;
};

// Translates the LET line that runs now (its own statement, kept), whose
// value, parsed as `value`, is stored into the name `store_id` of pool `p`
// (the name as error 215 shows it: `name`, which stays valid with the
// line's record); false when the line keeps running the present way.
bool translate_let(Engine& e, int32_t store_id, Pool p, const ScanEntry& value, std::string_view name);
// The same for the WHILE or WHILENOT line `line` whose condition is parsed
// as `condition`.
bool translate_while(Engine& e, int line, const ScanEntry& condition, bool negated);
// The same for the WEND line `line`.
void translate_wend(Engine& e, int line);
// The same for the LIST& line that runs now, whose index is `index` and
// whose value is `value`.
bool translate_list_long(Engine& e, const ScanEntry& index, const ScanPlan* value);
// The same for the procedure call of line `line` that just ran (its
// arguments read, the procedure's PROC line `proc_line`); `first` is the
// parse of its first argument.
bool translate_call(Engine& e, int line, int proc_line, const ScanEntry* first);
// The same for the PARAMETERS line that runs now, with the pools and name
// ids of its `n` names and its argument text [b, end).
bool translate_parameters(Engine& e, int n, const Pool* pools, const int32_t* ids, const char* b, const char* end);
// The same for the RETURN line that runs now, whose value is `plan`.
bool translate_return(Engine& e, const ScanPlan* plan);
// The same for the line `line` of ENDPROC or of RETURN without a value.
void translate_leave(Engine& e, int line);

}  // namespace veldar
