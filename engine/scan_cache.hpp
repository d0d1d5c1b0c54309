// The argument scanner's record of what it found at each position of the
// line table (see scanner.cpp).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace veldar {

enum class Tok : uint8_t {
  FuncNamed,    // "@NAME(" of a source line
  FuncToken,    // "@" and a function token of a compiled line
  FuncUserRef,  // "@", 0xFF and a line reference of a compiled line
  FuncBad,      // "@" without "(" (or without a token)
  StrLit,
  VarInt,
  VarLong,
  VarStr,
  VarFloat,
  VarArea,
  Sysvar,       // known system variable
  HexLit,       // "$" and a hexadecimal number
  SysvarBad,    // unknown system variable
  Number,
  NumberBad,
};

struct Engine::ScanCache {
  struct Entry {
    const char* b;
    const char* e;
    int term;
    uint32_t next;  // next entry at the same position, 0 for none
    Tok kind;
    bool sets_eoa;
    char delim;
    char sign;       // type sign of a system variable
    Kind num_kind;
    const char* nb;  // argument text after the token (functions: after "(")
    const char* ne;
    int32_t id;      // function, system variable or variable name id
    int32_t l;
    double f;
    std::string text;  // literal text, upper-cased token or function name
  };
  std::deque<Entry> entries{Entry{}};  // index 0 means "none"; entries never move
  std::vector<std::unique_ptr<uint32_t[]>> slots;
  Entry temp;  // for texts outside the line table
};


}  // namespace veldar
