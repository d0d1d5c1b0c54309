// Keeping the files and tables of random programs inside the fuzz target's
// scratch folder. The targets that link confine.cpp are linked with
// --wrap for the calls that name files or start processes (see
// CMakeLists.txt), so every such call of the language's code passes
// through a check first. While a Confinement exists:
// - a name with a "/" in it, and the name "..", are refused (EACCES) when
//   opening, renaming or erasing: the language names files by plain names,
//   so a program reaches the scratch folder and nothing else;
// - folders are neither made, removed nor changed to, and no process starts;
// when it ends, the files the program left in the folder are removed, so
// that the folder stays small over millions of runs.
#pragma once

namespace veldar::fuzz {

class Confinement {
 public:
  Confinement();
  ~Confinement();
  Confinement(const Confinement&) = delete;
  Confinement& operator=(const Confinement&) = delete;
};

// True for a name a confined program may open, rename or erase.
bool plain_name(const char* name);

}  // namespace veldar::fuzz
