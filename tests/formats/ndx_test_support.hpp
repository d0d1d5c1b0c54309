// An NDX file's tree read from its bytes, without the index library: the
// checks that every writer of the format must pass.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace veldar::testing {

inline uint32_t get32(const std::string& b, std::size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}
inline uint16_t get16(const std::string& b, std::size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

struct Entry {
  std::string key;
  uint32_t rec;
  bool operator==(const Entry&) const = default;
};

// Walks a file's tree and checks what every writer of the format must keep:
// keys in order, each inner key the highest key of its child, all leaves at
// one depth, no block reached twice, key counts within the node.
struct TreeCheck {
  std::vector<Entry> entries;
  int depth = 0;
  std::string problem;
};

inline TreeCheck check_tree(const std::string& file) {
  TreeCheck out;
  uint32_t root = get32(file, 0);
  uint16_t kl = get16(file, 12), kpn = get16(file, 14), es = get16(file, 18);
  bool numeric = get16(file, 16) == 1;
  std::set<uint32_t> seen;
  int leaf_depth = -1;
  auto less = [&](const std::string& a, const std::string& b) {
    if (!numeric) return a < b;
    double x, y;
    std::memcpy(&x, a.data(), 8);
    std::memcpy(&y, b.data(), 8);
    return x < y;
  };
  // Returns the highest key under b ("" when empty).
  std::function<std::string(uint32_t, int)> walk = [&](uint32_t b, int depth) -> std::string {
    if (!out.problem.empty()) return "";
    if (b == 0 || std::size_t(b) * 512 + 512 > file.size() || !seen.insert(b).second) {
      out.problem = "bad block " + std::to_string(b);
      return "";
    }
    std::size_t off = std::size_t(b) * 512;
    unsigned n = get16(file, off);
    if (n > kpn) out.problem = "too many keys in " + std::to_string(b);
    bool inner = get32(file, off + 4) != 0;
    std::string high;
    if (inner) {
      for (unsigned e = 0; e <= n; ++e) {
        std::size_t at = off + 4 + e * es;
        std::size_t before = out.entries.size();
        std::string h = walk(get32(file, at), depth + 1);
        if (out.entries.size() == before) out.problem = "empty child in " + std::to_string(b);
        if (e < n && file.substr(at + 8, kl) != h) out.problem = "inner key not the child's highest in " + std::to_string(b);
        high = h;
      }
      return high;
    }
    if (leaf_depth < 0) leaf_depth = depth;
    if (leaf_depth != depth) out.problem = "leaves at different depths";
    if (n == 0 && depth > 1) out.problem = "empty leaf below the root";
    for (unsigned e = 0; e < n; ++e) {
      std::size_t at = off + 4 + e * es;
      Entry en{file.substr(at + 8, kl), get32(file, at + 4)};
      if (!out.entries.empty() && less(en.key, out.entries.back().key)) out.problem = "keys out of order";
      out.entries.push_back(en);
      high = en.key;
    }
    return high;
  };
  walk(root, 1);
  out.depth = leaf_depth;
  return out;
}

}  // namespace veldar::testing
