// PRINT's list formatting, shared by the console and the file slots: both
// receive exactly the same text.
#pragma once

#include <string_view>

#include "engine/engine.hpp"

namespace veldar {

// Where PRINT's text goes.
class PrintSink {
 public:
  virtual void text(std::string_view latin1) = 0;
  virtual void newline() = 0;

 protected:
  ~PrintSink() = default;
};

// Takes the rest of the argument text as PRINT's list and writes it to
// `sink`: each value as its kind prints, "," adds a blank, ";" nothing, and
// a list that does not end with a separator ends with a line break.
void print_list(Engine& e, PrintSink& sink);

}  // namespace veldar
