// The database subsystem's state of a run: the table slots.
#pragma once

#include "engine/engine.hpp"

namespace veldar {

class TableSlots : public PartState {
 public:
  static constexpr Part kPart = Part::Database;
};

inline TableSlots& table_slots(Engine& e) { return e.part<TableSlots>(); }

}  // namespace veldar
