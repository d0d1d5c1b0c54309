// The variable pools, area variables and list arrays.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.hpp"

namespace veldar {

// Pools in the order the call frames save their counts, then the area pool.
enum class Pool : uint8_t { Int = 0, Long = 1, Str = 2, Float = 3, Area = 4, None = 5 };

// The pool a name belongs to, by its last character.
inline Pool pool_of(std::string_view name) {
  if (name.empty()) return Pool::None;
  switch (name.back()) {
    case '%': return Pool::Int;
    case '&': return Pool::Long;
    case '$': return Pool::Str;
    case '!': return Pool::Float;
    case '#': return Pool::Area;
    default: return Pool::None;
  }
}

// What a call frame keeps of the pools: the counts of the integer, long,
// string and float pools when the call began.
struct PoolCounts {
  int16_t n[4];
};

struct AreaVar {
  std::unique_ptr<uint8_t[]> block;  // size + 1 bytes while allocated
  uint16_t size = 0;
  uint32_t handle = 0;  // non-zero while a block is allocated
};

// Names are kept once, as ids; every pool entry points back to the entry of
// the same name it hides, so the newest entry of a name is found at once and
// restored when the entry is removed.
class VariableStore {
 public:
  static constexpr int kPoolSize = 199;

  // Id of an upper-cased name of at most 32 characters; -1 for longer names,
  // which match no variable.
  int32_t intern(std::string_view name);
  const std::string& name(int32_t id) const { return names_[id]; }

  // Index of the newest entry of a name in its pool, or -1.
  int newest(int32_t id) const { return id >= 0 && id < static_cast<int32_t>(newest_.size()) ? newest_[id] : -1; }
  // The same for an id that intern() returned (ids stay valid).
  int newest_of(int32_t id) const { return newest_[static_cast<std::size_t>(id)]; }

  int count(Pool p) const { return count_[static_cast<int>(p)]; }
  // Adds an entry; false when the pool is full.
  bool declare(Pool p, int32_t id);
  // Adds an entry without setting its value, in a pool the caller knows to
  // have room; its index.
  int link(Pool p, int32_t id) {
    const int k = static_cast<int>(p);
    const int idx = count_[k]++;
    entry_name_[k][idx] = id;
    entry_prev_[k][idx] = newest_[static_cast<std::size_t>(id)];
    newest_[static_cast<std::size_t>(id)] = static_cast<int16_t>(idx);
    return idx;
  }
  // Removes the entries above `keep`, newest first.
  void cut(Pool p, int keep);
  // The counts of the integer, long, string and float pools, and the cut of
  // each back to such counts. The four counts lie side by side, so that a
  // call frame saves them, and a return finds them unchanged, in one step.
  PoolCounts save_counts() const {
    PoolCounts c;
    std::memcpy(c.n, count_, sizeof c.n);
    return c;
  }
  void cut_to(const PoolCounts& c) {
    // Most calls declare nothing, or names of one pool. (Areas are not
    // among the four: no area is cut here.)
    if (std::memcmp(c.n, count_, sizeof c.n) == 0) return;
    int16_t* newest = newest_.data();
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      int n = count_[k];
      const int keep = c.n[k];
      if (n <= keep) continue;
      do {
        --n;
        newest[entry_name_[k][n]] = entry_prev_[k][n];
      } while (n > keep);
      count_[k] = static_cast<int16_t>(n);
    }
  }

  int16_t& int_at(int idx) { return ints_[idx]; }
  int32_t& long_at(int idx) { return longs_[idx]; }
  Str& str_at(int idx) { return strs_[idx]; }
  double& float_at(int idx) { return floats_[idx]; }
  AreaVar& area_at(int idx) { return areas_[idx]; }

  // Next area handle (never 0).
  uint32_t next_handle() {
    if (++handle_seq_ == 0) ++handle_seq_;
    return handle_seq_;
  }

  void clear();

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> ids_;
  std::vector<std::string> names_;
  std::vector<int16_t> newest_;  // per name id

  alignas(8) int16_t count_[5] = {};  // per pool, in the order of Pool
  int32_t entry_name_[5][kPoolSize] = {};
  int16_t entry_prev_[5][kPoolSize] = {};
  int16_t ints_[kPoolSize] = {};
  int32_t longs_[kPoolSize] = {};
  Str strs_[kPoolSize];
  double floats_[kPoolSize] = {};
  AreaVar areas_[kPoolSize];
  uint32_t handle_seq_ = 0;
};

inline bool VariableStore::declare(Pool p, int32_t id) {
  if (count_[static_cast<int>(p)] >= kPoolSize) return false;
  const int idx = link(p, id);
  switch (p) {
    case Pool::Int: ints_[idx] = 0; break;
    case Pool::Long: longs_[idx] = 0; break;
    case Pool::Str: strs_[idx].clear(); break;
    case Pool::Float: floats_[idx] = 0; break;
    case Pool::Area: areas_[idx] = AreaVar{}; break;
    case Pool::None: break;
  }
  return true;
}

inline void VariableStore::cut(Pool p, int keep) {
  int k = static_cast<int>(p);
  if (keep < 0) keep = 0;
  while (count_[k] > keep) {
    int idx = --count_[k];
    newest_[entry_name_[k][idx]] = entry_prev_[k][idx];
    if (p == Pool::Area) areas_[idx] = AreaVar{};
  }
}

// The four program-wide list arrays.
struct ListArrays {
  int16_t ub_int = -1, ub_long = -1, ub_float = -1, ub_str = -1;
  std::vector<int16_t> ints;
  std::vector<int32_t> longs;
  std::vector<double> floats;
  std::vector<std::string> strs;
  void clear() {
    ub_int = ub_long = ub_float = ub_str = -1;
    ints = {};
    longs = {};
    floats = {};
    strs = {};
  }
};

}  // namespace veldar
