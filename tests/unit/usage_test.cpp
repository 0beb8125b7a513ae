/*
 * Checks how info_request finds a request for help or version on the command line: it compares
 * whole words with their case, takes the first match and skips the program's name.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

#include <vector>

namespace talok {
namespace {

TEST(InfoRequest, OnlyAnArgumentExactlyHelpShortHelpOrVersionCounts) {
  struct Case {
    const char* name;
    std::vector<const char*> arguments;  // after the program's name
    InfoRequest expected;
  };
  // Only "-h" has a short form; "-V" and "-H" count for nothing. A match on the beginning alone
  // would wrongly accept "--helpme" and "--version=1".
  const Case cases[] = {
      {"no arguments", {}, InfoRequest::none},
      {"a board's switches", {"/N2", "/PC:\\BBS\\NODE2"}, InfoRequest::none},
      {"help alone", {"--help"}, InfoRequest::help},
      {"version alone", {"--version"}, InfoRequest::version},
      {"help after switches", {"/L", "/N2", "--help"}, InfoRequest::help},
      {"the first of the two wins", {"--version", "--help"}, InfoRequest::version},
      {"capitals", {"--HELP", "--Version"}, InfoRequest::none},
      {"the short help", {"/N2", "-h"}, InfoRequest::help},
      {"one dash", {"-help", "-version", "-H", "-V"}, InfoRequest::none},
      {"a longer word", {"--helpme", "--version=1"}, InfoRequest::none},
      {"a slash form", {"/--help", "/?"}, InfoRequest::none},
      {"a plain word", {"help", "version"}, InfoRequest::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The search begins after the first entry, so a name has to stand there or the first argument
    // would be passed over.
    std::vector<const char*> argv{"talok"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(info_request(static_cast<int>(argv.size()), argv.data()), c.expected);
  }
}

TEST(InfoRequest, TheProgramNameIsNotReadAsAnArgument) {
  const char* argv[] = {"--help"};
  EXPECT_EQ(info_request(1, argv), InfoRequest::none);
}

}  // namespace
}  // namespace talok
