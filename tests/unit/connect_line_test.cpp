// The caller's line as a connection the door makes to a board that listens
// for it: the address, the connection itself, the command line that names
// it, and the line the registry makes of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/uart.h"
#include "config/control_file.h"
#include "dropfile/drop_file.h"
#include "platform/dos/dos_files.h"
#include "platform/lines/board_log.h"
#include "platform/lines/caller_line.h"
#include "platform/lines/fd_line.h"
#include "platform/lines/host_line.h"
#include "platform/lines/line_dispatcher.h"
#include "platform/lines/tcp_connect.h"
#include "platform/pc/machine.h"
#include "platform/process/exit_chain.h"
#include "platform/process/wake.h"
#include "record/door_state.h"
#include "tests/support/console_error.h"
#include "tests/support/dos_temp_folder.h"
#include "tests/support/fresh_call.h"
#include "tests/support/stderr_capture.h"

namespace talok {
namespace {

using testing::halt_code;

// A loopback port that listens, as a board does before it starts its door.
class BoardPort {
 public:
  explicit BoardPort(int backlog = 4) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_fd, backlog);
    socklen_t size = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
  }
  ~BoardPort() {
    for (int fd : m_accepted) close(fd);
    close(m_fd);
  }
  BoardPort(const BoardPort&) = delete;
  BoardPort& operator=(const BoardPort&) = delete;
  uint16_t port() const { return m_port; }
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }
  int accept_one() {
    const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    m_accepted.push_back(fd);
    return fd;
  }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
  std::vector<int> m_accepted;
};

// A loopback port that nothing listens on: bound and held, so that nothing
// else takes it while the test runs.
class ClosedPort {
 public:
  ClosedPort() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
    m_port = ntohs(address.sin_port);
  }
  ~ClosedPort() { close(m_fd); }
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

 private:
  int m_fd = -1;
  uint16_t m_port = 0;
};

TEST(TcpAddress, TheFormsTakenAndTheFormsRefused) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: refused
    uint16_t port;
    bool bracketed;
    const char* problem;
  };
  const Case cases[] = {
      {"127.0.0.1:23256", "127.0.0.1", 23256, false, ""},
      {"localhost:1", "localhost", 1, false, ""},
      {"bbs.example.org:65535", "bbs.example.org", 65535, false, ""},
      {"[::1]:23256", "::1", 23256, true, ""},
      {"[fe80::1%lo]:2323", "fe80::1%lo", 2323, true, ""},
      {"127.0.0.1:0023", "127.0.0.1", 23, false, ""},
      {"", nullptr, 0, false, "no address given (HOST:PORT)"},
      {"127.0.0.1", nullptr, 0, false, "no port given (HOST:PORT)"},
      {"127.0.0.1:", nullptr, 0, false, "no port given (HOST:PORT)"},
      {":23", nullptr, 0, false, "no host given (HOST:PORT)"},
      {"[]:23", nullptr, 0, false, "no host given (HOST:PORT)"},
      {"[::1]", nullptr, 0, false, "no port given (HOST:PORT)"},
      {"[::1]:", nullptr, 0, false, "no port given (HOST:PORT)"},
      {"[::1:23", nullptr, 0, false, "the [ of an IPv6 address has no ] ([::1]:PORT)"},
      {"[::1]23", nullptr, 0, false, "a colon and the port follow the ] ([::1]:PORT)"},
      {"::1:23", nullptr, 0, false, "an IPv6 address is written in brackets ([::1]:PORT)"},
      {"host:0", nullptr, 0, false, "the port is not a number from 1 to 65535"},
      {"host:65536", nullptr, 0, false, "the port is not a number from 1 to 65535"},
      {"host:99999999999999999999", nullptr, 0, false, "the port is not a number from 1 to 65535"},
      {"host:-1", nullptr, 0, false, "the port is not a number from 1 to 65535"},
      {"host:+23", nullptr, 0, false, "the port is not a number from 1 to 65535"},
      {"host:23x", nullptr, 0, false, "the port is not a number from 1 to 65535"},
      {"host:telnet", nullptr, 0, false, "the port is not a number from 1 to 65535"},
      {"host: 23", nullptr, 0, false, "the port is not a number from 1 to 65535"},
      {"two words:23", nullptr, 0, false, "the host holds a blank or a control character"},
      {"host\t:23", nullptr, 0, false, "the host holds a blank or a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const TcpAddressParse parsed = parse_tcp_address(c.text);
    if (c.host == nullptr) {
      EXPECT_FALSE(parsed.address.has_value());
      EXPECT_EQ(parsed.problem, c.problem);
      continue;
    }
    ASSERT_TRUE(parsed.address.has_value()) << parsed.problem;
    EXPECT_EQ(parsed.address->host, c.host);
    EXPECT_EQ(parsed.address->port, c.port);
    EXPECT_EQ(parsed.address->bracketed, c.bracketed);
    EXPECT_EQ(parsed.problem, "");
  }
}

