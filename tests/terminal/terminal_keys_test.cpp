// Key input: what the terminal decoder makes of the bytes a terminal sends,
// and the key source for standard input that is not a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

#include <string>
#include <vector>

#include "terminal/backends.hpp"
#include "terminal/terminal_keys.hpp"

using namespace veldar;

namespace {

using Keys = std::vector<int>;

Keys take_all(KeyDecoder& d) {
  Keys k;
  while (d.has_key()) k.push_back(d.next_key());
  return k;
}

// Feeds the bytes, then lets the wait for further bytes run out.
Keys decode(std::string_view bytes, bool utf8, std::vector<std::pair<std::string, int>> seqs = {}) {
  KeyDecoder d(utf8, std::move(seqs));
  d.feed(bytes);
  d.timeout();
  EXPECT_FALSE(d.incomplete());
  return take_all(d);
}

TEST(KeyDecoder, TerminalBytesToPcKeys) {
  using namespace scan;
  struct Case {
    const char* name;
    std::string bytes;
    bool utf8;
    Keys keys;
  } cases[] = {
      {"plain keys", "aZ1 ", false, {'a', 'Z', '1', ' '}},
      {"Enter as CR or LF", "\r\n", false, {13, 13}},
      {"Backspace as DEL or BS", "\x7f\x08", false, {8, 8}},
      {"Ctrl+@ is not a bare 0", std::string("\0x", 2), false, {0, 3, 'x'}},
      {"cursor keys, normal mode", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F", false,
       {0, kUp, 0, kDown, 0, kRight, 0, kLeft, 0, kHome, 0, kEnd}},
      {"cursor keys, application mode", "\x1bOA\x1bOD\x1bOH\x1bOF", false, {0, kUp, 0, kLeft, 0, kHome, 0, kEnd}},
      {"editing keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~", false,
       {0, kHome, 0, kIns, 0, kDel, 0, kEnd, 0, kPgUp, 0, kPgDn, 0, kHome, 0, kEnd}},
      {"function keys", "\x1bOP\x1bOS\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", false,
       {0, kF1, 0, kF1 + 3, 0, kF1 + 4, 0, kF1 + 5, 0, kF10, 0, kF11, 0, kF12}},
      {"Linux console F1 to F5", "\x1b[[A\x1b[[E", false, {0, kF1, 0, kF1 + 4}},
      {"modifiers are dropped", "\x1b[1;5A\x1b[3;2~\x1b[1;2P\x1bO5C", false,
       {0, kUp, 0, kDel, 0, kF1, 0, kRight}},
      {"Shift+Tab", "\x1b[Z", false, {0, 15}},
      {"keypad in application mode", "\x1bOp\x1bOy\x1bOM\x1bOk", false, {'0', '9', 13, '+'}},
      {"unknown sequences vanish whole", "\x1b[200~x\x1b[?1;2cy\x1bO~z\x1b[99~", false, {'x', 'y', 'z'}},
      {"Escape before an ordinary key", "\x1bx", false, {27, 'x'}},
      {"Escape before a sequence", "\x1b\x1b[A", false, {27, 0, kUp}},
      {"lone Escape", "\x1b", false, {27}},
      {"cut sequence on its own", "\x1b[1", false, {27, '[', '1'}},
      {"UTF-8 to Latin-1", "\xc3\xa4\xc3\x9f\xc2\xa0", true, {0xE4, 0xDF, 0xA0}},
      {"UTF-8 outside Latin-1", "\xe2\x82\xac\xf0\x9f\x98\x80!", true, {'?', '?', '!'}},
      {"broken UTF-8", "\xc3(\x80\xff\xc0\xaf", true, {'?', '(', '?', '?', '?', '?'}},
      {"overlong forms are no characters", "\xc0\x80" "A\xe0\x80\x80", true, {'?', '?', 'A', '?', '?', '?'}},
      {"cut UTF-8 at the end", "a\xe2\x82", true, {'a', '?'}},
      {"Latin-1 terminal", "\xe4\xc3", false, {0xE4, 0xC3}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes, c.utf8), c.keys) << c.name;
}

TEST(KeyDecoder, WaitsForTheRestOfASequence) {
  KeyDecoder d(true);
  d.feed("\x1b");
  EXPECT_TRUE(d.incomplete());
  EXPECT_FALSE(d.has_key());
  d.feed("[");
  EXPECT_TRUE(d.incomplete());
  d.feed("1");
  d.feed("5~q\xc3");
  EXPECT_EQ(take_all(d), (Keys{0, scan::kF1 + 4, 'q'}));
  EXPECT_TRUE(d.incomplete());
  d.feed("\xbc");
  EXPECT_EQ(take_all(d), (Keys{0xFC}));
  EXPECT_FALSE(d.incomplete());
  EXPECT_EQ(d.next_key(), -1);
}

TEST(KeyDecoder, SequencesOfTheTerminalDescriptionComeFirst) {
  // A description may give keys forms the built-in rules would read otherwise.
  std::vector<std::pair<std::string, int>> seqs = {{"\x1bX", scan::kF12}, {"\x1b[11^", scan::kF1}};
  EXPECT_EQ(decode("\x1bX\x1b[11^\x1b[A", false, seqs), (Keys{0, scan::kF12, 0, scan::kF1, 0, scan::kUp}));
  KeyDecoder d(false, seqs);
  d.feed("\x1b[11");
  EXPECT_TRUE(d.incomplete());  // the prefix of a described key: wait
  d.feed("^");
  EXPECT_EQ(take_all(d), (Keys{0, scan::kF1}));
}

// The answer to the start-up question where the cursor stands: taken out
// of what the terminal sent, keys typed ahead kept; one that comes too late
// is no key (it would read as F3).
TEST(KeyDecoder, CursorReports) {
  std::string bytes = "ab\x1b[12;7Rc";
  CursorReport r = take_cursor_report(bytes);
  EXPECT_EQ(r.row, 12);
  EXPECT_EQ(r.col, 7);
  EXPECT_EQ(bytes, "abc");
  bytes = "\x1b[12;";
  EXPECT_EQ(take_cursor_report(bytes).row, 0);
  EXPECT_EQ(bytes, "\x1b[12;");

  KeyDecoder d(true);
  d.expect_report();
  d.feed("x\x1b[40;1R\x1b[1;2R");
  EXPECT_EQ(take_all(d), (Keys{'x', 0, scan::kF1 + 2}));
}

// A pipe whose write end is closed after the bytes went in.
struct Pipe {
  int fd[2];
  explicit Pipe(std::string_view bytes) {
    EXPECT_EQ(pipe(fd), 0);
    EXPECT_EQ(write(fd[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd[1]);
  }
  ~Pipe() { close(fd[0]); }
};

TEST(StreamKeys, KeysFromAPipe) {
  struct Case {
    const char* name;
    std::string bytes;
    bool utf8;
    Keys keys;
  } cases[] = {
      {"0 and a byte are a special key", std::string("a\0;b", 4), false, {'a', 0, scan::kF1, 'b'}},
      {"any line end is one Enter", "x\r\ny\rz\n", false, {'x', 13, 'y', 13, 'z', 13}},
      {"UTF-8 to Latin-1", "\xc3\xa4\xe2\x82\xac", true, {0xE4, '?'}},
      // An overlong 0 is no special key: the bytes count as Latin-1, as in lines.
      {"overlong forms are no characters", "\xc0\x80" "A", true, {0xC0, 0x80, 'A'}},
      {"broken UTF-8 keeps its bytes", "\xe2\x82(\xc3", true, {0xE2, 0x82, '(', 0xC3}},
      {"bytes unchanged without UTF-8", "\xc3\xa4", false, {0xC3, 0xA4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p(c.bytes);
    StreamKeys k(p.fd[0], c.utf8);
    Keys got;
    for (std::size_t i = 0; i < c.keys.size(); ++i) got.push_back(k.read_key());
    EXPECT_EQ(got, c.keys);
    // The end of input reads as Escape, for ever.
    EXPECT_EQ(k.read_key(), kKeyEscape);
    EXPECT_EQ(k.read_key(), kKeyEscape);
    EXPECT_TRUE(k.at_end());
    EXPECT_TRUE(k.key_pressed());
  }
}

TEST(StreamKeys, RawLinesFromAPipe) {
  // Lines end as keys do: "\r", "\n" or "\r\n" is one line end.
  Pipe p("eins\r\nzwei\n\nd\xc3\xa4" "ra\xff" "\n" "drei\rvier\r\r\n" + std::string(300, 'x'));
  StreamKeys k(p.fd[0], true);
  std::vector<std::string> lines;
  std::string line;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(k.read_raw_line(line));
    lines.push_back(line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"eins", "zwei", "", "d\xe4ra\xff", "drei", "vier", "",
                                             std::string(255, 'x'), ""}));
  EXPECT_TRUE(k.at_end());
}

// An endless line (a device of zeros on standard input) is cut while it is
// read, and the read ends once the interrupt flag is set; a read that waits
// on an empty pipe ends when a signal sets the flag.
TEST(StreamKeys, EndlessAndWaitingReadsSeeTheInterrupt) {
  struct sigaction sa {}, old {};
  sa.sa_handler = [](int) {};
  sigemptyset(&sa.sa_mask);
  sigaction(SIGUSR1, &sa, &old);  // no restart: the read returns with EINTR
  volatile std::sig_atomic_t stop = 0;
  pthread_t reader = pthread_self();
  auto stopper = std::thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = 1;
    pthread_kill(reader, SIGUSR1);
  });
  int zero = open("/dev/zero", O_RDONLY);
  ASSERT_GE(zero, 0);
  StreamKeys z(zero, true, &stop);
  std::string line;
  ASSERT_TRUE(z.read_raw_line(line));
  EXPECT_EQ(line, std::string(255, '\0'));
  stopper.join();
  close(zero);

