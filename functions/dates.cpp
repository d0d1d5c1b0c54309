// Date and time: @DATE$ and @TIME$ from the local clock, @DTOC$ and @CTOD$
// between the stored form YYYYMMDD and the display form DD.MM.YYYY, and
// the calendar with German month and weekday names (Latin-1).
#include "functions/dates.hpp"

#include <time.h>

#include "base/convert.hpp"
#include "functions/library.hpp"

namespace veldar {

namespace {

constexpr std::string_view kMonths[12] = {"Januar", "Februar",   "M\xE4rz",   "April",    "Mai",      "Juni",
                                          "Juli",   "August",    "September", "Oktober", "November", "Dezember"};
constexpr std::string_view kWeekdays[7] = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                                           "Donnerstag", "Freitag", "Samstag"};
// Separator and order of the parts of the display form.
constexpr std::string_view kDateFormat = ".dMy";

bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_length(int m, int y) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Digits of v, at least `width` of them with leading zeros.
void put_number(int v, int width, Str& out) {
  char buf[12];
  int n = 0;
  unsigned u = v < 0 ? 0u : static_cast<unsigned>(v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  for (int k = n; k < width; ++k) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Integer reading of a part of a text; 0 when it is no number.
int part_number(std::string_view t, std::size_t from, std::size_t len) {
  std::string_view part = from < t.size() ? t.substr(from, len) : std::string_view();
  int32_t v;
  read_integer(part, v);
  return low16(v);  // the parts of a date are 16-bit numbers
}

}  // namespace

bool valid_date(int day, int month, int& year) {
  if (year < 100) year += 1900;
  if (year < 1900 || year > 2078 || month < 1 || month > 12) return false;
  return day >= 1 && day <= month_length(month, year);
}

int day_count(int day, int month, int year) {
  int n = 0;
  for (int y = 1900; y < year; ++y) n += leap_year(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) n += month_length(m, year);
  return n + day - 1;
}

void date_text(int format, int day, int month, int year, Str& out) {
  out.clear();
  if (format == 4) {
    out.assign(kDateFormat);
    return;
  }
  if (!valid_date(day, month, year)) return;
  switch (format) {
    case 1:
    case 2:
      if (format == 2) {
        out.append(kWeekdays[(day_count(day, month, year) + 1) % 7]);
        out.append(", der ");
      }
      put_number(day, 1, out);
      out.append(". ");
      out.append(kMonths[month - 1]);
      out.push_back(' ');
      put_number(year, 4, out);
      break;
    case 3:
      put_number(year, 4, out);
      put_number(month, 2, out);
      put_number(day, 2, out);
      break;
    default:
      put_number(day, 2, out);
      out.push_back(kDateFormat[0]);
      put_number(month, 2, out);
      out.push_back(kDateFormat[0]);
      put_number(year, 4, out);
      break;
  }
}

void time_text(int format, int hour, int minute, int second, int hundredths, Str& out) {
  out.clear();
  if (format & 1) {
    put_number(second, 2, out);
    out.push_back('.');
    put_number(hundredths, 2, out);
  } else {
    put_number(hour, 2, out);
    out.push_back(':');
    put_number(minute, 2, out);
  }
}

void dtoc_text(std::string_view d, Str& out) {
  int year = part_number(d, 0, 4);
  int month = part_number(d, 4, 2);
  int day = part_number(d, 6, 2);
  date_text(0, day, month, year, out);
}

void ctod_text(std::string_view t, Str& out) {
  auto part = [&](std::size_t from, std::size_t len) {
    return from < t.size() ? t.substr(from, len) : std::string_view("");
  };
  out.assign(part(6, 4));
  out.append(part(3, 2));
  out.append(part(0, 2));
}

namespace {

// The local clock with hundredths of a second.
struct Now {
  struct tm tm;
  int hundredths;
};

Now now() {
  Now n{};
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &n.tm);
  n.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return n;
}

void fn_date(Engine& e) {
  int format = read_num(e, ')').i & 15;
  Now n = now();
  Str s;
  date_text(format, n.tm.tm_mday, n.tm.tm_mon + 1, n.tm.tm_year + 1900, s);
  set_text_result(e, s);
}

void fn_time(Engine& e) {
  int format = read_num(e, ')').i & 1;
  Now n = now();
  Str s;
  // A leap second counts as the last second of its minute.
  time_text(format, n.tm.tm_hour, n.tm.tm_min, n.tm.tm_sec > 59 ? 59 : n.tm.tm_sec, n.hundredths, s);
  set_text_result(e, s);
}

void fn_dtoc(Engine& e) {
  e.scan(')', Expect::String);
  Str d(e.cur.t());
  if (d.size() != 8) e.raise_warning(202);
  Str s;
  dtoc_text(d, s);
  set_text_result(e, s);
}

void fn_ctod(Engine& e) {
  e.scan(')', Expect::String);
  Str t(trim(e.cur.t()));
  if (t.size() != 10) e.raise_warning(203);
  Str s;
  ctod_text(t, s);
  int32_t l;
  read_integer(s, l);
  set_text_result(e, s);
  e.cur.l = l;
  e.cur.i = low16(l);
  e.cur.f = l;
}

}  // namespace

constexpr FunctionRow kFunctions[] = {
    {Fn::DATE, fn_date},
    {Fn::TIME, fn_time},
    {Fn::DTOC, fn_dtoc},
    {Fn::CTOD, fn_ctod},
};

void register_date_functions(Registry& r) {
  r.register_table(kFunctions);
}

}  // namespace veldar
