// The caller's line as today's clients give it: keys, telnet, UTF-8 and the
// probe of the caller's character set.
#include "platform/lines/caller_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/clock.h"
#include "platform/lines/fd_line.h"
#include "platform/lines/host_line.h"
#include "platform/lines/line_charset.h"
#include "platform/lines/line_keys.h"
#include "platform/lines/telnet.h"
#include "platform/pc/machine.h"

namespace talok {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

// Converting char to uint8_t keeps the byte's value modulo 256, so '\xff' becomes 255 whether char
// is signed or not.
Bytes bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::string text(const Bytes& data) {
  return std::string(data.begin(), data.end());
}

// --------------------------------------------------------------------------
// Keys

// Feeds the input whole, then expires what is held once its time has passed.
std::string filter_keys(std::string_view input, bool one_byte_at_a_time_apart = false) {
  // A new filter for a run, so that a CR or ESC at the end of one case cannot change the meaning
  // of the next case's first byte.
  LineKeyFilter filter;
  Bytes keys;
  // The filter takes the time as an argument, so the test moves the clock by hand and needs no
  // sleep.
  auto now = std::chrono::steady_clock::time_point{} + 1s;
  for (const char ch : input) {
    filter.feed(static_cast<uint8_t>(ch), now, keys);
    if (one_byte_at_a_time_apart)
      now += 10ms;  // well inside the time-out: a slow line still makes one key
  }
  // For input fed at one instant this is exactly the time-out and not a moment past it, so expiry
  // has to count the limit itself as reached.
  filter.expire(now + LineKeyFilter::escape_timeout, keys);
  return text(keys);
}

TEST(LineKeys, TodaysKeysBecomeAPcTerminalsKeys) {
  struct Case {
    const char* what;
    std::string input;
    std::string keys;
  };
  // Expected keys follow from what is still held when a byte arrives. For CR LF LF the CR gives an
  // Enter, the first LF is swallowed as its partner and the second LF is an Enter of its own. For
  // ESC ESC [ D the second ESC releases the first as a key and then opens the arrow's sequence,
  // which is dropped, so one ESC is left. Inputs with a NUL need the s suffix or an explicit
  // length, because a string built from a plain literal stops at the NUL.
  const Case cases[] = {
      {"DEL is Backspace", "ab\x7f", "ab\b"},
      {"BS stays Backspace", "ab\b", "ab\b"},
      {"cursor keys are dropped", "a\x1b[Db\x1b[C\x1b[A\x1b[Bc", "abc"},
      {"Home and End, both forms", "a\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOFb", "ab"},
      {"F1 as xterm, VT220 and the Linux console send it", "a\x1bOP\x1b[11~\x1b[[Ab", "ab"},
      {"a modified key's parameters", "a\x1b[1;5D\x1b[3;2~b", "ab"},
      {"Delete and Insert", "a\x1b[3~\x1b[2~b", "ab"},
      {"a cursor report that comes late", "a\x1b[24;80Rb", "ab"},
      {"a lone ESC stays ESC", "\x1b", "\x1b"},
      {"ESC and a letter are two keys", "\x1bx", "\x1bx"},
      {"ESC twice", "\x1b\x1b", "\x1b\x1b"},
      {"ESC then an arrow", "\x1b\x1b[D", "\x1b"},
      {"CR LF is one Enter", "a\r\nb", "a\rb"},
      {"CR NUL is one Enter", "a\r\0b"s, "a\rb"},
      {"a lone LF is Enter", "a\nb", "a\rb"},
      {"CR CR is two", "\r\r", "\r\r"},
      {"LF LF is two", "\n\n", "\r\r"},
      {"CR LF LF is two", "\r\n\n", "\r\r"},
      {"NUL alone passes", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"a sequence cut by a control: the control stays", "a\x1b[1\rb", "a\rb"},
      {"high bytes pass", "\x82\xe9", "\x82\xe9"},
      {"an unfinished sequence is dropped", "a\x1b[1;", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filter_keys(c.input), c.keys);
    // The second run puts 10 ms between bytes, so the R of ESC [ 24;80R comes 70 ms after its ESC
    // and must still belong to the same sequence.
    EXPECT_EQ(filter_keys(c.input, true), c.keys) << "fed a byte at a time";
  }
}

// A sequence is dropped whole up to its final byte however long it runs,
// and only a byte that has no place in one ends it sooner.
TEST(LineKeys, ASequenceOfAnyLengthIsDroppedUpToItsFinalByte) {
  const std::string digits(200, '1');
  struct Case {
    const char* what;
    std::string input;
    std::string keys;
  };
  // What ends the sequence decides what is typed. A final byte such as A or ~ goes with it. A
  // control or high byte ends it and is then handled as a key in its own right, so LF becomes CR
  // and DEL becomes BS. An ESC opens a new sequence: ESC [ D is dropped as well, while ESC q comes
  // out as two keys.
  const Case cases[] = {
      {"200 parameters", "x\x1b[" + digits + "Ay", "xy"},
      {"2000 parameters and intermediates",
       "x\x1b[" + std::string(1000, ';') + std::string(1000, ' ') + "~y", "xy"},
      {"ended by CR: the line ends", "x\x1b[" + digits + "\ry", "x\ry"},
      {"ended by LF: an Enter", "x\x1b[" + digits + "\ny", "x\ry"},
      {"ended by BS", "x\x1b[" + digits + "\by", "x\by"},
      {"ended by DEL: Backspace", "x\x1b[" + digits + "\x7fy", "x\by"},
      {"ended by a high byte", "x\x1b[" + digits + "\x82y", "x\x82y"},
      {"ended by NUL", "x\x1b[12\0y"s, "x\0y"s},
      {"ended by an ESC that begins the next", "x\x1b[" + digits + "\x1b[Dy", "xy"},
      {"ended by an ESC, then a letter", "x\x1b[" + digits + "\x1bqy", "x\x1bqy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(filter_keys(c.input), c.keys);
  }
}

// A cursor-position report is dropped as a key's sequence is, and kept aside
// for a probe that still waits: only ESC [ row ; column R, both numbers given.
TEST(LineKeys, ACursorReportIsDroppedAndKeptAside) {
  struct Case {
    const char* what;
    std::string input;
    std::string keys;
    int row, column;  // 0: no report
  };
  // Shift-F3 sends the same bytes as a report of row 1, column 2, so the filter reports it and
  // leaves it to the probe's logic to pass it over. In ESC [ [ C the second bracket makes C part
  // of the key, not a letter typed by the caller. A CR in the middle gives up the report but is
  // itself kept as a key.
  const Case cases[] = {
      {"a report", "\x1b[5;1R", "", 5, 1},
      {"keys around it stay keys", "a\x1b[24;80Rb", "ab", 24, 80},
      {"Shift-F3 has the form of one", "\x1b[1;2R", "", 1, 2},
      {"F3 alone is none", "\x1b[R", "", 0, 0},
      {"a row alone is none", "\x1b[5R", "", 0, 0},
      {"no row", "\x1b[;1R", "", 0, 0},
      {"no column", "\x1b[5;R", "", 0, 0},
      {"three numbers", "\x1b[5;1;2R", "", 0, 0},
      {"a private marker", "\x1b[?5;1R", "", 0, 0},
      {"another final byte", "\x1b[5;1H", "", 0, 0},
      {"a number past any screen", "\x1b[99999;1R", "", 0, 0},
      {"cut by a key: the key is typed", "\x1b[5;1\rx", "\rx", 0, 0},
      {"the Linux console's F3", "\x1b[[C", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineKeyFilter filter;
    Bytes keys;
    // The bytes share one instant and expire is not called, so the result comes from the bytes
    // alone.
    const auto now = std::chrono::steady_clock::time_point{} + 1s;
    int row = 0;
    int column = 0;
    bool reported = false;
    for (const char ch : c.input) {
      filter.feed(static_cast<uint8_t>(ch), now, keys);
      int r = 0;
      int col = 0;
      // Asked after each byte, so a report has to be there once its R is fed and has to be gone
      // once taken; a second success in the same case trips the check below. Without a report row
      // and column stay 0, as the table expects.
      if (filter.take_cursor_report(r, col)) {
        EXPECT_FALSE(reported) << "one report, taken once";
        reported = true;
        row = r;
        column = col;
      }
    }
    EXPECT_EQ(text(keys), c.keys);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(column, c.column);
  }
}

// Reads cut a sequence anywhere; what the time-out has not yet reached is
// still one sequence.
TEST(LineKeys, ALongSequenceSplitAcrossReadsIsStillOne) {
  // The input is 205 bytes long: x, ESC, [, 200 digits, A and y. The cuts fall after the x, after
  // the ESC, after the bracket, among the digits, and at 203, just before the final A.
  const std::string input = "x\x1b[" + std::string(200, '1') + "Ay";
  for (const std::size_t cut :
       {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{100}, input.size() - 2}) {
    SCOPED_TRACE(cut);
    LineKeyFilter filter;
    Bytes keys;
    const auto start = std::chrono::steady_clock::time_point{} + 1s;
    for (std::size_t i = 0; i < cut; ++i) filter.feed(static_cast<uint8_t>(input[i]), start, keys);
    // The line looks for a key that has waited its time, between the reads.
    filter.expire(start + LineKeyFilter::escape_timeout - 1ms, keys);
    // The second part arrives at the same moment as the expiry check above, 1 ms before an ESC
    // from the first part would run out. A filter that gave up early would release the ESC or type
    // the remaining digits.
    const auto later = start + LineKeyFilter::escape_timeout - 1ms;
    for (std::size_t i = cut; i < input.size(); ++i)
      filter.feed(static_cast<uint8_t>(input[i]), later, keys);
    // A full time-out after the last byte nothing may be released, since the sequence was
    // completed by its A.
    filter.expire(later + LineKeyFilter::escape_timeout, keys);
    EXPECT_EQ(text(keys), "xy");
    // Nothing may stay behind once the final byte has come, or the next key would be taken as part
    // of the old sequence.
    EXPECT_FALSE(filter.holding());
  }
}

// A sequence with no final byte is not held past its time-out, counted from
// the ESC: the caller's next keys are keys again.
TEST(LineKeys, ASequenceWithoutAnEndLastsOnlyItsTimeOut) {
  // The x goes out at once while the ESC, the bracket and 500 digits are held; at the time-out
  // these are thrown away and not typed.
  LineKeyFilter filter;
  Bytes keys;
  const auto start = std::chrono::steady_clock::time_point{} + 1s;
  const std::string opening = "x\x1b[" + std::string(500, '1');
  for (const char ch : opening) filter.feed(static_cast<uint8_t>(ch), start, keys);
  EXPECT_TRUE(filter.holding());
  filter.expire(start + LineKeyFilter::escape_timeout, keys);
  EXPECT_FALSE(filter.holding());
  // If the filter still thought itself inside the sequence, the two 2s would be read as parameters
  // and the y as its final byte, leaving just x.
  for (const char ch : std::string("22y")) filter.feed(static_cast<uint8_t>(ch), start + 1s, keys);
  EXPECT_EQ(text(keys), "x22y");
}

// Pins the limit from both sides: 1 ms before the time-out the ESC is still held, and exactly at
// the time-out it is handed over.
TEST(LineKeys, ALoneEscWaitsForItsTimeOutAndNoLonger) {
  LineKeyFilter filter;
  Bytes keys;
  const auto start = std::chrono::steady_clock::time_point{} + 1s;
  filter.feed(0x1b, start, keys);
  EXPECT_TRUE(filter.holding());
  filter.expire(start + LineKeyFilter::escape_timeout - 1ms, keys);
  EXPECT_TRUE(keys.empty()) << "before the time-out an ESC may still begin a key's sequence";
  filter.expire(start + LineKeyFilter::escape_timeout, keys);
  EXPECT_EQ(text(keys), "\x1b");
  EXPECT_FALSE(filter.holding());
}

// --------------------------------------------------------------------------
// Telnet

struct TelnetRun {
  // Bytes left for the door once the telnet commands are taken out.
  std::string data;
  // Bytes the session wants sent back to the client, in order.
  Bytes replies;
};

// Feeds the input byte by byte and gathers data and replies. With split on, each byte gets an
// empty output vector of its own, so a session that looked back at data it had already delivered
// would give a different result; with split off the piece stays empty and the insert adds nothing.
// The session is the caller's, so earlier offers and answers still count.
TelnetRun run_telnet(TelnetSession& session, const Bytes& input, bool split = false) {
  TelnetRun run;
  Bytes data;
  for (const uint8_t byte : input) {
    Bytes piece;
    session.receive(byte, split ? piece : data, run.replies);
    data.insert(data.end(), piece.begin(), piece.end());
  }
  run.data = text(data);
  return run;
}

// Short names that let the tables below read like a telnet trace. ECHO_ keeps its underscore
// because termios.h defines ECHO as a macro.
constexpr uint8_t IAC = telnet::iac;
constexpr uint8_t WILL = telnet::will;
constexpr uint8_t WONT = telnet::wont;
constexpr uint8_t DO = telnet::do_;
constexpr uint8_t DONT = telnet::dont;
constexpr uint8_t SB = telnet::sb;
constexpr uint8_t SE = telnet::se;
constexpr uint8_t ECHO_ = telnet::option::echo;
constexpr uint8_t SGA = telnet::option::suppress_go_ahead;
constexpr uint8_t NAWS = telnet::option::window_size;
constexpr uint8_t TTYPE = telnet::option::terminal_type;
constexpr uint8_t LINEMODE = telnet::option::linemode;

// The second offer must add nothing to the output. A DO that agrees with an offered WILL closes
// that exchange; replying to it could make two peers confirm each other without end.
TEST(Telnet, TheOfferIsEchoAndCharacterModeOnce) {
  TelnetSession session;
  Bytes out;
  session.offer(out);
  session.offer(out);
  EXPECT_EQ(out, (Bytes{IAC, WILL, ECHO_, IAC, WILL, SGA}));
  EXPECT_FALSE(session.offer_answered());
  const TelnetRun run = run_telnet(session, {IAC, DO, ECHO_, IAC, DO, SGA});
  EXPECT_TRUE(run.replies.empty()) << "an answer to the door's offer is not answered again";
  EXPECT_TRUE(session.offer_answered());
  EXPECT_TRUE(session.door_does(ECHO_));
  EXPECT_TRUE(session.door_does(SGA));
}

// Builds a flood of one request: 1000 times the three bytes of IAC DO 99 is 3000 bytes, for which
// the table below allows a single three-byte reply.
Bytes repeated(const Bytes& request, int times) {
  Bytes flood;
  for (int i = 0; i < times; ++i) flood.insert(flood.end(), request.begin(), request.end());
  return flood;
}

// The rule behind the table is that a reply is sent when a mode changes or when an option is
// refused for the first time. No offer is made here, so a DO for echo is a new request and does
// get its WILL, unlike in the test above.
TEST(Telnet, NegotiationNeverReachesTheDoorAndIsAnsweredWithoutLoops) {
  struct Case {
    const char* what;
    Bytes input;
    std::string data;
    Bytes replies;
  };
  // Echo turned on, off and on again changes the mode three times and gets three replies, while a
  // second DONT in a row changes nothing and gets none. A refusal is remembered even across a
  // DONT, so the third DO 6 stays unanswered. Inside a subnegotiation IAC IAC is a data byte and
  // does not end it, but IAC WILL does, and that WILL is then obeyed as a command.
  const Case cases[] = {
      {"data passes", bytes("abc"), "abc", {}},
      {"IAC IAC is one 255",
       {'a', IAC, IAC, 'b'},
       "a\xff"
       "b",
       {}},
      {"a request for a mode already in effect is not answered again",
       {IAC, DO, ECHO_, IAC, DO, ECHO_, IAC, DO, SGA, IAC, DO, SGA},
       "",
       {IAC, WILL, ECHO_, IAC, WILL, SGA}},
      {"the client may tell its window size, once confirmed",
       {IAC, WILL, NAWS, IAC, WILL, NAWS},
       "",
       {IAC, DO, NAWS}},
      {"a window size and a terminal type are read and dropped",
       {IAC,  WILL,  NAWS, IAC, SB,    NAWS, 0,   80,  0,   24,  IAC, SE, 'x', IAC,
        WILL, TTYPE, IAC,  SB,  TTYPE, 0,    'A', 'N', 'S', 'I', IAC, SE, 'y'},
       "xy",
       {IAC, DO, NAWS, IAC, DO, TTYPE}},
      {"a 255 inside a subnegotiation", {IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE, 'z'}, "z", {}},
      {"the client must not echo as well", {IAC, WILL, ECHO_}, "", {IAC, DONT, ECHO_}},
      {"line mode is refused", {IAC, WILL, LINEMODE}, "", {IAC, DONT, LINEMODE}},
      {"an option the door lacks is refused", {IAC, DO, 6}, "", {IAC, WONT, 6}},
      {"a refused option asked for again is not refused again",
       {IAC, DO, 6, IAC, DO, 6, IAC, DONT, 6, IAC, DO, 6, IAC, WILL, LINEMODE, IAC, WILL, LINEMODE},
       "",
       {IAC, WONT, 6, IAC, DONT, LINEMODE}},
      {"the same request a thousand times is answered once",
       repeated({IAC, DO, 99}, 1000),
       "",
       {IAC, WONT, 99}},
      {"echo turned on again is confirmed again",
       {IAC, DO, ECHO_, IAC, DONT, ECHO_, IAC, DO, ECHO_},
       "",
       {IAC, WILL, ECHO_, IAC, WONT, ECHO_, IAC, WILL, ECHO_}},
      {"turning echo off is confirmed once",
       {IAC, DO, ECHO_, IAC, DONT, ECHO_, IAC, DONT, ECHO_},
       "",
       {IAC, WILL, ECHO_, IAC, WONT, ECHO_}},
      {"WONT for what the client never did is not answered", {IAC, WONT, NAWS}, "", {}},
      {"commands are no keys",
       {'a', IAC, telnet::nop, IAC, 249, IAC, 246, IAC, 247, 'b'},
       "ab",
       {}},
      {"a subnegotiation left open ends at the next command",
       {IAC, SB, NAWS, 0, 80, IAC, WILL, SGA, 'q'},
       "q",
       {IAC, DO, SGA}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const bool split : {false, true}) {
      // The session remembers what it has answered, so reusing it for the split run would suppress
      // the replies expected there.
      TelnetSession session;
      const TelnetRun run = run_telnet(session, c.input, split);
      EXPECT_EQ(run.data, c.data);
      EXPECT_EQ(run.replies, c.replies);
    }
  }
}

// A refusal settles the offer as well: the session counts it as answered, leaves echo off and
// sends no WONT, since the client has already said that it does not want the option.
TEST(Telnet, TheClientRefusingTheOfferIsNotAnswered) {
  TelnetSession session;
  Bytes out;
  session.offer(out);
  const TelnetRun run = run_telnet(session, {IAC, DONT, ECHO_, IAC, DONT, SGA});
  EXPECT_TRUE(run.replies.empty());
  EXPECT_TRUE(session.offer_answered());
  EXPECT_FALSE(session.door_does(ECHO_));
}

// A single 255 would be taken by the client as the start of a command. Four bytes with two 255s in
// them become six. The function is static, so the doubling depends on no session state.
TEST(Telnet, OutputDoublesEvery255) {
  Bytes out;
  const Bytes door_output{'a', 0xff, 0xff, 'b'};
  TelnetSession::escape_output(door_output.data(), door_output.size(), out);
  EXPECT_EQ(out, (Bytes{'a', IAC, IAC, IAC, IAC, 'b'}));
}

// --------------------------------------------------------------------------
// UTF-8

std::string decode_utf8(std::string_view input) {
  // Decodes with one decoder from start to end, so a character may span several feed calls.
  Utf8KeyDecoder decoder;
  Bytes keys;
  for (const char ch : input) decoder.feed(static_cast<uint8_t>(ch), keys);
  // Releases the bytes of a character that was never completed; without it the last E2 95 of a
  // cut-off input would be lost.
  decoder.expire(keys);
  return text(keys);
}

TEST(LineUtf8, ACharacterTypedIsOneKey) {
  struct Case {
    const char* what;
    std::string input;
    std::string keys;
  };
  // A character that is whole gives exactly one key: its CP437 code, or a dot if it has none or if
  // the code would act as a control key. A broken one gives its raw bytes back. In E2 C3 A9 the C3
  // cannot continue the E2, so E2 comes out as it is and C3 A9 starts afresh and becomes 82. C0 AF
  // would spell a slash in two bytes, which UTF-8 forbids, so no slash may come out.
  const Case cases[] = {
      {"ASCII passes", "abc\r\x1b", "abc\r\x1b"},
      {"e acute is its CP437 code", "\xc3\xa9", "\x82"},
      {"a box corner", "\xe2\x95\x94", "\xc9"},
      {"a full block", "\xe2\x96\x88", "\xdb"},
      {"the euro sign has no code: one dot", "\xe2\x82\xac", "."},
      {"a smiley sits on Ctrl-A in the code page: a dot, no control", "\xe2\x98\xba", "."},
      {"a note sits on CR: a dot, no Enter", "\xe2\x99\xaa", "."},
      {"an emoji: one dot", "\xf0\x9f\x98\x80", "."},
      // What is not well-formed UTF-8 is the CP437 a CP437 terminal sends.
      {"a CP437 e acute", "Caf\x82", "Caf\x82"},
      {"an overlong slash", "\xc0\xaf", "\xc0\xaf"},
      {"an overlong three-byte form", "\xe0\x80\xaf", "\xe0\x80\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\xed\xa0\x80"},
      {"past the last code point", "\xf4\x90\x80\x80", "\xf4\x90\x80\x80"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a\x80"
       "b"},
      {"a character cut short, then ASCII",
       "\xc3"
       "a",
       "\xc3"
       "a"},
      {"a character cut short, then another", "\xe2\xc3\xa9", "\xe2\x82"},
      {"a character cut short at the end", "a\xe2\x95", "a\xe2\x95"},
      {"bytes no UTF-8 has", "\xff\xfe", "\xff\xfe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_utf8(c.input), c.keys);
  }
}

TEST(LineUtf8, EveryCharacterOfTheCodePageGoesOutAndComesBackAsItself) {
  // The counter is an int because a uint8_t wraps from FFh to 0 and would never end this loop.
  for (int code = 0x80; code <= 0xff; ++code) {
    SCOPED_TRACE(code);
    const Bytes door_output{static_cast<uint8_t>(code)};
    Bytes encoded;
    encode_utf8_output(door_output.data(), door_output.size(), encoded);
    EXPECT_GE(encoded.size(), 2u) << "a character above 7Fh is never sent as one raw byte";
    // For example 82h goes out as C3 A9 and must decode to 82h again. A code that came back as a
    // dot or as raw bytes would show up here.
    EXPECT_EQ(decode_utf8(text(encoded)), text(door_output));
  }
}

TEST(LineUtf8, ControlsAndAsciiGoOutAsTheyAre) {
  // Colour sequences, line ends, bell, backspace and DEL are all below 80h, where UTF-8 and ASCII
  // agree, so encoding must not change a byte or the door's screen control would break.
  const std::string door_output = "\x1b[1;33mA\r\n\a\b\x7f";
  Bytes encoded;
  encode_utf8_output(reinterpret_cast<const uint8_t*>(door_output.data()), door_output.size(),
                     encoded);
  EXPECT_EQ(text(encoded), door_output);
}

// --------------------------------------------------------------------------
// The probe's answer

TEST(CharsetProbe, TheTerminalsReportsTellItsCharacterSet) {
  struct Case {
    const char* what;
    // The bytes that come back from the terminal, with reports and typed keys mixed.
    std::string answer;
    // What the scanner must hand on as typed, in its order, once the reports are taken out.
    std::string typed;
    LineCharset charset;
  };
  // The verdict comes from how far the cursor moved between two reports on the same row: from
  // column 1 to 2 is one column and means UTF-8, from 1 to 3 is two and means CP437. Anything else
  // falls back to CP437. Unlike LineKeyFilter, the scanner does not drop other sequences, so the
  // arrow key comes out whole as ESC [ A.
  const Case cases[] = {
      {"one column: UTF-8", "\x1b[5;1R\x1b[5;2R", "", LineCharset::utf8},
      {"two columns: CP437", "\x1b[5;1R\x1b[5;3R", "", LineCharset::cp437},
      {"no answer: CP437", "", "", LineCharset::cp437},
      {"one answer only: CP437", "\x1b[5;1R", "", LineCharset::cp437},
      {"a wrap to the next row is no answer", "\x1b[5;80R\x1b[6;1R", "", LineCharset::cp437},
      {"keys typed around the reports are kept", "h\x1b[5;1Ri\x1b[5;2R!", "hi!", LineCharset::utf8},
      {"an arrow key is no report", "\x1b[A\x1b[5;1R\x1b[5;2R", "\x1b[A", LineCharset::utf8},
      {"an ESC begins a report anew", "\x1b\x1b[1;1R\x1b[1;2R", "\x1b", LineCharset::utf8},
      {"a report cut off is typed", "\x1b[5;1R\x1b[5;", "\x1b[5;", LineCharset::cp437},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CursorReportScanner scanner;
    Bytes typed;
    for (const char ch : c.answer) scanner.feed(static_cast<uint8_t>(ch), typed);
    // Gives back what was held as a possible report, such as ESC [ 5 ; at the end of the input.
    scanner.finish(typed);
    EXPECT_EQ(text(typed), c.typed);
    EXPECT_EQ(charset_from_reports(scanner.reports()), c.charset);
  }
}

// The probe's own two reports decide, however late: the first at the
// first column, then the next.
TEST(CharsetProbe, ALateAnswerIsTheProbesOwnTwoReports) {
  struct Case {
    const char* what;
    // Reports that arrived before the probe ended, handed over at construction.
    std::vector<CursorReport> in_time;
    // Reports that arrive afterwards, fed one at a time.
    std::vector<CursorReport> later;
    std::optional<LineCharset> decided;
    std::size_t deciding;  // the later report that decided
  };
  // A pair has to begin in column 1, so 1;2 is passed over and 5;1 followed by 5;2 decides at
  // index 2 of the later reports. With 5;1 already in time, the first late report decides at index
  // 0. A pair that ends on another row still settles the matter, as CP437. After a decision the
  // pair 7;1 and 7;2, which alone would mean UTF-8, is ignored.
  const Case cases[] = {
      {"one column: UTF-8", {}, {{5, 1}, {5, 2}}, LineCharset::utf8, 1},
      {"two columns: CP437", {}, {{5, 1}, {5, 3}}, LineCharset::cp437, 1},
      {"the first came in time", {{5, 1}}, {{5, 2}}, LineCharset::utf8, 0},
      {"a key shaped like a report is passed over",
       {},
       {{1, 2}, {5, 1}, {5, 2}},
       LineCharset::utf8,
       2},
      {"the next row: CP437", {}, {{5, 1}, {6, 2}}, LineCharset::cp437, 1},
      {"decided once: later reports change nothing",
       {},
       {{5, 1}, {5, 3}, {7, 1}, {7, 2}},
       LineCharset::cp437,
       1},
      {"only a first", {}, {{5, 1}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LateProbeAnswer answer(c.in_time);
    std::optional<LineCharset> decided;
    for (std::size_t i = 0; i < c.later.size(); ++i) {
      // feed gives a value at the moment of decision and nothing before or after it, so a caller
      // can act on the value without keeping a flag of its own.
      const std::optional<LineCharset> now = answer.feed(c.later[i]);
      if (now) {
        EXPECT_FALSE(decided) << "decided twice";
        EXPECT_EQ(i, c.deciding);
        decided = now;
      }
    }
    EXPECT_EQ(decided, c.decided);
    EXPECT_EQ(answer.decided(), c.decided.has_value());
  }
}

TEST(CharsetProbe, ASerialLineWaitsAsLongAsItsBytesTake) {
  struct Case {
    // Bits per second; 0 adds no transfer time to the base wait.
    int32_t speed;
    int wait_ms;
  };
  // The request's 15 bytes out and two reports of 8 back, ten bits a byte,
  // rounded up, on top of 300 ms.
  const Case cases[] = {{0, 300}, {300, 1334}, {2400, 430}, {9600, 333}, {115200, 303}};
  // At 300 bits per second the 31 bytes are 310 bits and take 1033.3 ms, which rounds up to 1034
  // and gives 1334 with the base of 300. At 9600 they take 32.3 ms, rounded up to 33, which gives
  // 333.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(charset_probe_wait_ms(c.speed), c.wait_ms);
  }
  // The expected waits above count on this length; a longer or shorter request changes them too.
  EXPECT_EQ(charset_probe_request().size(), 15u);
}

// --------------------------------------------------------------------------
// The adapted line over a memory line

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 2s) {
  // The steady clock is not moved by changes of the system time, so the limit holds. The condition
  // is called again and again, so one that consumes input has to add up what it gets between
  // calls.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until)
      return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Drains the keys that are ready now and does not wait for more. A byte the line still holds back,
// such as a lone ESC, is not in the result, so tests that expect one call this repeatedly.
std::string read_all(HostLine& line) {
  std::string keys;
  uint8_t byte = 0;
  while (line.read_some(&byte, 1) == 1) keys.push_back(static_cast<char>(byte));
  return keys;
}

// This overload hides the system's write within the namespace, which is why the descriptor tests
// below call ::write.
void write(HostLine& line, std::string_view door_output) {
  line.write_bytes(reinterpret_cast<const uint8_t*>(door_output.data()), door_output.size());
}

// Runs telnet, UTF-8 and key handling together, in both directions, on one line.
TEST(CallerLine, ATelnetUtf8CallerTypesKeysAndReadsCp437AsUtf8) {
  // Plays the caller's side: caller_types queues bytes for the line to read, and take_received
  // returns what the line has sent since it was last asked.
  auto memory = std::make_shared<MemoryLine>();
  CallerLine line(machine().registry(), memory, true);
  line.set_charset(LineCharset::utf8);
  line.offer_telnet_options();
  EXPECT_EQ(memory->take_received(), "\xff\xfb\x01\xff\xfb\x03");

  // The two DOs agree to the offer and get no reply; the WILL for window size gets the single DO.
  // The subnegotiation vanishes. Of the keys, C3 A9 becomes 82, DEL becomes BS, the left arrow is
  // dropped and CR LF becomes one CR. The middle literal has the s suffix because it contains
  // NULs.
  memory->caller_types(std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfb\x1f") +
                       "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s + "h\xc3\xa9\x7f\x1b[D!\r\n");
  EXPECT_EQ(read_all(line), "h\x82\b!\r");
  EXPECT_EQ(memory->take_received(), "\xff\xfd\x1f") << "only the window size is confirmed";

  // CP437's FFh is the no-break space and goes out as C2 A0, so after encoding there is no 255
  // left for telnet to double.
  write(line, "\xc9\xcd\xff\x1b[0m\r\n");
  EXPECT_EQ(memory->take_received(), "\xe2\x95\x94\xe2\x95\x90\xc2\xa0\x1b[0m\r\n");
}

TEST(CallerLine, ACp437TelnetCallerGets255Doubled) {
  auto memory = std::make_shared<MemoryLine>();
  CallerLine line(machine().registry(), memory, true);
  write(line, "\xdb\xff");
  // In CP437 the 255 reaches the wire as it is and has to be doubled, while DB passes unchanged.
  EXPECT_EQ(memory->take_received(), "\xdb\xff\xff");
  // The doubled 255 comes in as one key. Neither FF nor B1 can begin a UTF-8 character, so both
  // are handed over without a wait.
  memory->caller_types("\xff\xff\xb1");
  EXPECT_EQ(read_all(line), "\xff\xb1");
  // A CP437 character that could begin a UTF-8 one comes once nothing
  // follows it for the time-out.
  memory->caller_types("\xdb");
  std::string keys;
  // Keys are added up over the polls, because read_all takes what it finds and the DB may arrive
  // on any of them.
  ASSERT_TRUE(wait_until([&] {
    keys += read_all(line);
    return !keys.empty();
  }));
  EXPECT_EQ(keys, "\xdb");
}

TEST(CallerLine, TheDoorsOutputIsEncodedAlikeWholeOrAByteAtATime) {
  // Runs of bytes that go out as they are, between characters that grow:
  // the door's devices write one byte at a time, a block comes whole.
  const std::string door_output =
      "ab\xff\xc9"
      "cd\xff\xff\x1b[0m\xdb";
  struct Case {
    const char* what;
    bool telnet;
    LineCharset charset;
    std::string expected;
  };
  // Telnet makes no difference to the UTF-8 output, since no UTF-8 byte is 255. The literals are
  // broken after \xc9 because the c and d that follow would be read as more hex digits.
  const Case cases[] = {
      {"telnet, CP437", true, LineCharset::cp437,
       "ab\xff\xff\xc9"
       "cd\xff\xff\xff\xff\x1b[0m\xdb"},
      {"UTF-8", false, LineCharset::utf8,
       "ab\xc2\xa0\xe2\x95\x94"
       "cd\xc2\xa0\xc2\xa0\x1b[0m\xe2\x96\x88"},
      {"telnet, UTF-8", true, LineCharset::utf8,
       "ab\xc2\xa0\xe2\x95\x94"
       "cd\xc2\xa0\xc2\xa0\x1b[0m\xe2\x96\x88"},
  };
  for (const Case& c : cases) {
    for (const bool one_at_a_time : {false, true}) {
      auto memory = std::make_shared<MemoryLine>();
      CallerLine line(machine().registry(), memory, c.telnet);
      line.set_charset(c.charset);
      if (one_at_a_time) {
        // A view of exactly one byte, since the char has no NUL behind it to end a string.
        for (const char byte : door_output) write(line, std::string_view(&byte, 1));
      } else {
        write(line, door_output);
      }
      EXPECT_EQ(memory->take_received(), c.expected)
          << c.what << (one_at_a_time ? ", a byte at a time" : ", whole");
    }
  }
}

// Typed input is recognised as UTF-8 by its form, independently of the character set chosen for
// output: C3 A9 arrives as 82 although 82 itself still goes out unencoded.
TEST(CallerLine, Utf8TypedIsOneKeyWhateverTheOutputGoesOutAs) {
  auto memory = std::make_shared<MemoryLine>();
  CallerLine line(machine().registry(), memory, false);
  line.set_charset(LineCharset::cp437);
  memory->caller_types("Caf\xc3\xa9!");
  EXPECT_EQ(read_all(line), "Caf\x82!");
  write(line, "\x82");
  EXPECT_EQ(memory->take_received(), "\x82") << "the output stays CP437";
}

TEST(CallerLine, APlainLinePassesTheDoorsBytesAsTheyAre) {
  auto memory = std::make_shared<MemoryLine>();
  CallerLine line(machine().registry(), memory, false);
  // Includes 255 and the upper half of the code page, so telnet doubling or UTF-8 encoding wrongly
  // applied to a plain line would change the string.
  std::string every_byte;
  for (int code = 0; code < 256; ++code) every_byte.push_back(static_cast<char>(code));
  write(line, every_byte);
  EXPECT_EQ(memory->take_received(), every_byte);
  // On a telnet line these first three bytes would be the command IAC WILL echo and x would be the
  // one key left.
  memory->caller_types("\xff\xfb\x01x");
  EXPECT_EQ(read_all(line), "\xff\xfb\x01x") << "no telnet on a line that is no socket";
}

TEST(CallerLine, ALoneEscArrivesAfterItsTimeOut) {
  auto memory = std::make_shared<MemoryLine>();
  CallerLine line(machine().registry(), memory, false);
  memory->caller_types("\x1b");
  // A held ESC must not be announced as input, or the door would go to read a key that is not
  // there yet.
  EXPECT_FALSE(line.input_waiting());
  // Nothing but input_waiting is called while time passes, so that call itself has to notice that
  // the ESC has waited long enough.
  ASSERT_TRUE(wait_until([&] { return line.input_waiting(); }));
  EXPECT_EQ(read_all(line), "\x1b");
}

// While the probe runs, reports are counted and keys are kept back; ending the probe picks the
// character set and releases the keys in the order typed.
TEST(CallerLine, KeysTypedDuringTheProbeWaitForItsAnswer) {
  auto memory = std::make_shared<MemoryLine>();
  CallerLine line(machine().registry(), memory, false);
  line.begin_charset_probe();
  EXPECT_EQ(memory->take_received(), std::string(charset_probe_request()));
  // The reports lie around the typed character: from column 1 to column 2 on row 3 means UTF-8,
  // and a and 82 remain as keys.
  memory->caller_types("a\x1b[3;1R\xc3\xa9\x1b[3;2R");
  EXPECT_FALSE(line.input_waiting()) << "what was typed waits until the character set is known";
  EXPECT_EQ(line.cursor_reports(), 2u);
  EXPECT_EQ(line.end_charset_probe(), LineCharset::utf8);
  EXPECT_EQ(read_all(line), "a\x82");
}

// A probe that ended without its answer, on a memory line.
class LateAnswer : public ::testing::Test {
 protected:
  // Discards the probe's request so that later checks of take_received see the door's own output
  // and nothing else.
  void SetUp() override {
    line.begin_charset_probe();
    memory->take_received();
  }
  // Without two reports in time the probe settles for CP437, and that fallback must not be
  // announced as a switch. The announcement is read through a free function and not through the
  // line, so one left waiting from elsewhere would also show here.
  void end_probe() {
    EXPECT_EQ(line.end_charset_probe(), LineCharset::cp437);
    EXPECT_FALSE(take_caller_charset_switch());
  }
  // Must stay declared before line: members are initialised in order of declaration, and line is
  // built from this pointer.
  std::shared_ptr<MemoryLine> memory = std::make_shared<MemoryLine>();
  CallerLine line{machine().registry(), memory, false};
};

TEST_F(LateAnswer, Utf8SwitchesTheLineAndTellsTheDoorOnce) {
  end_probe();
  // The pair 3;1 and 3;2 arrives after the fallback to CP437 and turns the line to UTF-8 while a
  // and b are still delivered.
  memory->caller_types("a\x1b[3;1R\x1b[3;2Rb");
  EXPECT_EQ(read_all(line), "ab") << "no report reaches the door as keys";
  EXPECT_EQ(line.charset(), LineCharset::utf8);
  EXPECT_TRUE(take_caller_charset_switch());
  // Taking the switch clears it, so the door reacts to it once.
  EXPECT_FALSE(take_caller_charset_switch());
  write(line, "\xc9\xcd\x1b[0m");
  EXPECT_EQ(memory->take_received(), "\xe2\x95\x94\xe2\x95\x90\x1b[0m");
  // A second pair of the same form is still removed from the keys but announces nothing.
  memory->caller_types("\x1b[9;1R\x1b[9;2R");
  EXPECT_EQ(read_all(line), "");
  EXPECT_FALSE(take_caller_charset_switch()) << "the answer counts once";
}

TEST_F(LateAnswer, Cp437ChangesNothing) {
  end_probe();
  // The first pair moves two columns and confirms CP437, which uses up the answer. The pair on row
  // 4 would mean UTF-8 but comes after the decision, so it is dropped without effect.
  memory->caller_types("\x1b[3;1R\x1b[3;3Rx\x1b[4;1R\x1b[4;2R");
  EXPECT_EQ(read_all(line), "x");
  EXPECT_EQ(line.charset(), LineCharset::cp437);
  EXPECT_FALSE(take_caller_charset_switch());
  write(line, "\xc9");
  EXPECT_EQ(memory->take_received(), "\xc9");
}

TEST_F(LateAnswer, TheFirstReportInTimeAndTheSecondLateSwitch) {
  // One report is not enough for a verdict, but it must be remembered past the end of the probe so
  // that 3;2 alone can complete the pair.
  memory->caller_types("\x1b[3;1R");
  EXPECT_FALSE(line.input_waiting());
  EXPECT_EQ(line.cursor_reports(), 1u);
  end_probe();
  memory->caller_types("\x1b[3;2R");
  EXPECT_EQ(read_all(line), "");
  EXPECT_EQ(line.charset(), LineCharset::utf8);
  EXPECT_TRUE(take_caller_charset_switch());
}

TEST_F(LateAnswer, AReportSplitAcrossReadsIsStillOne) {
  end_probe();
  // The cuts fall after an ESC, inside the numbers, before the semicolon and before the final R;
  // the third piece also ends one report and begins the next. Reading after each piece shows that
  // no part of a report is released as keys.
  for (const char* piece : {"\x1b", "[3;", "1R\x1b[3", ";2", "R"}) {
    memory->caller_types(piece);
    EXPECT_EQ(read_all(line), "");
  }
  EXPECT_EQ(line.charset(), LineCharset::utf8);
  EXPECT_TRUE(take_caller_charset_switch());
}

TEST_F(LateAnswer, ReportsAfterTheWindowChangeNothing) {
  // Set before the probe ends, and the sleep of 2 ms below then puts the reports beyond a window
  // of 0 ms.
  line.set_late_answer_window(0ms);
  end_probe();
  std::this_thread::sleep_for(2ms);
  memory->caller_types("\x1b[3;1R\x1b[3;2R");
  // Reports that are too late to count are still not keys, so the door does not see them.
  EXPECT_EQ(read_all(line), "");
  EXPECT_EQ(line.charset(), LineCharset::cp437);
  EXPECT_FALSE(take_caller_charset_switch());
}

TEST(CallerLine, AProbeAnsweredInTimeListensNoLonger) {
  auto memory = std::make_shared<MemoryLine>();
  CallerLine line(machine().registry(), memory, false);
  line.begin_charset_probe();
  // Two columns, so CP437 is a real answer here and not the fallback that leaves the line
  // listening for a late one.
  memory->caller_types("\x1b[3;1R\x1b[3;3R");
  EXPECT_FALSE(line.input_waiting());
  EXPECT_EQ(line.cursor_reports(), 2u);
  EXPECT_EQ(line.end_charset_probe(), LineCharset::cp437);
  // These would mean UTF-8 if the line were still listening.
  memory->caller_types("\x1b[3;1R\x1b[3;2R");
  EXPECT_EQ(read_all(line), "");
  EXPECT_EQ(line.charset(), LineCharset::cp437);
  EXPECT_FALSE(take_caller_charset_switch());
}

// Keys are decoded where the caller's bytes were read to; those of bytes
// held over from the read before (an ESC, the start of a UTF-8 character)
// come on top of the read's own. However the bytes are split into reads,
// the same keys arrive, in order.
TEST(CallerLine, TheKeysAreTheSameHoweverTheBytesAreSplitIntoReads) {
  // With time standing still a held ESC or UTF-8 lead is released by the bytes after it and by
  // nothing else, so a slow machine cannot change the result.
  struct StillClock : RunningClock {
    TimePoint now() const override { return {}; }  // no time-out passes
  };
  struct Case {
    const char* what;
    bool telnet;
    std::string typed;
    std::string keys;
  };
  // Each input ends in a byte that settles whatever is held, as the stopped clock would keep an
  // open end back for good. F0 9F 98 followed by a is a character cut short, so its three bytes
  // are given back. In the last case telnet's two-byte command is taken out before keys are
  // decoded: C3 and A9 meet and become 82, and the ESC still stands before q.
  const Case cases[] = {
      {"Alt and letters", false, "\x1bxyz\x1b\x1bq", "\x1bxyz\x1b\x1bq"},
      {"a UTF-8 character given back", false,
       "\xf0\x9f\x98"
       "abc",
       "\xf0\x9f\x98"
       "abc"},
      {"a UTF-8 lead and an ESC held at once", false, "\xc3\x1bzq!", "\xc3\x1bzq!"},
      {"characters whole", false, "\xc3\xa9\xe2\x95\x94\xc3\xa9.", "\x82\xc9\x82."},
      {"sequences dropped", false, "a\x1b[1;5Db\x1bOPc\x1b[[Ad\x1b[3~e", "abcde"},
      {"Enter and Backspace", false, "x\r\ny\r\0z\n\x7f"s, "x\ry\rz\r\b"},
      {"telnet taken off", true,
       "a\xff\xff\xff\xfb\x03"
       "b\xff\xfa\x1fxy\xff\xf0\xff\xf1"
       "c",
       "a\xff"
       "bc"},
      {"telnet and held keys", true, "\x1b\xff\xf1q\xc3\xff\xf1\xa9\xf0\xff\xf1w",
       "\x1bq\x82\xf0w"},
  };
  StillClock clock;
  // Replaces the running clock for this scope. It is declared after clock, so it is destroyed
  // first and does not outlive the object it refers to.
  const ScopedRunningClock installed(clock);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t size = c.typed.size();
    // Whole, a byte a read, and every cut into two and into three.
    std::vector<std::vector<std::size_t>> splits = {{}};
    std::vector<std::size_t> every_byte;
    for (std::size_t at = 1; at < size; ++at) every_byte.push_back(at);
    splits.push_back(every_byte);
    // For an input of 5 bytes this loop gives 4 splits in two and 6 in three, which with the whole
    // input and the byte-by-byte run makes 12.
    for (std::size_t first = 1; first < size; ++first) {
      splits.push_back({first});
      for (std::size_t second = first + 1; second < size; ++second)
        splits.push_back({first, second});
    }
    for (const std::vector<std::size_t>& cuts : splits) {
      auto memory = std::make_shared<MemoryLine>();
      CallerLine line(machine().registry(), memory, c.telnet);
      std::string keys;
      std::size_t from = 0;
      // There is one piece more than there are cuts, and the last piece runs to the end: cuts 1
      // and 3 in 5 bytes give the pieces 0 to 1, 1 to 3 and 3 to 5.
      for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : size;
        memory->caller_types(std::string_view(c.typed).substr(from, to - from));
        // Reading after each piece is what makes the split real; otherwise the pieces would pile
        // up in the memory line and be read as one.
        keys += read_all(line);
        from = to;
      }
      std::string where;
      for (const std::size_t cut : cuts) where += std::to_string(cut) + " ";
      EXPECT_EQ(keys, c.keys) << "cut at " << where;
      // The bytes must also be used up in the line underneath, not just delivered as keys, or they
      // could be read twice.
      EXPECT_EQ(memory->unread_input(), 0u) << "cut at " << where;
    }
  }
}

// Keys decoded where the host line holds them and keys read before the loop
// served the line arrive in the order they were typed, an ESC held between
// them included.
TEST(CallerLine, KeysDecodedInTheHostLineAndBesideItKeepTheirOrder) {
  auto memory = std::make_shared<MemoryLine>();
  CallerLine line(machine().registry(), memory, false);
  memory->caller_types("ab");
  // Makes the line look at ab before the early bytes arrive, so those have to queue behind keys
  // already waiting.
  ASSERT_TRUE(line.input_waiting());
  const std::string early = "c\x1b";
  // Hands over c and an ESC without passing them through the memory line. The ESC is held until d
  // shows that no sequence follows, and it has to come out between c and d.
  line.receive_early(reinterpret_cast<const uint8_t*>(early.data()), early.size());
  memory->caller_types("d");
  EXPECT_EQ(read_all(line),
            "abc\x1b"
            "d");
}

// --------------------------------------------------------------------------
// Starting the caller's line on descriptors

class StartCallerLine : public ::testing::Test {
 protected:
  // The environment variables and the terminal's ANSI setting belong to the whole process, so they
  // are put back for the next test. The test body's lines are already destroyed by now, so no line
  // is still using a descriptor that is closed here.
  void TearDown() override {
    unsetenv("TALOK_CHARSET");
    unsetenv("TALOK_TELNET");
    set_caller_terminal_ansi(true);
    for (const int fd : m_fds) close(fd);
  }
  // Builds a line that reads and writes on the same descriptor, as a socket allows.
  std::shared_ptr<FdLine> line_on(int fd) {
    FdLineSetup setup;
    setup.in_fd = fd;
    setup.out_fd = fd;
    auto line = std::make_shared<FdLine>(setup);
    line->in_flags().take(fd);
    return line;
  }
  // A socket pair: the door's end and the caller's.
  std::pair<int, int> socket_pair() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Both ends are noted for closing in TearDown, so a test can return early on a failed check
    // without leaking them.
    m_fds.insert(m_fds.end(), {pair[0], pair[1]});
    return {pair[0], pair[1]};
  }
  // A TCP connection on the loopback: the door's end and the caller's.
  std::pair<int, int> tcp_pair() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    // The port is left at 0, so the system picks a free one and tests running side by side do not
    // collide; getsockname then tells which port to connect to.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    const int caller = socket(AF_INET, SOCK_STREAM, 0);
    // The connection is completed by the listener's backlog before accept is called, so one thread
    // can play both sides without blocking.
    EXPECT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int door_end = accept(listener, nullptr, nullptr);
    // Closing the listener does not affect the connection already accepted.
    close(listener);
    m_fds.insert(m_fds.end(), {door_end, caller});
    return {door_end, caller};
  }
  static std::string take(int fd) {
    std::string got;
    char chunk[512];
    pollfd entry{fd, POLLIN, 0};
    // Reads until nothing has come for 100 ms or the other end has closed. An empty result
    // therefore means that the line stayed silent for that long, which the tests use to show that
    // nothing was sent.
    while (poll(&entry, 1, 100) > 0) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0)
        break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  std::vector<int> m_fds;
};

TEST_F(StartCallerLine, ATerminalThatAnswersInOneColumnIsUtf8) {
  const auto [door_end, caller] = socket_pair();
  // The terminal needs a thread of its own, because start_caller_line does not return while it
  // waits for the answer. The capture is spelled caller = caller because a structured binding
  // cannot be captured by its plain name before C++20.
  std::thread terminal([caller = caller] {
    // The request may arrive in several reads, so it is searched for in everything seen so far.
    std::string seen;
    while (seen.find(charset_probe_request()) == std::string::npos) seen += take(caller);
    const std::string answer = "k\x1b[1;1R\x1b[1;2R";
    ASSERT_EQ(::write(caller, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
  });
  auto line = start_caller_line(machine().registry(), line_on(door_end), door_end);
  // Joined before the checks, so the terminal has finished with the descriptor before the test
  // goes on.
  terminal.join();
  EXPECT_FALSE(line->telnet()) << "a local socket is no telnet line";
  EXPECT_EQ(line->charset(), LineCharset::utf8);
  EXPECT_EQ(read_all(*line), "k") << "the key typed meanwhile is kept; the reports are not";
}

TEST_F(StartCallerLine, ATerminalThatNeverAnswersGetsCp437WithinTheWait) {
  const auto [door_end, caller] = socket_pair();
  const auto start = std::chrono::steady_clock::now();
  auto line = start_caller_line(machine().registry(), line_on(door_end), door_end);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(line->charset(), LineCharset::cp437);
  // The lower bound shows that the line really gave the terminal its time, and the upper one
  // allows 500 ms for a busy machine.
  EXPECT_GE(waited, probe_wait);
  EXPECT_LT(waited, probe_wait + 500ms);
  // The request is the whole of what was sent: a local socket gets no telnet offer in front of it.
  EXPECT_EQ(take(caller), std::string(charset_probe_request()));
}

TEST_F(StartCallerLine, AChosenCharacterSetAsksNothing) {
  // Both spellings of UTF-8 are accepted.
  for (const char* choice : {"cp437", "utf8", "UTF-8"}) {
    SCOPED_TRACE(choice);
    setenv("TALOK_CHARSET", choice, 1);
    const auto [door_end, caller] = socket_pair();
    auto line = start_caller_line(machine().registry(), line_on(door_end), door_end);
    EXPECT_EQ(line->charset(),
              std::string(choice) == "cp437" ? LineCharset::cp437 : LineCharset::utf8);
    // With the set chosen beforehand there is nothing to find out, so no byte of the probe may
    // reach the caller.
    EXPECT_EQ(take(caller), "");
  }
}

TEST_F(StartCallerLine, ACallerWithoutAnsiIsNotAsked) {
  // The probe is made of escape sequences, which a terminal without ANSI would not act on, so the
  // line goes straight to CP437.
  set_caller_terminal_ansi(false);
  const auto [door_end, caller] = socket_pair();
  auto line = start_caller_line(machine().registry(), line_on(door_end), door_end);
  EXPECT_EQ(line->charset(), LineCharset::cp437);
  EXPECT_EQ(take(caller), "");
}

TEST_F(StartCallerLine, ATcpSocketSpeaksTelnetUnlessTurnedOff) {
  // Fixing the character set leaves the probe out, so the time measured is that of the telnet
  // offer and its answer alone.
  setenv("TALOK_CHARSET", "cp437", 1);
  {
    const auto [door_end, caller] = tcp_pair();
    const auto start = std::chrono::steady_clock::now();
    std::thread client([caller = caller] {
      // Drains the offer first, which takes until the line has been silent for 100 ms; the answer
      // that follows is DO echo and DO suppress go-ahead.
      take(caller);
      const char answer[] = {'\xff', '\xfd', '\x01', '\xff', '\xfd', '\x03'};
      ASSERT_EQ(::write(caller, answer, sizeof answer), 6);
    });
    auto line = start_caller_line(machine().registry(), line_on(door_end), door_end);
    client.join();
    EXPECT_TRUE(line->telnet());
    EXPECT_TRUE(line->telnet_offer_answered());
    EXPECT_LT(std::chrono::steady_clock::now() - start, telnet_answer_wait)
        << "the answer ends the wait";
  }
  {
    // The setting wins over the kind of socket: the same TCP connection now gets neither an offer
    // nor telnet handling.
    setenv("TALOK_TELNET", "off", 1);
    const auto [door_end, caller] = tcp_pair();
    auto line = start_caller_line(machine().registry(), line_on(door_end), door_end);
    EXPECT_FALSE(line->telnet());
    EXPECT_EQ(take(caller), "");
  }
}

TEST_F(StartCallerLine, ACallerWhoSendsWithoutPauseIsReadOnlySoFarAtTheStart) {
  // Telnet is forced on and the character set left open, so the start goes through both waits,
  // which the time limit below adds up.
  setenv("TALOK_TELNET", "on", 1);
  const auto [door_end, caller] = socket_pair();
  // The caller's end must not block: once the socket is full a blocking write would hang, and the
  // typist would not see stop and could not be joined.
  fcntl(caller, F_SETFL, fcntl(caller, F_GETFL) | O_NONBLOCK);
  std::atomic<bool> stop{false};
  std::thread typist([caller = caller, &stop] {
    const std::string keys(4096, 'k');
    while (!stop) {
      if (::write(caller, keys.data(), keys.size()) < 0)
        std::this_thread::sleep_for(1ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  auto line = start_caller_line(machine().registry(), line_on(door_end), door_end);
  stop = true;
  typist.join();
  // Input that keeps coming must not extend the waits, so a start that read until the line fell
  // silent would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, telnet_answer_wait + probe_wait + 500ms);
  // The count may run past the limit by up to 256 keys.
  EXPECT_LE(line->keys_held(), CallerLine::early_input_limit + 256)
      << "the rest waits on the descriptor for the door to read it";
}

TEST_F(StartCallerLine, TelnetCanBeForcedOnAnyLine) {
  setenv("TALOK_CHARSET", "cp437", 1);
  // A local socket gets no telnet by itself, as the first test of this fixture shows, so the offer
  // here comes from the setting.
  setenv("TALOK_TELNET", "on", 1);
  const auto [door_end, caller] = socket_pair();
  auto line = start_caller_line(machine().registry(), line_on(door_end), door_end);
  EXPECT_TRUE(line->telnet());
  // The offer of echo and suppress go-ahead is all that is sent, because the chosen character set
  // leaves no probe to follow it.
  EXPECT_EQ(take(caller), "\xff\xfb\x01\xff\xfb\x03");
}

}  // namespace
}  // namespace talok
