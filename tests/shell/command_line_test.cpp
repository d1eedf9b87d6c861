/*
 * Checks ParseCommandLine, which fills TPlayerOptions from the player's arguments and answers Run,
 * Help or Error with a message, and PlayerUsage, the help text. Options take their value after a
 * space or after "=". Every other argument is a title kept in order, and each call starts the
 * options afresh.
 */
#include <gtest/gtest.h>

#include "shell/command_line.h"

using namespace kest;

TEST(CommandLine, OptionsAndTitles) {
  TPlayerOptions o;
  std::string error;
  ASSERT_EQ(ParseCommandLine({"game", "--headless", "--frames", "20", "--screenshot=/tmp/a.png", "--input", "in.txt",
                              "second"},
                             o, &error),
            TCommandLineResult::Run)
      << error;
  // The values between the options are consumed by their options, leaving only the first and last
  // arguments as titles.
  EXPECT_EQ(o.titles, (std::vector<std::string>{"game", "second"}));
  EXPECT_TRUE(o.headless);
  EXPECT_EQ(o.frames, 20);
  EXPECT_EQ(o.screenshot, "/tmp/a.png");
  EXPECT_EQ(o.input, "in.txt");
  // "--" ends the options, so the arguments after it, even "--headless" and "-", are titles.
  ASSERT_EQ(ParseCommandLine({"--frames=3", "--", "--headless", "-"}, o, &error), TCommandLineResult::Run);
  EXPECT_FALSE(o.headless);
  EXPECT_EQ(o.frames, 3);
  EXPECT_EQ(o.titles, (std::vector<std::string>{"--headless", "-"}));
  // The seed takes the full unsigned 32-bit range and also sets seeded.
  ASSERT_EQ(ParseCommandLine({"--seed", "4294967295", "--trace", "--log=l.txt"}, o, &error), TCommandLineResult::Run);
  EXPECT_TRUE(o.seeded);
  EXPECT_EQ(o.seed, 4294967295u);
  EXPECT_TRUE(o.trace);
  EXPECT_EQ(o.log, "l.txt");
  ASSERT_EQ(ParseCommandLine({"t", "--dump-vars", "v.txt", "--audio-out=a.wav", "--save-dir", "s d"}, o, &error),
            TCommandLineResult::Run);
  EXPECT_EQ(o.dumpVars, "v.txt");
  EXPECT_EQ(o.saveDir, "s d");
  EXPECT_EQ(o.audioOut, "a.wav");
  EXPECT_FALSE(o.date);
  // A leap day is accepted in 2000; the same day in 2001 is an error in the next test.
  ASSERT_EQ(ParseCommandLine({"t", "--date", "2000-02-29T23:59:58"}, o, &error), TCommandLineResult::Run);
  ASSERT_TRUE(o.date);
  EXPECT_EQ(*o.date, (TCalendarTime{2000, 2, 29, 3, 23, 59, 58, 0}));  // a Tuesday
  // The settings dialog: "/config" in any place and letter case, or --config.
  ASSERT_EQ(ParseCommandLine({"game", "/CONFIG", "--headless"}, o, &error), TCommandLineResult::Run);
  // The "/CONFIG" argument is taken as the switch, not as a title.
  EXPECT_TRUE(o.config);
  EXPECT_EQ(o.titles, (std::vector<std::string>{"game"}));
  ASSERT_EQ(ParseCommandLine({"--config", "game"}, o, &error), TCommandLineResult::Run);
  EXPECT_TRUE(o.config);
  EXPECT_EQ(o.titles, (std::vector<std::string>{"game"}));
  ASSERT_EQ(ParseCommandLine({"game"}, o, &error), TCommandLineResult::Run);
  EXPECT_FALSE(o.config);
  // --config is a plain switch, so any value makes it an error.
  EXPECT_EQ(ParseCommandLine({"--config=1"}, o, &error), TCommandLineResult::Error);
  // Help is answered even after a title.
  EXPECT_EQ(ParseCommandLine({"x", "--help"}, o, &error), TCommandLineResult::Help);
  EXPECT_EQ(ParseCommandLine({"-h"}, o, &error), TCommandLineResult::Help);
}

TEST(CommandLine, ErrorsNameTheProblem) {
  struct TCase {
    std::vector<std::string> args;
    const char* error;
  };
  // Values out of range, values with trailing text, values left empty after "=", and a date with a
  // space in place of its T are each refused, and the message quotes the text as given; 4294967296
  // is one past the largest seed.
  const TCase cases[] = {
      {{"--fullscreen"}, "unknown option \"--fullscreen\""},
      {{"--frames=9", "--seed", "x1"}, "--seed needs a whole number from 0 to 4294967295, not \"x1\""},
      {{"--seed=4294967296"}, "--seed needs a whole number from 0 to 4294967295, not \"4294967296\""},
      {{"--log"}, "--log needs a file name"},
      {{"--trace=1"}, "--trace takes no value"},
      {{"-x"}, "unknown option \"-x\""},
      {{"--frames"}, "--frames needs a number"},
      {{"--frames", "0"}, "--frames needs a whole number from 1 up, not \"0\""},
      {{"--frames", "-5"}, "--frames needs a whole number from 1 up, not \"-5\""},
      {{"--frames", "99999999999"}, "--frames needs a whole number from 1 up, not \"99999999999\""},
      {{"--frames=1x"}, "--frames needs a whole number from 1 up, not \"1x\""},
      {{"--screenshot"}, "--screenshot needs a file name"},
      {{"--input="}, "--input needs a file name"},
      {{"--headless=yes"}, "--headless takes no value"},
      {{"--dump-vars"}, "--dump-vars needs a file name"},
      {{"--save-dir="}, "--save-dir needs a folder"},
      {{"--audio-out"}, "--audio-out needs a file name"},
      {{"--date"}, "--date needs a date and time, YYYY-MM-DDTHH:MM:SS"},
      {{"--date=2001-02-29T10:00:00"},
       "--date needs a possible date and time as YYYY-MM-DDTHH:MM:SS, not \"2001-02-29T10:00:00\""},
      {{"--date", "2001-01-01 10:00:00"},
       "--date needs a possible date and time as YYYY-MM-DDTHH:MM:SS, not \"2001-01-01 10:00:00\""},
  };
  // Fresh options for each case, so nothing left from an earlier case can mask the error.
  for (const TCase& c : cases) {
    TPlayerOptions o;
    std::string error;
    EXPECT_EQ(ParseCommandLine(c.args, o, &error), TCommandLineResult::Error) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(CommandLine, UsageListsWhatWorks) {
  const std::string u = PlayerUsage();
  // The example date must appear too, besides each option with its argument placeholder.
  for (const char* o : {"--headless", "--frames N", "--screenshot F.png", "--input F", "--seed N", "--log F",
                        "--dump-vars F", "--audio-out F.wav", "--trace", "--help", "--date YYYY-MM-DDTHH:MM:SS",
                        "2004-04-01T10:00:00"})
    EXPECT_NE(u.find(o), std::string::npos) << o;
}
