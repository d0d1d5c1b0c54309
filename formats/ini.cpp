#include "formats/ini.hpp"

#include "formats/channels.hpp"

namespace veldar {

namespace {

// The key of a key line, or false for a line without "=".
bool key_of(std::string_view line, std::string_view& key) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(line.substr(0, eq));
  return true;
}

bool is_header(std::string_view line, std::string_view section) {
  std::string_view t = trim(line);
  return t.size() == section.size() + 2 && t.front() == '[' && t.back() == ']' &&
         t.substr(1, section.size()) == section;
}

// One line of a text: its content and the line end that follows it (empty
// for a last line without one).
struct Line {
  std::string_view text;
  std::string_view end;
};

// Splits off the line that starts at `pos` and moves `pos` behind it.
Line next_line(std::string_view all, std::size_t& pos) {
  const char* b = all.data() + pos;
  const char* e = all.data() + all.size();
  const char* stop = find_line_end(b, e);
  std::size_t n = static_cast<std::size_t>(stop - b);
  std::size_t end_len = stop == e ? 0 : (*stop == '\r' && stop + 1 < e && stop[1] == '\n') ? 2 : 1;
  Line l{std::string_view(b, n), std::string_view(stop, end_len)};
  pos += n + end_len;
  return l;
}

}  // namespace

IniLookup::IniLookup(std::string_view section, std::string_view key) : key_(key) {
  header_.push_back('[');
  header_.append(section);
  header_.push_back(']');
  // A section name too long for a line can never be found.
  if (section.size() + 2 > kMaxText) done_ = true;
}

bool IniLookup::feed(std::string_view line) {
  if (done_) return false;
  line = cut255(line);
  if (!in_section_) {
    in_section_ = trim(line) == header_.view();
    return true;
  }
  if (!line.empty() && line.front() == '[') {
    done_ = true;
    return false;
  }
  std::string_view k;
  if (key_of(line, k) && k == key_.view()) {
    value_.assign(trim(line.substr(line.find('=') + 1)));
    found_ = done_ = true;
    return false;
  }
  return true;
}

bool ini_lookup(std::string_view text, std::string_view section, std::string_view key, Str& value) {
  IniLookup look(section, key);
  std::size_t pos = 0;
  while (pos < text.size() && look.feed(next_line(text, pos).text)) {
  }
  value.assign(look.value());
  return look.found();
}

std::string ini_set(std::string_view text, std::string_view section, std::string_view key,
                    std::string_view value) {
  std::string out;
  out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
  std::size_t pos = 0;
  std::string_view eol = "\n";
  if (!text.empty()) {
    std::size_t p = 0;
    if (next_line(text, p).end == "\r\n") eol = "\r\n";
  }
  auto put_key_line = [&](std::string_view end) {
    out.append(key);
    out.push_back('=');
    out.append(value);
    out.append(end);
  };
  // The last line copied may lack its line end; a line added behind it needs one.
  auto end_last_line = [&] {
    if (!out.empty() && out.back() != '\n' && out.back() != '\r') out.append(eol);
  };

  enum { kBefore, kBody, kAfter } phase = kBefore;
  bool written = false;
  while (pos < text.size()) {
    std::size_t from = pos;
    Line l = next_line(text, pos);
    std::string_view raw = text.substr(from, pos - from);
    std::string_view cut = cut255(l.text);
    if (phase == kBefore) {
      out.append(raw);
      if (is_header(cut, section) && section.size() + 2 <= kMaxText) phase = kBody;
    } else if (phase == kBody) {
      std::string_view k;
      if (!cut.empty() && cut.front() == '[') {
        if (!written) put_key_line(eol);
        written = true;
        phase = kAfter;
        out.append(raw);
      } else if (key_of(cut, k) && k == key) {
        put_key_line(l.end);
        written = true;
      } else {
        out.append(raw);
      }
    } else {
      out.append(raw);
    }
  }
  if (phase == kBefore) {
    end_last_line();
    out.push_back('[');
    out.append(section);
    out.push_back(']');
    out.append(eol);
    put_key_line(eol);
  } else if (!written) {
    end_last_line();
    put_key_line(eol);
  }
  return out;
}

}  // namespace veldar
