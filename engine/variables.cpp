/*
 * Interns variable names into stable ids, and empties all five pools, areas included.
 */
#include "engine/variables.hpp"

namespace veldar {

int32_t VariableStore::intern(std::string_view name) {
  if (name.size() > 32) return -1;
  auto it = ids_.find(name);
  if (it != ids_.end()) return it->second;
  int32_t id = static_cast<int32_t>(names_.size());
  names_.emplace_back(name);
  ids_.emplace(std::string(name), id);
  // Each new id starts with no entry (-1), so newest_of finds nothing until declare or link adds
  // one.
  newest_.push_back(-1);
  return id;
}

void VariableStore::clear() {
  for (int k = 0; k < 5; ++k) cut(static_cast<Pool>(k), 0);
}

}  // namespace veldar
