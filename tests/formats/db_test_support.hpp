// A scratch folder for table tests and helpers to write and read its files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "formats/dbf.hpp"
#include "formats/table.hpp"

namespace veldar::testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/veldar-db-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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

inline db::Date fixed_date() { return {2026, 3, 7}; }

// A Python 3 that has Debian's dBase modules dbf and dbfread, or "".
inline std::string python_with_dbf() {
  static const std::string found = [] {
    for (const char* p : {"/usr/bin/python3", "python3"}) {
      std::string cmd = std::string(p) + " -c 'import dbf, dbfread' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) return std::string(p);
    }
    return std::string();
  }();
  return found;
}

// Runs a Python script in `dir` and returns what it prints.
inline std::string run_python(const TempDir& dir, const std::string& script) {
  write_bytes(dir / "script.py", script);
  std::string cmd = "cd '" + dir.path() + "' && " + python_with_dbf() + " script.py 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The master index of an open table, walked in key order: every record
// has exactly one entry, with its current key, and the keys come in order.
// Returns the number of faults; `what` names the last one.
inline int index_faults(db::Table& t, std::string& what) {
  db::DbError err;
  ndx::Index& ix = t.index(0);
  std::vector<int> seen(static_cast<std::size_t>(t.dbf().count()) + 1, 0);
  int faults = 0;
  std::string record(t.dbf().record_length(), ' '), last;
  for (uint32_t r = ix.move(ndx::Move::First); r != 0 && !ix.eof(); r = ix.move(ndx::Move::Next)) {
    if (r > t.dbf().count() || ++seen[r] > 1) {
      ++faults;
      what = "entry of record " + std::to_string(r);
      continue;
    }
    ndx::Key key;
    EXPECT_TRUE(t.dbf().read_record(r, record.data(), err));
    ix.key_of(reinterpret_cast<const uint8_t*>(record.data()), record.size(), key);
    std::string k(ix.current_key().text());
    if (k != std::string(key.text())) {
      ++faults;
      what = "stale key of record " + std::to_string(r);
    }
    if (k < last) {
      ++faults;
      what = "order at record " + std::to_string(r);
    }
    last = k;
  }
  for (std::size_t r = 1; r < seen.size(); ++r)
    if (seen[r] != 1) {
      ++faults;
      what = "record " + std::to_string(r) + " without entry";
    }
  if (ix.error()) {
    ++faults;
    what = "index error " + std::to_string(ix.error().number) + " " + ix.error().detail;
  }
  return faults;
}

}  // namespace veldar::testing
