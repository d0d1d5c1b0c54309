// The checks behind confine.hpp: wrappers of the C library's calls that
// name files or start processes, active while a Confinement exists. The
// linker sends the language's calls (and only calls from the objects it
// links, never those inside the C library) to the __wrap_ functions; the
// __real_ names reach the C library.
#include "confine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_rename(const char* from, const char* to);
int __real_unlink(const char* path);
int __real_mkdir(const char* path, mode_t mode);
int __real_rmdir(const char* path);
int __real_chdir(const char* path);
int __real_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
}

namespace {

bool g_confined = false;

int refuse() {
  errno = EACCES;
  return -1;
}

}  // namespace

namespace veldar::fuzz {

bool plain_name(const char* name) { return std::strchr(name, '/') == nullptr && std::strcmp(name, "..") != 0; }

Confinement::Confinement() { g_confined = true; }

Confinement::~Confinement() {
  g_confined = false;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(".")) {
    while (dirent* e = ::readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  for (const std::string& n : names) (void)__real_unlink(n.c_str());
}

}  // namespace veldar::fuzz

using veldar::fuzz::plain_name;

extern "C" {

int __wrap_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  if (g_confined && !plain_name(path)) return refuse();
  return __real_open(path, flags, mode);
}

int __wrap_rename(const char* from, const char* to) {
  if (g_confined && (!plain_name(from) || !plain_name(to))) return refuse();
  return __real_rename(from, to);
}

int __wrap_unlink(const char* path) {
  if (g_confined && !plain_name(path)) return refuse();
  return __real_unlink(path);
}

int __wrap_mkdir(const char* path, mode_t mode) { return g_confined ? refuse() : __real_mkdir(path, mode); }
int __wrap_rmdir(const char* path) { return g_confined ? refuse() : __real_rmdir(path); }
int __wrap_chdir(const char* path) { return g_confined ? refuse() : __real_chdir(path); }

int __wrap_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  if (g_confined) return EACCES;
  return __real_posix_spawn(pid, path, actions, attr, argv, envp);
}

}  // extern "C"
