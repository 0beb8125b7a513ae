/*
 * Checks how bytes from a terminal become the key codes of a PC: a plain key gives one byte, an
 * extended key a 0 followed by its code. Bytes go in one at a time through feed, which appends
 * finished codes to a vector and holds back whatever may still grow into a sequence or a
 * character. Only time_out settles what is held, so the tests call it where a pause in typing
 * matters. Terminal key strings passed to the constructor take precedence over the common forms.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talok {
namespace {

// One read from the terminal; time_out says that the ESC time-out passed
// after it without a further byte.
struct Read {
  std::string bytes;
  bool time_out = false;
};

// One decoder takes all the reads in order; expected is the joined output of the whole case, with
// both bytes of each extended key.
struct DecodeCase {
  const char* name;
  std::vector<Read> reads;
  std::vector<uint8_t> expected;
};

// The decoder gets no sign of where a read ends, so a split without a time-out must give the same
// codes as the joined bytes.
std::vector<uint8_t> decode(KeyDecoder& decoder, const std::vector<Read>& reads) {
  std::vector<uint8_t> codes;
  for (const Read& read : reads) {
    // Plain char may be signed, so the cast keeps bytes from 0x80 up, such as those of UTF-8
    // characters, in the range 128 to 255.
    for (char ch : read.bytes) decoder.feed(static_cast<uint8_t>(ch), codes);
    if (read.time_out)
      decoder.time_out(codes);
  }
  return codes;
}

// Each case gets a new decoder, so nothing carries over. None may end with bytes still held: a
// case that stops inside a sequence has to set time_out.
void check_cases(const std::vector<DecodeCase>& cases,
                 const std::vector<KeyDecoder::Binding>& bindings = {}) {
  for (const DecodeCase& test : cases) {
    SCOPED_TRACE(test.name);
    KeyDecoder decoder(bindings);
    EXPECT_EQ(decode(decoder, test.reads), test.expected);
    EXPECT_FALSE(decoder.holding());
  }
}

// DEL and BS both give 8, since terminals differ in what the backspace key sends. The NUL is built
// with std::string(1, '\0') because the literal "\0" would convert to an empty string.
TEST(KeyDecoder, PlainKeys) {
  check_cases({
      {"letters", {{"aZ9"}}, {'a', 'Z', '9'}},
      {"enter", {{"\r"}}, {13}},
      {"backspace as DEL", {{"\x7f"}}, {8}},
      {"backspace as BS", {{"\b"}}, {8}},
      {"ctrl-a passes", {{"\x01"}}, {1}},
      {"ctrl-j stays a line feed", {{"\n"}}, {10}},
      {"tab", {{"\t"}}, {9}},
      {"ctrl-@ is the PC's extended NUL", {{std::string(1, '\0')}}, {0, 3}},
  });
}

// F1 to F10 are 59 to 68 without a gap, but F11 and F12 are 133 and 134. The tilde numbers do have
// gaps: 15 is F5 and 17 is F6, so they cannot be turned into codes by one subtraction.
TEST(KeyDecoder, FunctionKeysOfEveryTerminalFamily) {
  check_cases({
      {"xterm F1", {{"\x1bOP"}}, {0, 59}},
      {"xterm F2", {{"\x1bOQ"}}, {0, 60}},
      {"xterm F3", {{"\x1bOR"}}, {0, 61}},
      {"xterm F4", {{"\x1bOS"}}, {0, 62}},
      {"xterm F5", {{"\x1b[15~"}}, {0, 63}},
      {"xterm F6", {{"\x1b[17~"}}, {0, 64}},
      {"xterm F7", {{"\x1b[18~"}}, {0, 65}},
      {"xterm F8", {{"\x1b[19~"}}, {0, 66}},
      {"xterm F9", {{"\x1b[20~"}}, {0, 67}},
      {"xterm F10", {{"\x1b[21~"}}, {0, 68}},
      {"vt220 and rxvt F1", {{"\x1b[11~"}}, {0, 59}},
      {"vt220 and rxvt F4", {{"\x1b[14~"}}, {0, 62}},
      {"linux console F1", {{"\x1b[[A"}}, {0, 59}},
      {"linux console F3", {{"\x1b[[C"}}, {0, 61}},
      {"linux console F5", {{"\x1b[[E"}}, {0, 63}},
      {"linux console F6", {{"\x1b[17~"}}, {0, 64}},
      {"F11", {{"\x1b[23~"}}, {0, 133}},
      {"F12", {{"\x1b[24~"}}, {0, 134}},
  });
}

// Several spellings lead to one code, as the four forms of home to 71. Keypad keys that stand for
// a character give that plain character, without a leading 0.
TEST(KeyDecoder, CursorAndEditingKeys) {
  check_cases({
      {"up", {{"\x1b[A"}}, {0, 72}},
      {"down", {{"\x1b[B"}}, {0, 80}},
      {"right", {{"\x1b[C"}}, {0, 77}},
      {"left", {{"\x1b[D"}}, {0, 75}},
      {"up in keypad mode", {{"\x1bOA"}}, {0, 72}},
      {"left in keypad mode", {{"\x1bOD"}}, {0, 75}},
      {"home xterm", {{"\x1b[H"}}, {0, 71}},
      {"end xterm", {{"\x1b[F"}}, {0, 79}},
      {"home keypad mode", {{"\x1bOH"}}, {0, 71}},
      {"end keypad mode", {{"\x1bOF"}}, {0, 79}},
      {"home screen and linux", {{"\x1b[1~"}}, {0, 71}},
      {"end screen and linux", {{"\x1b[4~"}}, {0, 79}},
      {"home rxvt", {{"\x1b[7~"}}, {0, 71}},
      {"end rxvt", {{"\x1b[8~"}}, {0, 79}},
      {"insert", {{"\x1b[2~"}}, {0, 82}},
      {"delete", {{"\x1b[3~"}}, {0, 83}},
      {"page up", {{"\x1b[5~"}}, {0, 73}},
      {"page down", {{"\x1b[6~"}}, {0, 81}},
      {"back tab", {{"\x1b[Z"}}, {0, 15}},
      {"keypad enter", {{"\x1bOM"}}, {13}},
      {"keypad zero", {{"\x1bOp"}}, {'0'}},
      {"keypad plus", {{"\x1bOk"}}, {'+'}},
  });
}

// In xterm's form the modifier is 1 plus 1 for shift, 2 for alt and 4 for ctrl. So 7 is ctrl with
// alt, and F2 then gives alt's 105. Strings such as "\x1b" "A" are split because the hex escape
// would otherwise take the A as another digit.
TEST(KeyDecoder, ModifiedKeysGiveTheirOwnPcCodesNotThePlainKey) {
  check_cases({
      {"shift F1 xterm", {{"\x1b[1;2P"}}, {0, 84}},
      {"shift F1 old xterm", {{"\x1bO2P"}}, {0, 84}},
      {"ctrl F5", {{"\x1b[15;5~"}}, {0, 98}},
      {"alt F10", {{"\x1b[21;3~"}}, {0, 113}},
      {"ctrl alt F2 counts as alt", {{"\x1b[1;7Q"}}, {0, 105}},
      {"ctrl F1 rxvt", {{"\x1b[11^"}}, {0, 94}},
      {"shift F2 rxvt", {{"\x1b[12$"}}, {0, 85}},
      {"shift up is up", {{"\x1b[1;2A"}}, {0, 72}},
      {"ctrl right", {{"\x1b[1;5C"}}, {0, 116}},
      {"alt left", {{"\x1b[1;3D"}}, {0, 155}},
      {"ctrl page up", {{"\x1b[5;5~"}}, {0, 132}},
      {"alt x", {{"\x1bx"}}, {0, 45}},
      {"alt shifted A",
       {{"\x1b"
         "A"}},
       {0, 30}},
      {"alt 1",
       {{"\x1b"
         "1"}},
       {0, 120}},
      {"ctrl back tab has no PC code", {{"\x1b[1;5Z"}}, {}},
  });
}

// An ESC may be the key itself or the start of a sequence, and only the next byte or the time-out
// tells. When a sequence breaks off, its bytes come out as typed keys: ESC [ 1 and then enter give
// 27, '[', '1', 13.
TEST(KeyDecoder, EscapeTimeOutAndSplitReads) {
  check_cases({
      {"lone escape", {{"\x1b", true}}, {27}},
      {"two escapes pressed apart", {{"\x1b", true}, {"\x1b", true}}, {27, 27}},
      {"two escapes in one read", {{"\x1b\x1b", true}}, {27, 27}},
      {"escape then punctuation", {{"\x1b,"}}, {27, ','}},
      {"escape then enter", {{"\x1b\r"}}, {27, 13}},
      {"escape and a bracket typed slowly", {{"\x1b[", true}}, {27, '['}},
      {"escape and O typed slowly", {{"\x1bO", true}}, {27, 'O'}},
      {"sequence broken by a control key", {{"\x1b[1\r"}}, {27, '[', '1', 13}},
      {"F1 split after ESC", {{"\x1b"}, {"OP"}}, {0, 59}},
      {"F5 split byte by byte", {{"\x1b"}, {"["}, {"1"}, {"5"}, {"~"}}, {0, 63}},
      {"linux F2 split", {{"\x1b[["}, {"B"}}, {0, 60}},
      {"keys after a sequence in one read", {{"\x1bOPab"}}, {0, 59, 'a', 'b'}},
      {"sequence then lone escape", {{"\x1b[A\x1b", true}}, {0, 72, 27}},
  });
}

// A well-formed sequence without a PC key must vanish whole, or its tail would look like typing.
// The letter after some of them shows that the decoder stops swallowing at the final byte and not
// one later.
TEST(KeyDecoder, SequencesThePcLacksAreSwallowed) {
  check_cases({
      {"focus report", {{"\x1b[Ix"}}, {'x'}},
      {"unknown tilde number", {{"\x1b[99~y"}}, {'y'}},
      {"private parameters", {{"\x1b[?1;2cz"}}, {'z'}},
      {"with intermediate", {{"\x1b[1 qz"}}, {'z'}},
      {"keypad centre", {{"\x1b[E"}}, {}},
      {"linux console unknown", {{"\x1b[[Z"}}, {}},
  });
}

// A character with no place in the code page gives nothing, and a broken one loses only its own
// bytes: C3 followed by 'a' still gives 'a'. The smiling face has glyph number 1 in code page 437,
// which as a key would be ctrl-a, so it is dropped.
TEST(KeyDecoder, Utf8CharactersBecomeCodePage437) {
  check_cases({
      {"e acute", {{"\xc3\xa9"}}, {0x82}},
      {"pound", {{"\xc2\xa3"}}, {0x9C}},
      {"box horizontal", {{"\xe2\x94\x80"}}, {0xC4}},
      {"split character", {{"\xc3"}, {"\xa9"}}, {0x82}},
      {"no glyph for the euro",
       {{"\xe2\x82\xac"
         "a"}},
       {'a'}},
      {"stray continuation byte",
       {{"\xa9"
         "b"}},
       {'b'}},
      {"broken character then a letter",
       {{"\xc3"
         "a"}},
       {'a'}},
      {"broken character at the time-out", {{"\xc3", true}}, {}},
      {"glyph of a control code is not that control", {{"\xe2\x98\xba"}}, {}},
  });
}

// ESC [ 2 ~ commonly means insert, 82; bound to F3 it must give 61. Forms that are not bound keep
// their common meaning.
TEST(KeyDecoder, TerminalsOwnKeyStringsComeFirst) {
  // A console whose description gives F1 as ESC [ M and F2 as ESC [ N, and
  // a made-up F3 that the common forms would read as another key.
  const std::vector<KeyDecoder::Binding> bindings = {
      {"\x1b[M", TerminalKey::f1},
      {"\x1b[N", TerminalKey::f2},
      {"\x1b[2~", TerminalKey::f3},
      {"x", TerminalKey::f4},  // not an escape sequence: never a key string
  };
  check_cases(
      {
          {"own F1", {{"\x1b[M"}}, {0, 59}},
          {"own F2 split", {{"\x1b["}, {"N"}}, {0, 60}},
          {"own string over the common meaning", {{"\x1b[2~"}}, {0, 61}},
          {"common forms still work", {{"\x1bOQ"}}, {0, 60}},
          {"a plain letter stays a letter", {{"x"}}, {'x'}},
      },
      bindings);
}

// ESC [ 1 could still become several keys, so no code may come out early. The tilde completes it
// as home, 71, and the hold ends with that byte.
TEST(KeyDecoder, HoldsOnlyWhileASequenceCanStillComplete) {
  KeyDecoder decoder;
  std::vector<uint8_t> codes;
  decoder.feed(0x1b, codes);
  EXPECT_TRUE(decoder.holding());
  decoder.feed('[', codes);
  decoder.feed('1', codes);
  EXPECT_TRUE(decoder.holding());
  EXPECT_TRUE(codes.empty());
  decoder.feed('~', codes);
  EXPECT_FALSE(decoder.holding());
  EXPECT_EQ(codes, (std::vector<uint8_t>{0, 71}));
}

// A sequence that the time-out gives up may end in the first byte of a UTF-8
// character; that character is cut short by the same time-out, so the reader
// need not wait a second time for nothing.
TEST(KeyDecoder, NothingIsHeldOnceTheTimeOutHasPassed) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"a lone ESC", "\x1b", {27}},
      {"an unfinished sequence", "\x1b[1", {27, '[', '1'}},
      {"the first byte of a character", "\xc3", {}},
      {"a sequence given up on a character's first byte", "\x1b[[\xf3", {27, '[', '['}},
      // Found by the key decoder's fuzz target.
      {"a terminal key's prefix given up on a character's first byte",
       "\x1b[[\xf3\x5d\x1b[[\xf3",
       {27, '[', '[', ']', 27, '[', '['}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bound string has F3 bytes inside it, so the decoder can be holding a sequence whose last
    // byte also begins a UTF-8 character. In the longest case the second ESC breaks the match: 27,
    // '[', '[' and ']' come out, the F3 is lost as a broken character, and the new ESC starts the
    // same prefix again.
    KeyDecoder decoder({{"\x1b[[\xf3]\xf3", TerminalKey::home}});
    std::vector<uint8_t> codes;
    for (char ch : c.bytes) decoder.feed(static_cast<uint8_t>(ch), codes);
    decoder.time_out(codes);
    EXPECT_FALSE(decoder.holding());
    EXPECT_EQ(codes, c.expected);
    // A key typed after the time-out must stand for itself and not be joined to anything from
    // before.
    decoder.feed('a', codes);
    EXPECT_EQ(codes.back(), 'a');
  }
}

// The 42 bytes never reach a final byte and no time-out is called, yet codes must appear, so the
// decoder does not hold a sequence without limit. The first is the ESC itself, and there are no
// more codes than bytes fed.
TEST(KeyDecoder, OverlongSequenceIsGivenUp) {
  KeyDecoder decoder;
  std::vector<uint8_t> codes;
  const std::string sequence = "\x1b[" + std::string(40, '1');
  for (char ch : sequence) decoder.feed(static_cast<uint8_t>(ch), codes);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 27);
  EXPECT_LE(codes.size(), sequence.size());
}

}  // namespace
}  // namespace talok
