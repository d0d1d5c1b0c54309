// The database subsystem's state of a run: the eight table slots, the
// current slot and the last database error.
#pragma once

#include "engine/engine.hpp"
#include "formats/db_error.hpp"
#include "formats/table.hpp"

namespace veldar {

class TableSlots : public PartState {
 public:
  static constexpr Part kPart = Part::Database;
  static constexpr int kSlots = 8;

  // Every table still open is closed (header date, count and end marker
  // written, indexes closed), however the run ends.
  void close_all() override {
    db::DbError ignored;
    for (db::Table& t : tables) t.close(ignored);
  }

  // The slot's table; slot 0 is never addressed.
  db::Table& table(int slot) { return tables[slot]; }
  // The current slot's table, or nullptr before any slot was made current.
  db::Table* current_table() { return current ? &tables[current] : nullptr; }

  db::Table tables[kSlots + 1];
  int current = 0;
  db::DbError error;  // the last database error
};

inline TableSlots& table_slots(Engine& e) { return e.part<TableSlots>(); }

// The database subsystem's functions, statements and system variables.
void register_database_commands(Registry& r);

}  // namespace veldar
