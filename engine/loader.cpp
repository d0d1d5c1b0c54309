#include "engine/loader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "base/os.hpp"
#include "engine/messages.hpp"

namespace veldar {

std::size_t source_size_limit(int max_lines) {
  // The cast comes before the addition, so max_lines + 1 cannot overflow int; 9999 lines give
  // 10000 * 1024 = 10,240,000 bytes.
  return (static_cast<std::size_t>(max_lines) + 1) * 1024;
}

ReadStatus read_source_file(const std::string& path, std::string& out, std::size_t limit,
                            const volatile std::sig_atomic_t* interrupt) {
  // A flag already set returns Interrupted before the file is touched.
  if (interrupt && *interrupt) return ReadStatus::Interrupted;
  if (read_file(path, out, limit, interrupt)) return ReadStatus::Ok;
  // EINTR counts as an interruption only while the flag is set; without it the read ends as
  // Failed.
  if (errno == EINTR && interrupt && *interrupt) return ReadStatus::Interrupted;
  // EFBIG is how read_file tells that the limit was reached, which the caller treats as a cut
  // text.
  if (errno == EFBIG) return ReadStatus::Cut;
  return ReadStatus::Failed;
}

// Neither a size limit nor an interrupt flag applies here.
bool read_whole_file(const std::string& path, std::string& out) { return read_file(path, out); }

namespace {

// Start of the last part of a path.
std::size_t last_part(std::string_view name) {
  std::size_t slash = name.rfind('/');
  // "a/b.c" gives 2; a name without "/" gives 0.
  return slash == std::string_view::npos ? 0 : slash + 1;
}

bool exists(const std::string& name) {
  struct stat st;
  // Any successful stat counts, a directory included.
  return ::stat(name.c_str(), &st) == 0;
}

// Only ASCII letters after `dot` change case, by the distance of 32 between the two ASCII
// alphabets; other bytes stay.
std::string with_ext_case(const std::string& name, std::size_t dot, bool upper) {
  std::string s = name;
  for (std::size_t i = dot + 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (upper && c >= 'a' && c <= 'z') s[i] = static_cast<char>(c - 32);
    if (!upper && c >= 'A' && c <= 'Z') s[i] = static_cast<char>(c + 32);
  }
  return s;
}

}  // namespace

std::string with_default_extension(std::string name, std::string_view ext) {
  // The "." is searched for only in the last part: "../p/prog" gets `ext`, while "p.d/prog.x"
  // stays as it is.
  if (name.find('.', last_part(name)) == std::string::npos) name += ext;
  return name;
}

std::string existing_case_variant(const std::string& name) {
  std::size_t dot = name.rfind('.');
  // rfind takes the last ".", so "a.tar.gz" varies only "gz"; a dot in a folder name leaves the
  // name as given.
  if (dot == std::string::npos || dot < last_part(name) || exists(name)) return name;
  // Lower case is tried before upper case, so when both variants exist, the lower-case one is
  // taken.
  for (bool upper : {false, true}) {
    std::string other = with_ext_case(name, dot, upper);
    if (other != name && exists(other)) return other;
  }
  return name;
}

std::string program_file_name(const std::string& arg, std::string_view ext) {
  std::string name = with_default_extension(arg, ext);
  // A name that already had an extension is used as written, with no case search.
  return name == arg ? name : existing_case_variant(name);
}

std::string derived_name(const std::string& name, std::string_view ext) {
  std::size_t p = name.find('.', last_part(name));
  // The first "." of the last part counts: "../p/prog.tar.vls" gives "../p/prog." + ext, and
  // "prog" gives "prog." + ext.
  std::string base = p == std::string::npos ? name + "." : name.substr(0, p + 1);
  return base + std::string(ext);
}

std::string file_problem(int err) {
  switch (err) {
    case ENOENT: return "Datei nicht gefunden";
    case ENOTDIR: return "Verzeichnis nicht gefunden";
    case EACCES:
    case EPERM: return "keine Leseberechtigung";
    case EISDIR: return "ist ein Verzeichnis";
    // Other codes take the C library's own text.
    default: return std::strerror(err);
  }
}

std::string argument_text(std::string_view arg) {
  // Only text that is_utf8_with_non_ascii accepts is converted; any other argument is kept byte
  // for byte.
  return is_utf8_with_non_ascii(arg) ? utf8_to_latin1(arg) : std::string(arg);
}

bool SourceMap::locate(int line, int& file, int& file_line) const {
  // A line below 1 or before the first span has no source.
  if (line < 1 || spans.empty() || line < spans.front().first_line) return false;
  auto it = std::upper_bound(spans.begin(), spans.end(), line,
                             [](int l, const SourceSpan& s) { return l < s.first_line; });
  const SourceSpan& s = *(it - 1);
  file = s.file;
  file_line = s.first_file_line + line - s.first_line;
  return true;
}

std::string SourceMap::where(int line) const {
  int file = 0, file_line = 0;
  if (!locate(line, file, file_line)) return {};
  return files[static_cast<std::size_t>(file)] + ":" + std::to_string(file_line);
}

std::string SourceProgram::located_error() const {
  std::string s = where(error_line);
  // ": " is added only when a location was found, so an unknown line gives the bare message.
  if (!s.empty()) s += ": ";
  s += message_text(error);
  // Only for 903 are the name as written and the errno saved when the include failed added.
  if (error == 903) s += " (" + include_name + ": " + file_problem(include_errno) + ")";
  return s;
}

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Physical lines of a file (Latin-1 after conversion from UTF-8 where the
// file is UTF-8; a UTF-8 byte order mark at its start is skipped). Each line
// is cut at 255 characters.
class LineReader {
 public:
  // The mark is removed before the UTF-8 test, so a file holding the mark and plain ASCII is not
  // converted.
  explicit LineReader(std::string_view raw) : text_(raw) {
    if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) text_.remove_prefix(kByteOrderMark.size());
    if (is_utf8_with_non_ascii(text_)) {
      // Characters past Latin-1 (lead bytes from 0xC4 on) become "?": the
      // lines that hold one are told.
      int line = 1;
      // Lines are counted on the UTF-8 bytes before conversion, matching the physical lines that
      // next() will count.
      for (unsigned char c : text_) {
        if (c == '\n') {
          ++line;
        } else if (c >= 0xC4 && (replaced_.empty() || replaced_.back() != line)) {
          // Each line is pushed at most once and in rising order, which binary_search in
          // replaced() needs.
          replaced_.push_back(line);
        }
      }
      converted_ = utf8_to_latin1(text_);
      // From here on, text_ views converted_, the reader's own buffer.
      text_ = converted_;
    }
  }
  // Whether the physical line last read had characters past Latin-1.
  bool replaced() const { return std::binary_search(replaced_.begin(), replaced_.end(), physical_); }
  bool more() const { return pos_ < text_.size(); }
  std::string_view next() {
    std::size_t nl = text_.find('\n', pos_);
    std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    std::string_view l = text_.substr(pos_, end - pos_);
    // A last line without "\n" is still returned; a text ending in "\n" yields no empty line after
    // it.
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    ++physical_;
    return l.substr(0, kMaxText);
  }
  // Physical lines read so far.
  int physical() const { return physical_; }

 private:
  std::string_view text_;
  std::string converted_;
  std::size_t pos_ = 0;
  int physical_ = 0;
  std::vector<int> replaced_;  // physical lines, ascending
};

// n is the last line-table line handed out; prog.lines always has an entry at index n.
struct Loader {
  int max_lines;
  const LoadOptions& opt;
  SourceProgram prog;
  int n = 0;

