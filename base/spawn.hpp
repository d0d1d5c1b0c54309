// Starting another program for SHELL and RUN.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veldar {

// The words of a command line: separated by blanks and by the codes 8 and
// 10; quotes and every other character have no special meaning.
std::vector<std::string> command_words(std::string_view command);

// Outcome of start_and_wait.
enum class StartResult {
  Ran,          // the program ran and ended (whatever its exit status)
  CannotStart,  // there was no such program or it could not be executed
  NoProcess     // no new process could be created
};

// Starts the program named by the first word, as a path (no search path, no
// command interpreter), with the words as its arguments and this process's
// environment, and waits until it ends. The child starts with the default
// handling of every signal; while it runs, this process ignores Ctrl+C and
// Ctrl+\ as a shell does, so that they reach the child alone.
StartResult start_and_wait(const std::vector<std::string>& words);

}  // namespace veldar
