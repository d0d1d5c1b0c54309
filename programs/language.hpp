// The whole language: the engine's own statements and every subsystem's
// statements, functions, system variables and run states in one registry,
// as veldlx, vldrrun and the tests run programs with it.
#pragma once

#include "engine/registry.hpp"

namespace veldar {

const Registry& language();

}  // namespace veldar