  // The error takes the current n as its line, and the false lets callers write "return
  // fail(...)".
  bool fail(int error) {
    prog.error = error;
    prog.error_line = n;
    return false;
  }

  bool bump() {
    if (++n > max_lines) return fail(901);
    // The + 1 is the unused slot 0.
    if (static_cast<int>(prog.lines.size()) <= n) prog.lines.resize(static_cast<std::size_t>(n) + 1);
    return true;
  }

  // Lines from line n + 1 on come from physical line `file_line` of `file`.
  void span(int file, int file_line) { prog.map.spans.push_back({n + 1, file_line, file}); }

  // One statement: a physical line and its continuation lines.
  bool statement(LineReader& r, std::string& line) {
    // The caller has already bumped n for this first physical line; its text ends up at lines[n]
    // after the last continuation, so earlier lines of a statement stay empty.
    line.assign(trim(r.next()));
    note_replaced(r);
    while (!line.empty() && line.back() == '\\') {
      line.pop_back();
      // The "\" is dropped even where nothing follows.
      if (!r.more()) break;  // a "\" on the last line continues nothing
      if (!bump()) return false;
      line += trim(r.next());
      note_replaced(r);
      // Capping while joining keeps the text bounded; anything cut here is over 254 and fails just
      // below: 200 + 100 characters fail with 902.
      if (line.size() > kMaxText) line.resize(kMaxText);
    }
    if (line.size() > 254) return fail(902);
    return true;
  }

  void note_replaced(const LineReader& r) {
    // n is the table line of the physical line just read.
    if (r.replaced()) prog.replaced_lines.push_back(n);
  }

  // A text that reading cut at the size limit and that still fits the line
  // limit holds a line too long: the last one, if the loop found none before.
  bool cut_end() { return fail(902); }

