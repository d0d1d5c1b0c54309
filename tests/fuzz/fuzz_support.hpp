// What every fuzz target shares: it runs in a scratch folder of its own, so
// that whatever a random program writes lands there. Corpus folders and
// files named on the command line are made absolute first, and crash files
// go to the folder the fuzzer was started in. The folder lies in memory
// (/dev/shm) where there is one: tables and indexes are written through
// temporary files with fsync, which a disk would make slow. A run that
// ends normally removes the folder; one that crashes leaves it as it was.
#pragma once

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace veldar::fuzz {

inline std::string& scratch_folder() {
  static std::string dir;
  return dir;
}

// Removes the scratch folder with the files in it.
inline void remove_scratch_folder() {
  const std::string& dir = scratch_folder();
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.' || (e->d_name[1] != 0 && (e->d_name[1] != '.' || e->d_name[2] != 0)))
        (void)::unlink((dir + "/" + e->d_name).c_str());
    ::closedir(d);
  }
  (void)::rmdir(dir.c_str());
}

inline void enter_scratch_folder(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> ptrs;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) std::abort();
  bool prefix = false;
  for (int i = 0; i < *argc; ++i) {
    std::string a = (*argv)[i];
    if (a.rfind("-artifact_prefix=", 0) == 0) prefix = true;
    if (i > 0 && !a.empty() && a[0] != '-' && a[0] != '/') a = std::string(cwd) + "/" + a;
    args.push_back(a);
  }
  if (!prefix) args.push_back(std::string("-artifact_prefix=") + cwd + "/");
  for (auto& a : args) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = ptrs.data();
  char shm[] = "/dev/shm/veldar-fuzz-XXXXXX";
  char tmp[] = "/tmp/veldar-fuzz-XXXXXX";
  char* dir = ::access("/dev/shm", W_OK) == 0 ? ::mkdtemp(shm) : nullptr;
  if (!dir) dir = ::mkdtemp(tmp);
  if (!dir || ::chdir(dir) != 0) std::abort();
  scratch_folder() = dir;
  std::atexit(remove_scratch_folder);
}

}  // namespace veldar::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  veldar::fuzz::enter_scratch_folder(argc, argv);
  return 0;
}
