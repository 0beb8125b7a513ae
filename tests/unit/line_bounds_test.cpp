// The caller's line on a descriptor against a far end that misbehaves: one
// that never reads, one that sends without pause, one that repeats a telnet
// request for ever. Whatever it does, the line's buffers stay within their
// bounds and a door that waits for room loses nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/lines/caller_line.h"
#include "platform/lines/fd_line.h"
#include "platform/lines/telnet.h"
#include "platform/pc/machine.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TALOK_SANITIZED_HEAP 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TALOK_SANITIZED_HEAP 1
#endif
#ifdef TALOK_SANITIZED_HEAP
// The sanitizers' allocator counts what is in use (declared here: not every
// compiler ships its header).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace talok {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t heap_in_use() {
#ifdef TALOK_SANITIZED_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// The door's end of a socket pair as its line, and the far end, both with
// small kernel buffers so that a far end that stops reading is felt soon.
class FarEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    m_near = pair[0];
    m_far = pair[1];
    const int small = 4096;
    setsockopt(m_near, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(m_far, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(m_far, F_SETFL, fcntl(m_far, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    // The far end goes first: the line's end of the call finds it gone and
    // does not wait for it to read.
    if (m_far >= 0)
      close(m_far);
    m_far = -1;
    m_caller.reset();
    m_line.reset();
    close(m_near);
  }
  FdLine& line(bool modem_lines = false) {
    m_line = std::make_shared<FdLine>(
        FdLineSetup{.in_fd = m_near, .out_fd = m_near, .modem_lines = modem_lines});
    m_line->in_flags().take(m_near);
    return *m_line;
  }
  CallerLine& caller_line(bool telnet, LineCharset charset) {
    line();
    m_caller = std::make_unique<CallerLine>(machine().registry(), m_line, telnet);
    m_caller->set_charset(charset);
    return *m_caller;
  }
  // The device's part of a round: it takes every key there is.
  std::size_t device_reads() {
    std::size_t keys = 0;
    uint8_t key = 0;
    while (m_caller->input_waiting() && m_caller->read_some(&key, 1) == 1) ++keys;
    return keys;
  }
  // One round of the dispatcher for this line alone: its wait, then what
  // the wait found. Gives what the line asked to wait for.
  DescriptorWait step(int timeout_ms = 0) {
    DescriptorWait waits[4];
    const int count = m_line->wait_request(waits, 4);
    pollfd entries[4];
    for (int i = 0; i < count; ++i) {
      const short events =
          static_cast<short>((waits[i].input ? POLLIN : 0) | (waits[i].output ? POLLOUT : 0));
      entries[i] = pollfd{waits[i].fd, events, 0};
    }
    poll(entries, static_cast<nfds_t>(count), timeout_ms);
    for (int i = 0; i < count; ++i) {
      waits[i].readable = (entries[i].revents & POLLIN) != 0;
      waits[i].writable = (entries[i].revents & POLLOUT) != 0;
      waits[i].hung_up = (entries[i].revents & POLLHUP) != 0;
      waits[i].failed = (entries[i].revents & (POLLERR | POLLNVAL)) != 0;
    }
    m_line->wait_result(waits, count);
    return waits[0];
  }
  // The far end sends what the kernel takes of bytes; gives how much.
  std::size_t far_sends(const std::string& bytes) {
    const ssize_t sent = ::write(m_far, bytes.data(), bytes.size());
    return sent > 0 ? static_cast<std::size_t>(sent) : 0;
  }
  std::string far_reads(std::size_t at_most = 1 << 20) {
    std::string got;
    char chunk[4096];
    while (got.size() < at_most) {
      const ssize_t n = ::read(m_far, chunk, std::min(sizeof chunk, at_most - got.size()));
      if (n <= 0)
        break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }
  void far_hangs_up() {
    close(m_far);
    m_far = -1;
  }

  int m_near = -1;
  int m_far = -1;
  std::shared_ptr<FdLine> m_line;
  std::unique_ptr<CallerLine> m_caller;
};

TEST_F(FarEnd, WritesThatNeverAskForRoomStopAtTheLimitAndArriveWhole) {
  FdLine& fd_line = line();
  // A telnet answer's size, to a far end that never reads.
  const uint8_t answer[3] = {0xff, 0xfc, 99};
  std::size_t largest = 0;
  for (int i = 0; i < 100000; ++i) {
    fd_line.write_bytes(answer, sizeof answer);
    if (i % 64 == 0)
      step();
    largest = std::max(largest, fd_line.pending_output());
  }
  EXPECT_LE(largest, FdLine::output_limit);
  EXPECT_GT(largest, FdLine::output_limit - sizeof answer) << "up to the limit, then dropped";

  // The far end reads at last: every answer it gets is whole.
  std::string got;
  for (int i = 0; i < 1000 && fd_line.pending_output() > 0; ++i) {
    got += far_reads();
    step(10);
  }
  got += far_reads();
  EXPECT_EQ(fd_line.pending_output(), 0u);
  ASSERT_EQ(got.size() % 3, 0u);
  for (std::size_t at = 0; at < got.size(); at += 3)
    ASSERT_EQ(got.compare(at, 3, "\xff\xfc\x63"), 0) << "an answer cut at " << at;
  EXPECT_TRUE(fd_line.carrier());
}

TEST_F(FarEnd, ADoorThatWaitsForRoomDeliversEveryByteToASlowReader) {
  FdLine& fd_line = line();
  std::string sent;
  for (int i = 0; i < 3 * static_cast<int>(FdLine::output_limit); ++i)
    sent.push_back(static_cast<char>('a' + i % 26));
  std::string got;
  std::size_t next = 0;
  while (got.size() < sent.size()) {
    // The UART's way: a byte whenever the line shows room.
    while (next < sent.size() && fd_line.signals().output_room()) {
      const auto byte = static_cast<uint8_t>(sent[next++]);
      fd_line.write_bytes(&byte, 1);
    }
    fd_line.flush();
    got += far_reads(700);  // slower than the door writes
    step();
    ASSERT_LE(fd_line.pending_output(), FdLine::buffer_size);
  }
  EXPECT_EQ(got, sent);
}

// Single bytes and blocks, some larger than the buffer, to a far end that
// takes a little at a time: what the host has not taken moves up and the
// buffer grows past its first size, and every byte arrives once, in order.
TEST_F(FarEnd, BytesAndBlocksArriveInOrderThroughPartialTakes) {
  const std::vector<std::vector<std::size_t>> patterns = {
      {1}, {1, 4095}, {3, 5000, 1}, {FdLine::buffer_size}, {9000, 1, 1, 2}};
  for (const std::vector<std::size_t>& sizes : patterns) {
    SCOPED_TRACE(::testing::PrintToString(sizes));
    FdLine& fd_line = line();
    std::string sent;
    std::string got;
    std::size_t next_size = 0;
    while (sent.size() < 2 * FdLine::output_limit) {
      while (fd_line.signals().output_room() && sent.size() < 2 * FdLine::output_limit) {
        std::vector<uint8_t> block(sizes[next_size++ % sizes.size()]);
        for (uint8_t& byte : block) {
          byte = static_cast<uint8_t>(sent.size() % 251);
          sent.push_back(static_cast<char>(byte));
        }
        fd_line.write_bytes(block.data(), block.size());
      }
      fd_line.flush();
      got += far_reads(1500);
      step();
    }
    for (int i = 0; i < 10000 && got.size() < sent.size(); ++i) {
      got += far_reads();
      step(1);
    }
    ASSERT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent) << "first difference at "
                             << std::mismatch(got.begin(), got.end(), sent.begin()).first -
                                    got.begin();
    EXPECT_EQ(fd_line.pending_output(), 0u);
  }
}

TEST_F(FarEnd, InputIsLeftToTheKernelWhileOutputHasNoRoom) {
  FdLine& fd_line = line();
  const std::vector<uint8_t> block(FdLine::buffer_size, 'y');
  for (int i = 0; i < 100 && fd_line.signals().output_room(); ++i) {
    fd_line.write_bytes(block.data(), block.size());
    step();
  }
  ASSERT_FALSE(fd_line.signals().output_room());
  ASSERT_GT(far_sends("typed"), 0u);
  const DescriptorWait held = step();
  EXPECT_FALSE(held.input) << "no room for output: the caller's bytes wait in the kernel";
  EXPECT_EQ(held.fd, m_near) << "the descriptor is still watched for a hang-up";
  EXPECT_EQ(fd_line.buffered_input(), 0u);

  // The far end reads: output drains, and input is read again.
  for (int i = 0; i < 100 && fd_line.buffered_input() == 0; ++i) {
    far_reads();
    step(10);
  }
  EXPECT_EQ(fd_line.buffered_input(), 5u);

  // Held again, a hang-up still shows.
  for (int i = 0; i < 100 && fd_line.signals().output_room(); ++i) {
    fd_line.write_bytes(block.data(), block.size());
    step();
  }
  ASSERT_FALSE(step().input);
  far_hangs_up();
  for (int i = 0; i < 10 && fd_line.carrier(); ++i) step(10);
  EXPECT_FALSE(fd_line.carrier());
}

TEST_F(FarEnd, InputConsumedAsItComesNeverGrowsTheLine) {
  FdLine& fd_line = line();
  // A caller who types without pause: the line never runs empty, so a
  // buffer that is only emptied when every byte is taken would grow with
  // all that passed through it. The bytes are counted, not kept, so that
  // the heap shows the line's memory alone.
  const auto byte_at = [](std::size_t at) { return static_cast<char>(' ' + at % 91); };
  constexpr std::size_t total = 256 * 1024;
  std::size_t sent = 0;
  std::size_t taken = 0;
  std::size_t held_most = 0;
  char more[7];
  uint8_t chunk[5];
  const std::size_t heap_before = heap_in_use();
  for (std::size_t round = 0; taken < total; ++round) {
    ASSERT_LT(round, 10 * total) << "the input stopped flowing";
    if (sent < total) {
      const std::size_t count = std::min(sizeof more, total - sent);
      for (std::size_t k = 0; k < count; ++k) more[k] = byte_at(sent + k);
      const ssize_t n = ::write(m_far, more, count);
      sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    step();
    const std::size_t held = fd_line.buffered_input();
    held_most = std::max(held_most, held);
    // The device takes less than came, and leaves a byte behind until the
    // caller stops.
    const std::size_t want = held > 1 ? std::min(sizeof chunk, held - 1) : sent == total;
    const std::size_t got = fd_line.read_some(chunk, want);
    for (std::size_t k = 0; k < got; ++k, ++taken)
      ASSERT_EQ(static_cast<char>(chunk[k]), byte_at(taken)) << "out of order at " << taken;
  }
  EXPECT_LE(held_most, FdLine::buffer_size);
  EXPECT_LT(heap_in_use(), heap_before + 16 * 1024)
      << "the line's memory followed the input that passed through it";
}

// The caller's line decodes its keys where the descriptor's bytes were read
// to: a character, a telnet command and a sequence that lie across the end
// of the ring come out as they do anywhere else.
TEST_F(FarEnd, KeysDecodedInPlaceAcrossTheEndOfTheRing) {
  CallerLine& adapted = caller_line(true, LineCharset::cp437);
  const std::size_t before_end = FdLine::buffer_size - 6;
  ASSERT_EQ(far_sends(std::string(before_end, 'a')), before_end);
  while (m_line->buffered_input() < before_end) step(100);
  // The device takes all but a few, which keeps the ring from starting over.
  std::string keys;
  uint8_t key = 0;
  while (keys.size() < before_end - 4 && adapted.read_some(&key, 1) == 1)
    keys.push_back(static_cast<char>(key));
  const std::string across =
      "b\xe2\x95\x94\xff\xff\xff\xf1\x1b[1;5Dc\xc3\xa9"
      "d";
  const std::size_t held = m_line->buffered_input();
  ASSERT_EQ(far_sends(across), across.size());
  while (m_line->buffered_input() < held + across.size()) step(100);
  while (adapted.input_waiting() && adapted.read_some(&key, 1) == 1)
    keys.push_back(static_cast<char>(key));
  EXPECT_EQ(keys, std::string(before_end, 'a') +
                      "b\xc9\xff"
                      "c\x82"
                      "d");
  EXPECT_EQ(m_line->buffered_input(), 0u);
}

// A far end that sends without pause, until wanted bytes came: how long
// that took, how many rounds read the descriptor, and whether the line
// asked to be looked at again with nothing on its descriptor.
struct Taken {
  Clock::duration took = Clock::duration::max();
  int reading_rounds = 0;
  bool told_to_look_again = false;
};

Taken time_to_take(FdLine& fd_line, int far, std::size_t wanted,
                   const std::function<DescriptorWait(int)>& step) {
  const std::string flood(16 * 1024, '\0');
  Taken taken;
  std::size_t count = 0;
  const auto start = Clock::now();
  while (count < wanted && Clock::now() - start < 5s) {
    [[maybe_unused]] const ssize_t sent = ::write(far, flood.data(), flood.size());
    if (step(1).input)
      ++taken.reading_rounds;
    taken.told_to_look_again = taken.told_to_look_again || fd_line.modem_poll_interval_ms() >= 0;
    uint8_t chunk[4096];
    count += fd_line.read_some(chunk, sizeof chunk);
  }
  if (count >= wanted)
    taken.took = Clock::now() - start;
  return taken;
}

// 40000 bytes a second: past the first ring's worth, 8000 bytes take 200 ms.
constexpr int32_t rationed_speed = 400000;
constexpr std::size_t rationed_take = FdLine::buffer_size + 8000;

TEST_F(FarEnd, APtyOrSocketIsReadNoFasterThanTheCallsSpeed) {
  FdLine& fd_line = line();
  fd_line.set_speed(rationed_speed);
  const Taken taken =
      time_to_take(fd_line, m_far, rationed_take, [this](int ms) { return step(ms); });
  EXPECT_GE(taken.took, 180ms);
  EXPECT_LT(taken.took, 2s);
  EXPECT_TRUE(taken.told_to_look_again)
      << "nothing on the descriptor says when the time has passed";
  // A look every 20 ms or so, each taking what the line carried meanwhile;
  // not a round for every few bytes the allowance lets in.
  EXPECT_LT(taken.reading_rounds, 40);
}

TEST_F(FarEnd, ASerialDeviceIsNotRationedItPacesItself) {
  FdLine& device = line(true);
  device.set_speed(rationed_speed);
  const Taken taken =
      time_to_take(device, m_far, rationed_take, [this](int ms) { return step(ms); });
  EXPECT_LT(taken.took, 150ms);
}

// --------------------------------------------------------------------------
// Telnet requests from a caller who never reads

std::string repeated(const std::vector<uint8_t>& request, std::size_t size) {
  std::string flood;
  while (flood.size() < size) flood.append(request.begin(), request.end());
  return flood;
}

TEST_F(FarEnd, RequestsThatChangeTheStateAreAnsweredUntilTheKernelHoldsTheCaller) {
  caller_line(true, LineCharset::cp437);
  const std::string flood = repeated({telnet::iac, telnet::do_, telnet::option::echo, telnet::iac,
                                      telnet::dont, telnet::option::echo},
                                     64 * 1024);
  std::size_t sent = 0;
  std::size_t largest = 0;
  for (int round = 0; round < 2000; ++round) {
    sent += far_sends(flood);
    step();
    device_reads();
    largest = std::max(largest, m_line->pending_output());
    ASSERT_LE(m_line->buffered_input(), FdLine::buffer_size);
  }
  EXPECT_LE(largest, 2 * FdLine::buffer_size)
      << "answers from one ring of input at most, once output had no room";
  EXPECT_LT(sent, 256 * 1024u) << "the caller is held once the door stops reading";
  EXPECT_TRUE(m_line->carrier());
}

TEST_F(FarEnd, ARequestRefusedOnceIsNotRefusedAgainHoweverOftenItComes) {
  caller_line(true, LineCharset::cp437);
  const std::string flood =
      repeated({telnet::iac, telnet::do_, 99, telnet::iac, telnet::will, 99}, 16 * 1024);
  std::size_t sent = 0;
  for (int round = 0; round < 5000 && sent < 1024 * 1024; ++round) {
    sent += far_sends(flood);
    step();
    EXPECT_EQ(device_reads(), 0u);
  }
  m_line->flush();
  EXPECT_GE(sent, 1024 * 1024u) << "requests that need no answer are read on";
  const std::string answers = far_reads();
  EXPECT_EQ(answers.size(), 6u) << "one refusal of each";
  EXPECT_EQ(answers.substr(0, 6), "\xff\xfc\x63\xff\xfe\x63");
}

// The door's own output, through each way of adapting it, to a caller who
// reads slowly: every character arrives.
TEST_F(FarEnd, ScreenOutputReachesASlowReaderWhole) {
  struct Case {
    const char* what;
    bool telnet;
    LineCharset charset;
  };
  const Case cases[] = {
      {"plain CP437", false, LineCharset::cp437},
      {"telnet, 255 doubled", true, LineCharset::cp437},
      {"telnet and UTF-8", true, LineCharset::utf8},
  };
  std::string screen;
  for (int i = 0; i < 100000; ++i) screen.push_back(static_cast<char>(i * 7 % 256));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    CallerLine& adapted = caller_line(c.telnet, c.charset);
    std::string expected;
    for (const char ch : screen) {
      const auto byte = static_cast<uint8_t>(ch);
      if (c.charset == LineCharset::utf8 && byte >= 0x80)
        expected += utf8_of_cp437(byte);
      else
        expected.push_back(ch);
      if (c.telnet && byte == telnet::iac && c.charset == LineCharset::cp437)
        expected.push_back(ch);
    }
    std::string got;
    std::size_t next = 0;
    while (got.size() < expected.size()) {
      while (next < screen.size() && adapted.offer_byte(static_cast<uint8_t>(screen[next]))) ++next;
      adapted.flush();
      got += far_reads(900);
      step();
      ASSERT_LE(m_line->pending_output(), FdLine::buffer_size + 3);
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace talok