TcpAddress address_of(const std::string& text) {
  const TcpAddressParse parsed = parse_tcp_address(text);
  EXPECT_TRUE(parsed.address.has_value()) << text;
  return parsed.address.value_or(TcpAddress{});
}

TEST(TcpConnect, AConnectionTheBoardTakesIsNonBlockingCloseOnExecAndUnbuffered) {
  BoardPort board;
  const TcpConnection connection = tcp_connect(machine().dispatcher(), address_of(board.address()));
  ASSERT_GE(connection.fd, 0) << connection.problem;
  EXPECT_EQ(connection.problem, "");
  EXPECT_NE(fcntl(connection.fd, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(connection.fd, F_GETFD) & FD_CLOEXEC, 0);
  int nodelay = 0;
  socklen_t size = sizeof nodelay;
  getsockopt(connection.fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size);
  EXPECT_NE(nodelay, 0);
  const int far_end = board.accept_one();
  ASSERT_GE(far_end, 0);
  ASSERT_EQ(write(connection.fd, "hi", 2), 2);
  char got[2] = {};
  EXPECT_EQ(read(far_end, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "hi");
  close(connection.fd);
}

// The connection's wait is the loop's: a line attached to it is served
// while the board keeps the door waiting.
TEST(TcpConnect, TheLoopsLinesAreServedWhileAConnectionWaits) {
  struct Reader : LineClient {
    void line_event() override {
      uint8_t buffer[16];
      while (const std::size_t got = line->read_some(buffer, sizeof buffer)) received += got;
    }
    std::shared_ptr<FdLine> line;
    std::size_t received = 0;
  };
  int ends[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
  Reader reader;
  reader.line = std::make_shared<FdLine>(FdLineSetup{.in_fd = ends[0], .out_fd = ends[0]});
  machine().dispatcher().attach(reader.line, &reader);
  ASSERT_EQ(write(ends[1], "abc", 3), 3);
  BoardPort full(0);
  std::vector<TcpConnection> queued;
  TcpConnection last;
  for (int attempt = 0; attempt < 8 && last.problem.empty(); ++attempt) {
    if (last.fd >= 0)
      queued.push_back(last);
    last = tcp_connect(machine().dispatcher(), address_of(full.address()),
                       std::chrono::milliseconds(200));
  }
  EXPECT_EQ(last.problem, "Connection timed out");
  EXPECT_EQ(reader.received, 3u) << "the line waited for the connection";
  for (const TcpConnection& connection : queued) close(connection.fd);
  machine().dispatcher().detach(&reader);
  reader.line.reset();
  close(ends[0]);
  close(ends[1]);
}

TEST(TcpConnect, WhatEndsAConnectionIsSaidInTheSystemsWords) {
  {
    ClosedPort nobody;
    const auto started = std::chrono::steady_clock::now();
    const TcpConnection refused = tcp_connect(machine().dispatcher(), address_of(nobody.address()));
    EXPECT_EQ(refused.fd, -1);
    EXPECT_EQ(refused.problem, "Connection refused");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
  {
    // A board whose queue of connections is full takes no more: the door
    // gives up when its time is up, not later.
    BoardPort full(0);
    std::vector<TcpConnection> queued;
    TcpConnection last;
    const auto started = std::chrono::steady_clock::now();
    for (int attempt = 0; attempt < 8 && last.problem.empty(); ++attempt) {
      if (last.fd >= 0)
        queued.push_back(last);
      last = tcp_connect(machine().dispatcher(), address_of(full.address()),
                         std::chrono::milliseconds(200));
    }
    EXPECT_EQ(last.fd, -1);
    EXPECT_EQ(last.problem, "Connection timed out");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    for (const TcpConnection& connection : queued) close(connection.fd);
  }
  const TcpConnection unknown =
      tcp_connect(machine().dispatcher(), address_of("[not-an-address]:23"));
  EXPECT_EQ(unknown.fd, -1);
  EXPECT_FALSE(unknown.problem.empty());
  EXPECT_EQ(tcp_connect_error("127.0.0.1:23256", "Connection refused"),
            "Can't connect to 127.0.0.1:23256: Connection refused");
}

class ConnectOption : public testing::ConsoleErrorTest {
 protected:
  // The machine first: its power-on would take back the test's clock.
  void SetUp() override {
    machine_reset();
    ConsoleErrorTest::SetUp();
  }
  void TearDown() override {
    set_command_line({});
    ConsoleErrorTest::TearDown();
    machine_reset();
  }
  std::optional<int> parse(std::vector<std::string> args) {
    set_command_line(std::move(args));
    return halt_code([this] { parse_command_line(state); });
  }
  DoorState state;
};

TEST_F(ConnectOption, TheAddressInEitherFormAndTheSwitchesBesideIt) {
  struct Case {
    std::vector<std::string> args;
    bool given;
    uint8_t node;
  };
  const Case cases[] = {
      {{"--connect", "127.0.0.1:23256", "/N3"}, true, 3},
      {{"/N3", "--connect=127.0.0.1:23256"}, true, 3},
      {{"--connect=localhost:1", "--connect", "[::1]:2"}, true, 1},
      // Not the option: ignored as every word without a slash is.
      {{"--CONNECT", "127.0.0.1:1", "/N4"}, false, 4},
      {{"--connected=127.0.0.1:1", "-connect", "127.0.0.1:1"}, false, 1},
      {{"connect", "127.0.0.1:1"}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    state.node_number = 1;
    EXPECT_EQ(parse(c.args), std::nullopt);
    EXPECT_EQ(caller_line_address_given(), c.given);
    EXPECT_EQ(host_line_connected_by_door(2), c.given);
    EXPECT_EQ(state.node_number, c.node);
  }
  // Each run of the command line starts without one.
  EXPECT_EQ(parse({"--connect", "127.0.0.1:1"}), std::nullopt);
  EXPECT_EQ(parse({"/N2"}), std::nullopt);
  EXPECT_FALSE(caller_line_address_given());
}

TEST_F(ConnectOption, ABadAddressEndsTheDoorBeforeAnythingElse) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--connect"}, "ERROR: --connect needs the address of the board to connect to: HOST:PORT"},
      {{"--connect="}, "ERROR: --connect needs the address of the board to connect to: HOST:PORT"},
      // The word after --connect is its address, whatever it looks like.
      {{"--connect", "/N2"}, "ERROR: Can't connect to /N2: no port given (HOST:PORT)"},
      {{"--connect=127.0.0.1:0"},
       "ERROR: Can't connect to 127.0.0.1:0: the port is not a number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    clock = testing::PauseRecordingClock();
    text_screen().reset();
    EXPECT_EQ(parse(c.args), 1);
    expect_error_shown(c.error);
    EXPECT_EQ(state.node_number, 1) << "nothing after it is read";
  }
}

// The registry's side: the line behind the caller's port.
class ConnectedLine : public ::testing::Test {
 protected:
  void SetUp() override {
    exit_chain_reset();
    set_halt_throws(true);
    clear_waiting_point_hooks();
    machine_reset();
    line_dispatcher_set_step_mode(true);
    unsetenv("TALOK_CHARSET");
    unsetenv("TALOK_TELNET");
  }
  void TearDown() override {
    uart_close_all();
    machine_reset();
    exit_chain_reset();
    line_dispatcher_set_step_mode(false);
    clear_waiting_point_hooks();
    set_halt_throws(false);
    set_stderr_is_caller_line(false);
  }

  testing::EnvironmentVariable m_com3 = testing::EnvironmentVariable::kept("TALOK_COM3");
  testing::EnvironmentVariable m_charset = testing::EnvironmentVariable::kept("TALOK_CHARSET");
  testing::EnvironmentVariable m_telnet = testing::EnvironmentVariable::kept("TALOK_TELNET");
};

TEST_F(ConnectedLine, TheAddressStandsBehindThePortWhateverElseNamesIt) {
  BoardPort board;
  setenv("TALOK_COM3", "/dev/null", 1);
  set_host_line_setting(3, "stdio");  // as DOOR32.SYS with no descriptor says
  set_stderr_is_caller_line(true);
  set_caller_line_address(board.address());
  EXPECT_TRUE(host_line_connected_by_door(3));
  EXPECT_FALSE(host_line_on_stdio(3));
  EXPECT_FALSE(stderr_may_be_a_caller_line());
  {
    StderrCapture capture;
    log_to_stderr("copied");
    EXPECT_NE(capture.text().find("copied"), std::string::npos)
        << "standard error is the board's log again";
  }
  EXPECT_EQ(port_open_problem(3), "");
  const int far_end = board.accept_one();
  ASSERT_GE(far_end, 0);
  auto* line = dynamic_cast<CallerLine*>(host_line(3));
  ASSERT_NE(line, nullptr);
  EXPECT_FALSE(line->telnet());
  EXPECT_EQ(line->charset(), LineCharset::cp437);
  // Nothing was sent ahead of the door's own output: no telnet offer, no
  // question to the caller's terminal.
  const uint8_t byte = 0xFF;
  line->write_bytes(&byte, 1);
  line->flush();
  uint8_t got[16] = {};
  EXPECT_EQ(read(far_end, got, sizeof got), 1);
  EXPECT_EQ(got[0], 0xFF) << "255 goes out as it is, not doubled";
}

TEST_F(ConnectedLine, ACharsetNamedOrAskedForIsTaken) {
  struct Case {
    const char* value;
    LineCharset charset;
  };
  for (const Case& c : {Case{"utf8", LineCharset::utf8}, Case{"cp437", LineCharset::cp437},
                        Case{"auto", LineCharset::cp437}}) {
    SCOPED_TRACE(c.value);
    machine_reset();
    BoardPort board;
    setenv("TALOK_CHARSET", c.value, 1);
    setenv("TALOK_COM3", ("tcp:" + board.address()).c_str(), 1);
    EXPECT_TRUE(host_line_connected_by_door(3));
    auto* line = dynamic_cast<CallerLine*>(host_line(3));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->charset(), c.charset) << "an unanswered probe stays CP437";
    const int far_end = board.accept_one();
    uint8_t got[16] = {};
    const ssize_t sent = recv(far_end, got, sizeof got, MSG_DONTWAIT);
    const bool probed = std::string(c.value) == "auto";
    EXPECT_EQ(sent > 0, probed) << "only auto asks the caller's terminal";
  }
}

TEST_F(ConnectedLine, ABoardThatIsNotThereIsNamedWithTheSystemsReason) {
  ClosedPort nobody;
  const std::string address = nobody.address();
  struct Case {
    const char* setting;
    std::string problem;
  };
  const Case cases[] = {
      {"tcp:", "Can't connect to : no address given (HOST:PORT)"},
      {"tcp:127.0.0.1", "Can't connect to 127.0.0.1: no port given (HOST:PORT)"},
      {nullptr, "Can't connect to " + address + ": Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.problem);
    machine_reset();
    const std::string setting = c.setting != nullptr ? c.setting : "tcp:" + address;
    setenv("TALOK_COM3", setting.c_str(), 1);
    std::string log;
    {
      StderrCapture capture;
      EXPECT_EQ(port_open_problem(3), c.problem);
      log = capture.text();
    }
    EXPECT_EQ(host_line(3), nullptr);
    EXPECT_EQ(host_line_problem(3), c.problem);
    EXPECT_EQ(log, "") << "said once, by the fatal error that follows";
  }
  // Another port, or a line that is no connection, has nothing more to say.
  EXPECT_EQ(host_line_problem(2), "");
}

// A board that has the door connect to it may still write a drop file that
// reads as a local call: a bare speed in DORINFO1.DEF is no speed, and
// boards write COM0 for a caller on a socket.
TEST_F(ConnectOption, ADropFileThatReadsAsLocalGivesARemoteCallOnTheConnection) {
  struct Case {
    const char* name;
    const char* port_line;
    const char* speed_line;
    std::vector<std::string> args;
    const char* com1;  // TALOK_COM1; nullptr: unset
    bool local;
    uint8_t port;
    int32_t speed;
  };
  const Case cases[] = {
      {"the file alone", "COM1", "0", {}, nullptr, true, 1, 0},
      {"a bare speed is remote without it", "COM1", "57600", {}, nullptr, false, 1, 57600},
      {"--connect, speed 0", "COM1", "0", {"--connect", "127.0.0.1:1"}, nullptr, false, 1, 115200},
      {"--connect, COM0", "COM0", "0", {"--connect=127.0.0.1:1"}, nullptr, false, 1, 115200},
      {"--connect keeps a speed",
       "COM2",
       "19200 BAUD,N,8,1",
       {"--connect=127.0.0.1:1"},
       nullptr,
       false,
       2,
       19200},
      {"the port's tcp setting", "COM1", "LOCAL", {}, "tcp:127.0.0.1:1", false, 1, 115200},
      // No port, so no port's setting names the caller's line.
      {"COM0 and a tcp setting", "COM0", "0", {}, "tcp:127.0.0.1:1", true, 0, 0},
  };
  testing::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine_reset();
    clock = testing::PauseRecordingClock();
    set_clock(&clock);
    std::optional<testing::EnvironmentVariable> com1;
    if (c.com1 != nullptr)
      com1.emplace("TALOK_COM1", c.com1);
    folder.write_file("DORINFO1.DEF", std::string("talok test board\r\nsysop\r\nsysop\r\n") +
                                          c.port_line + "\r\n" + c.speed_line +
                                          "\r\n0\r\ncaller1\r\ncaller1\r\nLoopback\r\n2\r\n30\r\n"
                                          "546\r\n-1\r\n");
    testing::fresh_call();
    ASSERT_EQ(parse(c.args), std::nullopt);
    door().drop_file_path = folder.path() + "/";
    door().bbs_type = bbs::quick;
    ASSERT_EQ(halt_code([] { read_drop_file(door().bbs_type); }), std::nullopt);
    EXPECT_EQ(door().local_mode, c.local);
    EXPECT_EQ(door().com_port, c.port);
    EXPECT_EQ(door().baud_rate, c.speed);
  }
}

}  // namespace
}  // namespace talok
