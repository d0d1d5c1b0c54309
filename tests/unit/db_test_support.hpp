// A scratch folder for table tests and helpers to write and read its files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "database/dbf.hpp"

namespace veldar::testing {

// Creates a fresh folder under /tmp through mkdtemp and removes it, with everything in it, when
// the object is destroyed.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/veldar-db-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Joins a file name onto the folder with a '/'.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Writes the bytes unchanged in binary mode, replacing any earlier file.
inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f << bytes;
}

inline std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// A constant date, so any date a table test writes is the same on every run.
inline db::Date fixed_date() { return {2026, 3, 7}; }

}  // namespace veldar::testing
