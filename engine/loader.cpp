#include "engine/loader.hpp"

#include <algorithm>
#include "engine/text.hpp"
#include "files/os.hpp"

namespace veldar {

bool read_whole_file(const std::string& path, std::string& out) { return read_file(path, out); }

std::string with_default_extension(std::string name, std::string_view ext) {
  if (name.find('.') == std::string::npos) name += ext;
  return name;
}

std::string derived_name(const std::string& name, std::string_view ext) {
  std::size_t p = name.find('.');
  std::string base = p == std::string::npos ? name + "." : name.substr(0, p + 1);
  return base + std::string(ext);
}

namespace {

// Physical lines of a file (Latin-1 after conversion from UTF-8 where the
// file is UTF-8). Each line is cut at 255 characters.
class LineReader {
 public:
  explicit LineReader(std::string_view raw) : text_(raw) {
    if (is_utf8_with_non_ascii(raw)) {
      converted_ = utf8_to_latin1(raw);
      text_ = converted_;
    }
  }
  bool more() const { return pos_ < text_.size(); }
  std::string_view next() {
    std::size_t nl = text_.find('\n', pos_);
    std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    std::string_view l = text_.substr(pos_, end - pos_);
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return l.substr(0, kMaxText);
  }

 private:
  std::string_view text_;
  std::string converted_;
  std::size_t pos_ = 0;
};

struct Loader {
  int max_lines;
  SourceProgram prog;
  int n = 0;

  bool bump() {
    if (++n > max_lines) {
      prog.error = 901;
      return false;
    }
    if (static_cast<int>(prog.lines.size()) <= n) prog.lines.resize(static_cast<std::size_t>(n) + 1);
    return true;
  }

  // One statement: a physical line and its continuation lines.
  bool statement(LineReader& r, std::string& line) {
    line.assign(trim(r.next()));
    while (!line.empty() && line.back() == '\\') {
      line.pop_back();
      if (!r.more()) break;  // a "\" on the last line continues nothing
      if (!bump()) return false;
      line += trim(r.next());
      if (line.size() > kMaxText) line.resize(kMaxText);
    }
    if (line.size() > 254) {
      prog.error = 902;
      return false;
    }
    return true;
  }

  bool include(const std::string& name) {
    std::string content;
    if (!read_whole_file(name, content)) {
      prog.error = 903;
      return false;
    }
    LineReader r(content);
    std::string line;
    while (r.more()) {
      if (!bump() || !statement(r, line)) return false;
      if (line.rfind("$I ", 0) == 0) {
        prog.error = 904;
        return false;
      }
      prog.lines[n] = line;
    }
    return true;
  }

  void main_file(std::string_view text) {
    LineReader r(text);
    std::string line;
    while (r.more()) {
      if (!bump() || !statement(r, line)) return;
      if (line.rfind("$P+", 0) == 0) {
        prog.masked = true;
      } else if (line.rfind("$I ", 0) == 0) {
        if (!include(std::string(trim(std::string_view(line).substr(3))))) return;
      } else {
        prog.lines[n] = line;
      }
    }
  }
};

}  // namespace

SourceProgram load_source(std::string_view main_text, int max_lines) {
  Loader l{max_lines, {}, 0};
  l.prog.lines.reserve(static_cast<std::size_t>(std::count(main_text.begin(), main_text.end(), '\n')) + 2);
  l.prog.lines.resize(1);
  l.main_file(main_text);
  if (l.prog.error) l.prog.lines.resize(1);
  l.prog.lines.resize(static_cast<std::size_t>(l.n > max_lines ? max_lines : l.n) + 1);
  return std::move(l.prog);
}

}  // namespace veldar
