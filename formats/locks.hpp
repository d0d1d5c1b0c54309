// The record locks with which programs share tables and indexes. They are
// fcntl(2) locks on single bytes far past the end of any table, so they
// never keep another program from reading or writing the data itself, and
// any program that takes the same locks cooperates (programs that take no
// locks cannot be protected). Each lock is held only as long as its
// operation lasts, except the open lock and a lease (lease.hpp).
#pragma once

#include <cstdint>

namespace veldar::db {

inline constexpr int64_t kLockBase = int64_t{1} << 62;
// Shared while a program has the file open; exclusive while a program
// replaces the file (packing, creating a table or index over it), which it
// may only do while nobody else has it open.
inline constexpr int64_t kOpenLock = kLockBase;
// Exclusive while a program appends a record (takes the count from the
// header, writes the record, then the count) or rewrites the header; an
// index file's own lock of this byte is held while an entry changes.
inline constexpr int64_t kAppendLock = kLockBase + 1;
// Record n of a table: kRecordLock + n, exclusive while a program rewrites
// the record (reads it, keeps the fields it did not change, writes it).
inline constexpr int64_t kRecordLock = kLockBase + 2;
// Shared while a program waits for one of the locks above: it asks a
// program that holds them all across operations (see lease.hpp) to let go.
inline constexpr int64_t kKnockLock = kRecordLock + (int64_t{1} << 32);

}  // namespace veldar::db
