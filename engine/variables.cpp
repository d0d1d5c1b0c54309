#include "engine/variables.hpp"

namespace veldar {

int32_t VariableStore::intern(std::string_view name) {
  if (name.size() > 32) return -1;
  auto it = ids_.find(name);
  if (it != ids_.end()) return it->second;
  int32_t id = static_cast<int32_t>(names_.size());
  names_.emplace_back(name);
  ids_.emplace(std::string(name), id);
  newest_.push_back(-1);
  return id;
}

bool VariableStore::declare(Pool p, int32_t id) {
  int k = static_cast<int>(p);
  if (count_[k] >= kPoolSize) return false;
  int idx = count_[k]++;
  entry_name_[k][idx] = id;
  entry_prev_[k][idx] = newest_[id];
  newest_[id] = static_cast<int16_t>(idx);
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

void VariableStore::cut(Pool p, int keep) {
  int k = static_cast<int>(p);
  if (keep < 0) keep = 0;
  while (count_[k] > keep) {
    int idx = --count_[k];
    newest_[entry_name_[k][idx]] = entry_prev_[k][idx];
    if (p == Pool::Area) areas_[idx] = AreaVar{};
  }
}

void VariableStore::clear() {
  for (int k = 0; k < 5; ++k) cut(static_cast<Pool>(k), 0);
}

}  // namespace veldar
