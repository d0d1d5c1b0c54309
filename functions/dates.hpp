// The calendar behind the date functions, free of the clock so that every
// rule can be checked with a fixed date.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/text.hpp"

namespace veldar {

// A day, month and year form a valid date when, after a year below 100 has
// been taken as 1900 + year, the year lies from 1900 to 2078 and the day
// exists in that month (Gregorian leap years). `year` receives the full year.
bool valid_date(int day, int month, int& year);
// Days from 1 January 1900 (day 0) to a valid date.
int day_count(int day, int month, int year);

// The date in format 0 to 15 of @DATE$ (the caller takes n AND 15); empty
// for formats 0 to 3 when the date is not valid.
void date_text(int format, int day, int month, int year, Str& out);
// HH:MM for an even format, SS.hh for an odd one.
void time_text(int format, int hour, int minute, int second, int hundredths, Str& out);
// YYYYMMDD to DD.MM.YYYY (empty when not a valid date); shorter texts give
// shorter parts.
void dtoc_text(std::string_view yyyymmdd, Str& out);
// DD.MM.YYYY to YYYYMMDD by character positions; the text is not examined.
void ctod_text(std::string_view ddmmyyyy, Str& out);

}  // namespace veldar