  int fd[2];
  ASSERT_EQ(pipe(fd), 0);  // the write end stays open: a read waits
  stop = 0;
  stopper = std::thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = 1;
    pthread_kill(reader, SIGUSR1);
  });
  StreamKeys k(fd[0], true, &stop);
  EXPECT_EQ(k.read_key(), kKeyEscape);
  stopper.join();
  close(fd[0]);
  close(fd[1]);
  sigaction(SIGUSR1, &old, nullptr);
}

// The key source on a pseudo terminal: raw mode while it lives, keys
// decoded as they come, and the terminal's modes as they were afterwards.
TEST(TerminalKeys, RawModeOnAPseudoTerminal) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  auto send = [&](std::string_view b) { ASSERT_EQ(write(master, b.data(), b.size()), static_cast<ssize_t>(b.size())); };
  volatile std::sig_atomic_t interrupt = 0;
  {
    TerminalKeys keys(slave, true, &interrupt, false);
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl+C still interrupts
    EXPECT_EQ(raw.c_iflag & ICRNL, 0u);

    send("\x1b[B\xc3\xbc\r");
    Keys got;
    for (int i = 0; i < 4; ++i) got.push_back(keys.read_key());
    EXPECT_EQ(got, (Keys{0, scan::kDown, 0xFC, 13}));

    send("\x1b");  // Escape alone: known as such once nothing follows
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(keys.read_key(), kKeyEscape);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));

    EXPECT_FALSE(keys.key_pressed());
    send("x");
    pollfd p{slave, POLLIN, 0};
    poll(&p, 1, 1000);  // the pseudo terminal passes bytes on a moment later
    EXPECT_TRUE(keys.key_pressed());
    EXPECT_EQ(keys.read_key(), 'x');

    interrupt = 1;  // a wait cut short by Ctrl+C ends with Escape
    EXPECT_EQ(keys.read_key(), kKeyEscape);
    EXPECT_FALSE(keys.at_end());
  }
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
  close(slave);
  close(master);
}

}  // namespace
