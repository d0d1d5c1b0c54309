// The numbered German message table shared by all four programs.
#pragma once

#include <string>
#include <string_view>

namespace veldar {

// Text of message n, or "UNERWARTETER FEHLER!" for a number without entry.
std::string_view message_text(int n);

// Text of the line number right-aligned in `width` characters, as messages
// and the compiler's progress show it.
std::string line_number_text(int n, int width);

// Error 102 for a call of a procedure whose PROC line stands below the
// call: a call finds only the procedures above it.
inline constexpr std::string_view kProcedureBelowCall = "Prozedur steht unter ihrem Aufruf: ";

// Second line of every notice of the interpreter, and of the runtime.
inline constexpr std::string_view kInterpreterTitle = "VELDAR CONSOLE f\xFCr LINUX";
inline constexpr std::string_view kRuntimeTitle = "VELDAR CONSOLE f\xFCr Linux";
// Third line of the usage notices.
inline constexpr std::string_view kDedication = "Gewidmet allen VELDAR-Freunden";

}  // namespace veldar