  bool include(const std::string& written) {
    // The file read may differ in extension case from `written`, which error 903 reports.
    const std::string name = existing_case_variant(written);
    std::string content;
    ReadStatus st = read_source_file(name, content, source_size_limit(max_lines), opt.interrupt);
    if (st == ReadStatus::Interrupted) return fail(kLoadInterrupted);
    if (st == ReadStatus::Failed) {
      prog.include_name = written;
      // errno is saved at once, before later calls can change it.
      prog.include_errno = errno;
      return fail(903);
    }
    prog.map.files.push_back(name);
    // The file index is the entry just pushed; its first physical line is 1.
    span(static_cast<int>(prog.map.files.size()) - 1, 1);
    LineReader r(content);
    std::string line;
    while (r.more()) {
      if (!bump() || !statement(r, line)) return false;
      // This is checked after the statement is read, so error 904 names the "$I" line itself.
      if (line.rfind("$I ", 0) == 0) return fail(904);
      prog.lines[n] = line;
    }
    // A cut file that reached here fits the line limit, so the cut lies inside a line that is too
    // long.
    return st == ReadStatus::Cut ? cut_end() : true;
  }

  void main_file(std::string_view text) {
    prog.map.files.push_back(opt.main_name);
    // File 0 is always the main file.
    span(0, 1);
    LineReader r(text);
    std::string line;
    while (r.more()) {
      if (!bump() || !statement(r, line)) return;
      // The "$P+" line stays empty in the table.
      if (line.rfind("$P+", 0) == 0) {
        prog.masked = true;
      } else if (line.rfind("$I ", 0) == 0) {
        if (!include(std::string(trim(std::string_view(line).substr(3))))) return;
        span(0, r.physical() + 1);
      } else {
        prog.lines[n] = line;
      }
    }
    // This runs only when the loop ended without error, since every failure returns early.
    if (opt.main_text_cut) cut_end();
  }
};

}  // namespace

std::vector<std::string> SourceProgram::replacement_warnings() const {
  std::vector<std::string> v;
  for (int line : replaced_lines) {
    std::string w = where(line);
    // A line outside every span gives no warning.
    if (w.empty()) continue;
    w += ": Zeichen au\xDF" "erhalb von Latin-1 durch \"?\" ersetzt";
    v.push_back(std::move(w));
  }
  return v;
}

SourceProgram load_source(std::string_view main_text, int max_lines, const LoadOptions& options) {
  Loader l{max_lines, options, {}, 0};
  std::size_t newlines = static_cast<std::size_t>(std::count(main_text.begin(), main_text.end(), '\n'));
  // One newline means two lines plus slot 0: "a\nb" reserves 1 + 2 = 3.
  l.prog.lines.reserve(std::min(newlines, static_cast<std::size_t>(max_lines)) + 2);
  l.prog.lines.resize(1);
  l.main_file(main_text);
  // On error, all text is dropped; the resize below then refills the table with empty lines up to
  // n.
  if (l.prog.error) l.prog.lines.resize(1);
  // After error 901, n is max_lines + 1, so the table is held to max_lines + 1 entries.
  l.prog.lines.resize(static_cast<std::size_t>(l.n > max_lines ? max_lines : l.n) + 1);
  return std::move(l.prog);
}

// VELDAR_VERSION comes from the build (the project's version).
bool answer_info_option(int argc, const char* const* argv, std::string_view program, std::string_view usage,
                        bool utf8) {
  // Only argv[1] is looked at, so "--help" in a later position is ignored.
  if (argc < 2) return false;
  std::string_view a = argv[1];
  std::string text;
  if (a == "--help" || a == "-h") {
    text = usage;
  } else if (a == "--version") {
    // VELDAR_VERSION must be a string literal, since it is joined to the neighbouring literals at
    // compile time.
    text = std::string(program) + " (VELDAR für Linux) " VELDAR_VERSION "\n";
  } else {
    return false;
  }
  (void)write_fd(STDOUT_FILENO, utf8 ? text : utf8_to_latin1(text));
  return true;
}

void report_file_problem(std::string_view program, const std::string& file, int err) {
  // err is turned into a reason by file_problem.
  std::string line = std::string(program) + ": " + file + ": " + file_problem(err) + "\n";
  (void)write_fd(STDERR_FILENO, line);
}

void report_line(std::string_view text, bool utf8) {
  std::string line;
  // The Latin-1 message is converted only for a UTF-8 terminal; otherwise it goes out as it is.
  if (utf8)
    latin1_to_utf8(text, line);
  else
    line = text;
  line += '\n';
  (void)write_fd(STDERR_FILENO, line);
}

}  // namespace veldar
