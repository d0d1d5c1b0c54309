// One run of a program in this process, as veldlx and vldrrun make it.
#pragma once

#include <functional>

#include "engine/engine.hpp"
#include "terminal/console.hpp"

namespace veldar {

// Sets up the console and an engine of the given front end, lets `load`
// read the program into the engine (it returns the exit code when loading
// ends the process, or -1 to run the program), runs it, and ends as every
// run ends: everything released, the terminal restored, an interrupt
// reported with its message. Returns the process's exit code.
int run_process(int argc, char** argv, FrontEnd front_end, const std::function<int(Engine&, Console&)>& load);

}  // namespace veldar
