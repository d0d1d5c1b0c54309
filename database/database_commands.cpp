// The database subsystem's functions, statements and system variables.
#include "database/table_slots.hpp"
#include "engine/engine.hpp"

namespace veldar {

namespace {

// The table state answers 0 and the empty text while no table is open.
void sv_zero(Engine& e) { e.cur.set_numbers(0); }
void sv_empty(Engine& e) { e.cur.text.set(""); }

std::unique_ptr<PartState> make_table_slots(Engine&) { return std::make_unique<TableSlots>(); }

}  // namespace

constexpr SysvarRow kSysvars[] = {
    {Sv::DBRECCOUNT, sv_zero}, {Sv::DBHEADER, sv_zero}, {Sv::DBRECSIZE, sv_zero}, {Sv::DBRECNO, sv_zero},
    {Sv::DBFCOUNT, sv_zero},   {Sv::DBFDECS, sv_zero},  {Sv::DBFLEN, sv_zero},    {Sv::DBFNUMBER, sv_zero},
    {Sv::DBDELETED, sv_zero},  {Sv::DBEOF, sv_zero},    {Sv::DBLUPDATE, sv_empty}, {Sv::DBFTYPE, sv_empty},
    {Sv::DBFNAME, sv_empty},
};

void register_database_commands(Registry& r) {
  r.register_state(Part::Database, make_table_slots);
  r.register_table(kSysvars);
}

}  // namespace veldar
