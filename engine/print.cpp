// PRINT's list formatting, shared by the console and the file slots.
#include "engine/print.hpp"

#include <algorithm>

#include "base/convert.hpp"

namespace veldar {

namespace {

// Writes a value as PRINT formats it. A field wider than the longest text
// cannot be built in one piece: its blanks go out on their own, so that
// the value itself is never cut off.
void write_value(Engine& e, const Value& v, Str& out, PrintSink& sink) {
  int width = v.kind == Kind::String ? e.strwidth : e.numwidth;
  if (width <= static_cast<int>(kMaxText)) {
    e.print_text(v, out);
    sink.text(out);
    return;
  }
  switch (v.kind) {
    case Kind::String: out.assign(v.t()); break;
    case Kind::Integer: integer_text(v.i, 0, out); break;
    // Float text depends on the width only through its padding once the
    // width reaches 23, and the padding is redone below.
    case Kind::Float: float_text(v.f, e.decimals, 23, out); break;
    default: integer_text(v.l, 0, out); break;
  }
  std::string_view text = v.kind == Kind::String ? out.view() : trim(out.view());
  static constexpr std::string_view kBlanks = "                                                                ";
  for (int k = width - static_cast<int>(text.size()); k > 0; k -= static_cast<int>(kBlanks.size()))
    sink.text(kBlanks.substr(0, static_cast<std::size_t>(std::min<int>(k, static_cast<int>(kBlanks.size())))));
  sink.text(text);
}

}  // namespace

void print_list(Engine& e, PrintSink& sink) {
  Str out;
  while (!e.args.empty()) {
    e.scan(kPrintMode);
    write_value(e, e.cur, out, sink);
    if (e.delim == ',')
      sink.text(" ");
    else if (e.delim != ';')
      sink.newline();
  }
}

}  // namespace veldar
