// The packet download played by a caller on the line against a real door directory:
// the listing, the strikes, answer.bew, the protocol and log-off questions, the
// transfer command as the launcher receives it (a recorder at the shell seam), and
// which packets are deleted afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "door/door_screen.h"
#include "door/door_state.h"
#include "door/download.h"
#include "door/main_menu.h"
#include "door/menu_procedures.h"
#include "door/user_lookup.h"
#include "kit/console_script.h"
#include "launcher/launcher_state.h"
#include "platform/base/diagnostics.h"
#include "support/fixture.h"
#include "support/run.h"
#include "userfile/user_number.h"

namespace {

namespace packets = door::packets;

// The interpreter path that SetUp puts into COMSPEC; the tests expect it back as the program of a
// shell call, which shows that the door takes the interpreter from that variable.
constexpr char kComspec[] = "C:\\DOS\\COMMAND.COM";
// The prompt as a caller without colours gets it. With AnsiGraphics on, colour sequences split
// this text (see ListingScreen), so a search for it works just in tests that leave the colours
// off.
constexpr char kChoicePrompt[] = "                         [D]ownload, [R]emove or [Q]uit : ";
constexpr char kKeyPrompt[] = " - Please Press a Key - ";
constexpr char kSuccess[] = "Transfer successful!  Please wait a moment...";
constexpr char kFailure[] = "Transfer Failed!";

// One launch with its arguments as they came. The two texts are held as strings because
// RecordShell gets views, which may not outlive the call.
struct ShellCall {
  std::string program;
  std::string tail;
  uint16_t storeFlags = 0;
  uint16_t neededParagraphs = 0;
  bool passEnvironment = false;
  std::string listAtRun;  // answer.bew as the command found it
};

// What the tests set up and read back about launches. A test fills results and during before it
// starts the download and reads calls afterwards; SetUp replaces the whole object, so nothing
// carries over from the test before.
struct ShellRecorder {
  const fixture::DoorDir* dir = nullptr;
  std::vector<ShellCall> calls;
  std::vector<uint16_t> results;  // one per call; 0 after the last
  std::function<void()> during;   // what "the transfer program" does meanwhile
};

// A single static object, because RunTransferShell is a free function with a fixed signature and
// can be given no fixture to write to.
ShellRecorder& Recorder() {
  static ShellRecorder recorder;
  return recorder;
}

// Stands for the command's whole run: it notes the call, plays what happens meanwhile, then hands
// back the result planned for this call.
uint16_t RecordShell(std::string_view program, std::string_view tail, uint16_t storeFlags,
                     uint16_t neededParagraphs, bool passEnvironment) {
  ShellRecorder& r = Recorder();
  // The list is read before during runs, so listAtRun keeps what the command found even when the
  // hook rewrites answer.bew. The dir pointer has to be set by then, which SetUp does.
  r.calls.push_back({std::string(program), std::string(tail), storeFlags, neededParagraphs,
                     passEnvironment, r.dir->ReadFile("answer.bew")});
  if (r.during) r.during();
  // The call just added is the last one, so its index picks its result: with results {0, 1} the
  // first call gives 0, the second 1 and a third 0 again.
  const std::size_t index = r.calls.size() - 1;
  return index < r.results.size() ? r.results[index] : 0;
}

}  // namespace

// The door's call into the launcher, linked in place of the door's own (transfer_shell.cpp):
// every transfer command of these tests goes to the recorder and runs nothing.
uint16_t door::packets::RunTransferShell(std::string_view program, std::string_view tail,
                                         uint16_t storeFlags, uint16_t neededParagraphs,
                                         bool passEnvironment) {
  return RecordShell(program, tail, storeFlags, neededParagraphs, passEnvironment);
}

namespace {

// The lines of answer.cfg in file order: the third to fifth are the Xmodem, Ymodem and Zmodem
// commands, the sixth is the copy directory of a local session. The defaults use different codes
// per protocol, so a test can tell from the expanded command which line was taken.
std::vector<std::string> Config(const std::string& zmodem = "zsend *b *P answer.bew",
                                const std::string& copyDir = "C:\\TMP\\") {
  return {"C:\\KIVO\\OUT\\", "PKT", "xsend *P", "ysend *B", zmodem, copyDir};
}

// The text answer.bew should hold: CR LF after each line, the last one included. No lines give an
// empty text, which is what a list with every packet struck must be.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Searches on from one character past the last find, so overlapping occurrences are counted too.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A caller's session on a scripted line, with a real door directory as the current directory. A
// test calls Prepare, queues the keys, runs DownloadPackets and then looks at the text sent, the
// recorded calls and the files left.
class Download : public consolescript::ScriptedSession {
 protected:
  void SetUp() override {
    // The base session is set up first, so that the values below are laid over it.
    ScriptedSession::SetUp();
    kit::Session().UserName = "John Smith";
    kit::Session().BaudText = "2400 BAUD,N,8,1";
    // The port counts from 0, so *P in a command becomes 2 here.
    kit::Session().ComPort = 1;
    door::ResetDoor();
    launcher::ResetLauncher();
    // Set after the reset, so the reset cannot take it away again.
    launcher::Lookup().OverrideEnvironment = {std::string("COMSPEC=") + kComspec};
    // The recorder outlives a test, so it starts empty here, and its directory pointer is set anew
    // because the last fixture's directory is gone.
    Recorder() = ShellRecorder{};
    Recorder().dir = &dir;
  }
  // Undoes SetUp in reverse order, with the base last. One test also calls this pair by hand to
  // start a round afresh.
  void TearDown() override {
    launcher::ResetLauncher();
    door::ResetDoor();
    ScriptedSession::TearDown();
  }
  // After a transfer the line is emptied until it has been quiet: keys for the next
  // prompt come once the caller has seen it.
  void AfterTransfer(std::string_view keys) { Caller(keys, kAfterTheQuietMs); }
  // Far past the latest frame a test sends, 2000 ms after the command, plus the 500 ms of quiet
  // the door waits for. A shorter delay could put the key among the bytes that are dropped.
  static constexpr uint64_t kAfterTheQuietMs = 10000;

  // The caller is user 2 (mailbox answ0002) unless firstUser; packets get a known time.
  void Prepare(const std::vector<std::string>& names, uint8_t protocol = 'z',
               const std::vector<std::string>& config = Config(), bool firstUser = false) {
    // The place of the record in the user file is the user number, which in turn names the
    // mailbox: a lone record makes the caller user 1 with answ0001.
    if (firstUser) {
      dir.WriteUsers({{"John Smith", 1, 1, protocol}});
    } else {
      // Another user goes first, so that the caller is number 2 and a mix-up of the two mailboxes
      // would show.
      dir.WriteUsers({{"Someone Else", 0, 0, 'X'}, {"John Smith", 1, 1, protocol}});
    }
    mailbox_ = userfile::MailboxDirectory(firstUser ? 1 : 2);
    std::vector<fixture::Packet> list;
    // The sizes differ, 100, 111, 122 and so on, so a listing line with another packet's size
    // would be noticed.
    for (std::size_t i = 0; i < names.size(); ++i) list.push_back({names[i], 100 + i * 11});
    dir.MakeMailbox(firstUser ? 1 : 2, list);
    // Stamped once the files exist, since writing them sets their time to now.
    for (const std::string& name : names) Stamp(mailbox_ + "/" + name);
    dir.WriteAnswerCfg(config);
    // The lookup has to follow the user file and answer.cfg, because it reads both and keeps the
    // configuration for the download.
    door::FindUser();
    ASSERT_TRUE(door::Caller().UserFound);
    // Drops what the lookup may have sent, so that SentText begins with the download's own output.
    fossil_.ClearSent();
  }

  // 14:05 on 7 March 2025, local time, as DOS shows it.
  void Stamp(const std::string& relative) {
    // Fields not set below stay 0. The month counts from 0, so 2 is March, and the year from 1900.
    struct tm when {};
    when.tm_year = 2025 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 7;
    when.tm_hour = 14;
    when.tm_min = 5;
    // A negative value lets mktime decide whether summer time applies, so the hour stays 14 in
    // whatever time zone the tests run.
    when.tm_isdst = -1;
    const time_t t = mktime(&when);
    // Access and modification time are both set to the same moment.
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.Host(relative).c_str(), times, 0), 0);
  }

  // Looks on the host with a slash, while Listed below gives the DOS form with a backslash that
  // goes into answer.bew, such as answ0002\PKT.SU1.
  bool HasPacket(const std::string& name) const { return dir.Exists(mailbox_ + "/" + name); }
  std::string Listed(const std::string& name) const { return mailbox_ + "\\" + name; }
  const std::vector<ShellCall>& Calls() const { return Recorder().calls; }

  // Declared before cwd, which needs its path. Members are destroyed in reverse, so cwd ends while
  // the directory object still lives.
  fixture::DoorDir dir;
  fixture::ScopedCwd cwd{dir.path()};
  std::string mailbox_;
};

// The listing screen of one packet and the D/R/Q prompt, as an ANSI caller gets it.
std::string ListingScreen(const std::string& packetLine) {
  using namespace doorscreen;
  // The title has 38 characters, so CentredLine puts 40 - 19 = 21 black spaces before it. The
  // result ends at the open prompt; what follows the key is added by the test.
  return kClear + Blanks(3) + CentredLine(kWhiteOnBlue, "Packets for you available for download") +
         Blanks(3) + Line(kWhite, packetLine) + Blanks(2) +
         Text(kWhite, "                         [") + Text(kYellow, "D") + Text(kWhite, "]") +
         Text(kLightGreen, "ownload, ") + Text(kWhite, "[") + Text(kYellow, "R") +
         Text(kWhite, "]") + Text(kLightGreen, "emove or ") + Text(kWhite, "[") +
         Text(kYellow, "Q") + Text(kWhite, "]") + Text(kLightGreen, "uit : ");
}

// The keys go through the real main menu: 3 opens the download, Q leaves it and 4 quits the menu.
// The whole output is compared, so a missing blank line or a wrong colour fails, and so does an
// echo of a key.
TEST_F(Download, MenuChoiceRunsThisDownload) {
  using namespace doorscreen;
  Prepare({"PKT.SU1"});
  kit::Session().AnsiGraphics = true;
  kit::Session().StatusBarOn = true;
  Caller("3Q4");
  door::MainMenu();
  EXPECT_EQ(
      Visible(SentText()),
      Visible(MenuScreen("ON") + ListingScreen(" [1]     PKT.SU1     14:05  03-07-2025     100") +
              Blanks(1) + MenuScreen("ON") + Blanks(3)));
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(dir.ReadFile("answer.bew"), "");
}

// The names are given in the order the listing must show, so the index plus one is the number
// expected before a name. Base names run from one to eight characters and one name has no
// extension; numbers 10 to 12 check that a second digit shifts nothing.
TEST_F(Download, ListingInDosOrderWithTwoDigitNumbers) {
  const std::vector<std::string> names = {"A.SU1",     "AB.MO2",     "ABC.TU3",  "ABCD.WE4",
                                          "ABCDE.TH5", "ABCDEF.FR6", "B.SA7",    "BB.SU8",
                                          "C",         "CC.1",       "D12345.X", "ZZZZZZZZ.ZZZ"};
  Prepare(names);
  Caller("Q");
  packets::DownloadPackets();
  const std::string& sent = SentText();
  // Without colours a blank line is a space and CR LF, so this text is the title followed by three
  // blank lines.
  std::size_t at = sent.find("Packets for you available for download\r\n \r\n \r\n \r\n");
  ASSERT_NE(at, std::string::npos) << sent;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string line = " [" + std::to_string(i + 1) + "]     " + names[i] +
                             "     14:05  03-07-2025     " + std::to_string(100 + i * 11) + "\r\n";
    SCOPED_TRACE(line);
    // The search starts where the last line ended, so a line that stands too early in the list is
    // not found.
    const std::size_t next = sent.find(line, at);
    ASSERT_NE(next, std::string::npos);
    at = next + line.size();
  }
  // The 6 is two blank lines of three characters each, and the - 1 leaves out the NUL that sizeof
  // counts. The prompt must therefore follow the last packet directly after two blank lines.
  EXPECT_EQ(sent.substr(at, 6 + sizeof kChoicePrompt - 1),
            std::string(" \r\n \r\n") + kChoicePrompt);
  EXPECT_EQ(packets::Download().Count, 12);
}

TEST_F(Download, PromptAndHeaderColours) {
  Prepare({"PKT.SU1"});
  kit::Session().AnsiGraphics = true;
  kit::Session().StatusBarOn = true;
  Caller("Q");
  packets::DownloadPackets();
  EXPECT_EQ(doorscreen::Visible(SentText()),
            doorscreen::Visible(ListingScreen(" [1]     PKT.SU1     14:05  03-07-2025     100") +
                                doorscreen::Blanks(1)));
}

// Of 27 packets the last two are not offered. R26 strikes nothing because 26 is not in the list,
// and R25 strikes the last one listed, which leaves P01 to P24 to send.
TEST_F(Download, MoreThanTwentyFiveFilesListsTheFirstTwentyFive) {
  std::vector<std::string> names;
  // The leading zero keeps name order equal to number order; without it P10 would sort before P2.
  for (int i = 1; i <= 27; ++i)
    names.push_back("P" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".SU1");
  Prepare(names);
  // The N after D answers the log-off question; the space below answers the key prompt.
  Caller("R26\rR25\rDN");
  AfterTransfer(" ");
  packets::DownloadPackets();
  EXPECT_NE(SentText().find(" [25]     P25.SU1"), std::string::npos);
  EXPECT_EQ(SentText().find("P26.SU1"), std::string::npos);
  std::vector<std::string> sent;
  for (int i = 0; i < 24; ++i) sent.push_back(Listed(names[static_cast<std::size_t>(i)]));
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].listAtRun, Lines(sent));
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    // Index 24 is P25, struck by the caller; 25 and 26 were not listed. All three must survive,
    // the 24 that were sent must be gone.
    EXPECT_EQ(HasPacket(names[i]), i >= 24);
  }
}

// One run of keys against three packets. The number of prompts is one for the start plus one for
// each answer other than the final D.
struct StrikeCase {
  const char* name;
  const char* keys;       // up to and including the choice that ends the D/R/Q loop
  std::vector<int> sent;  // packets 1-3 written to answer.bew, in order
  int prompts;            // how often the D/R/Q prompt was shown
};

// GoogleTest finds this overload and prints a failing case by its name instead of its raw bytes.
// The other PrintTo functions below do the same for their case types.
void PrintTo(const StrikeCase& c, std::ostream* os) {
  *os << c.name;
}

// A number that is not in the list strikes nothing and brings the prompt back. In the row with
// x?R1 the prompt is shown at the start, after x, after ? and after the strike, which makes 4.
const StrikeCase kStrikes[] = {
    {"NothingStruck", "D", {1, 2, 3}, 1},
    {"LowerCaseKeys", "r1\rd", {2, 3}, 2},
    {"RemoveThenDownload", "R2\rD", {1, 3}, 2},
    {"SameNumberTwice", "R2\rR2\rD", {1, 3}, 3},
    {"BetweenCountAndTwentyFive", "R9\rD", {1, 2, 3}, 2},
    {"TwentyFive", "R25\rD", {1, 2, 3}, 2},
    {"TwentySix", "R26\rD", {1, 2, 3}, 2},
    {"NinetyNine", "R99\rD", {1, 2, 3}, 2},
    {"Zero", "R0\rD", {1, 2, 3}, 2},
    {"Negative", "R-1\rD", {1, 2, 3}, 2},
    {"NotANumber", "Rx\rD", {1, 2, 3}, 2},
    {"Empty", "R\rD", {1, 2, 3}, 2},
    {"LeadingSpace", "R 3\rD", {1, 2}, 2},
    {"TypedPastTwoCharacters", "R123\rD", {1, 2, 3}, 2},  // "12": beyond the list
    {"OtherKeysShowThePromptAgain", "x?R1\rD", {2, 3}, 4},
    {"EveryPacketStruck", "R1\rR2\rR3\rD", {}, 4},
};

// Joins the download fixture to a table row, so a single test body runs once per row under the
// row's name.
class Strikes : public Download, public ::testing::WithParamInterface<StrikeCase> {};

TEST_P(Strikes, WhatTheListHolds) {
  const StrikeCase& c = GetParam();
  const std::vector<std::string> names = {"ALPHA.SU1", "BRAVO.MO2", "CHARLIE.TU3"};
  Prepare(names);
  // The keys of the row end with D, so the N that follows is the answer to the log-off question.
  Caller(std::string(c.keys) + "N");
  AfterTransfer(" ");
  packets::DownloadPackets();
  std::vector<std::string> expected;
  for (int n : c.sent) expected.push_back(Listed(names[static_cast<std::size_t>(n - 1)]));
  // The list is closed and complete before the command runs, which runs even when empty.
  ASSERT_EQ(Calls().size(), 1u);
  // Compared twice: as the command found the list and as it stands at the end, since the deletion
  // must leave answer.bew as it was.
  EXPECT_EQ(Calls()[0].listAtRun, Lines(expected));
  EXPECT_EQ(dir.ReadFile("answer.bew"), Lines(expected));
  EXPECT_EQ(Count(SentText(), kChoicePrompt), static_cast<std::size_t>(c.prompts));
  EXPECT_EQ(Count(SentText(), " [1]     "), 1u);  // the list is never shown again
  EXPECT_NE(SentText().find(kSuccess), std::string::npos);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool listed =
        std::find(c.sent.begin(), c.sent.end(), static_cast<int>(i + 1)) != c.sent.end();
    SCOPED_TRACE(names[i]);
    // A packet is gone exactly if it was in the list: sent packets are deleted after the
    // successful transfer and struck ones stay.
    EXPECT_EQ(HasPacket(names[i]), !listed);
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, Strikes, ::testing::ValuesIn(kStrikes),
                         [](const auto& info) { return std::string(info.param.name); });

// Quitting after a strike must have no effect on the packets and ask nothing more: neither the
// log-off question nor the key prompt appears.
TEST_F(Download, QuitSendsNothingAndEmptiesAnOldList) {
  Prepare({"PKT.SU1"});
  // An old list is put there first, so that the empty file at the end shows this run emptied it.
  dir.WriteFile("answer.bew", "answ0002\\PKT.SU1\r\n");
  Caller("R1\rQ");
  packets::DownloadPackets();
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(dir.ReadFile("answer.bew"), "");
  EXPECT_TRUE(HasPacket("PKT.SU1"));
  EXPECT_EQ(SentText().find("Log off when done? "), std::string::npos);
  EXPECT_EQ(SentText().find(kKeyPrompt), std::string::npos);
}

// With no packets the D/R/Q prompt is left out: the message follows the title and a single key
// ends the download. The key prompt has 24 characters, so 24 erasing sequences follow it.
TEST_F(Download, EmptyMailboxSaysSoAndWaitsForAKey) {
  using namespace doorscreen;
  Prepare({});
  dir.MakeDir(mailbox_ + "/SUBDIR");  // directories are not packets
  kit::Session().AnsiGraphics = true;
  kit::Session().StatusBarOn = true;
  Caller(" ");
  packets::DownloadPackets();
  EXPECT_EQ(Visible(SentText()),
            Visible(kClear + Blanks(3) +
                    CentredLine(kWhiteOnBlue, "Packets for you available for download") +
                    Blanks(4) + CentredLine(kLightRed, "Sorry, you have no packets waiting!") +
                    Blanks(1) + Prompt(kYellow, kKeyPrompt)));
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(dir.ReadFile("answer.bew"), "");
  EXPECT_TRUE(dir.Exists(mailbox_));
}

// A command template with the session values that fill its codes, and the command that must come
// out.
struct ExpandCase {
  const char* name;
  const char* baud;
  uint8_t comPort;
  const char* commandTemplate;
  const char* want;
};

// *B gives the digits at the start of the speed text and at most ten of them, so "2400>users.dat"
// becomes 2400 and "/Y" becomes nothing; what the speed text holds can thus add no redirection or
// switch to the command. *P gives the port plus one. A star takes the next character with it
// whatever it is: in "**B" the second star is the first one's letter, and the B is plain text.
const ExpandCase kExpansions[] = {
    {"Example", "2400 BAUD,N,8,1", 1, "SEND *P *b answer.bew", "SEND 2 2400 answer.bew"},
    {"UpperAndLower", "2400 BAUD,N,8,1", 1, "*B*p*b*P", "2400224002"},
    {"FirstPort", "38400 BAUD,N,8,1", 0, "sz <COM*P >COM*p", "sz <COM1 >COM1"},
    {"StarAtEnd", "2400 BAUD,N,8,1", 1, "sz *", "sz "},
    {"OtherLetterVanishes", "2400 BAUD,N,8,1", 1, "a*xb*1c", "abc"},
    {"DoubleStar", "2400 BAUD,N,8,1", 1, "**B", "B"},
    {"NoStar", "2400 BAUD,N,8,1", 1, "sz -b answer.bew", "sz -b answer.bew"},
    {"EmptyTemplate", "2400 BAUD,N,8,1", 1, "", ""},
    {"SpeedWithoutSpace", "2400", 1, "[*B]", "[]"},
    {"SpeedKeepsTenCharacters", "1234567890123 BAUD", 1, "*B", "1234567890"},
    {"StarInsideTheSpeedIsNotACode", "1*P0 BAUD", 1, "*B *P", "1 2"},
    {"SpeedRedirectionIsDropped", ">users.dat BAUD,N,8,1", 0, "zsend *b", "zsend "},
    {"SpeedKeepsOnlyLeadingDigits", "2400>users.dat BAUD", 0, "zsend *b", "zsend 2400"},
    {"SpeedPipeAndSeparator", "9600|del;x BAUD", 0, "s *B", "s 9600"},
    {"SpeedQuoteAndSwitch", "19200\"/c BAUD", 0, "s *B", "s 19200"},
    {"SpeedSwitchWord", "/Y BAUD", 0, "s *B -x", "s  -x"},
    {"SpeedCodeLettersAreNotCodes", "*P BAUD", 0, "s *B*P", "s 1"},
    {"LastPortNumber", "2400 BAUD", 254, "*P", "255"},
};

void PrintTo(const ExpandCase& c, std::ostream* os) {
  *os << c.name;
}

class Expansions : public Download, public ::testing::WithParamInterface<ExpandCase> {};

TEST_P(Expansions, CommandLine) {
  const ExpandCase& c = GetParam();
  // No mailbox or user is prepared: these two session fields are what the codes draw on.
  kit::Session().BaudText = c.baud;
  kit::Session().ComPort = c.comPort;
  EXPECT_EQ(packets::ExpandCommand(c.commandTemplate), c.want);
}

INSTANTIATE_TEST_SUITE_P(Templates, Expansions, ::testing::ValuesIn(kExpansions),
                         [](const auto& info) { return std::string(info.param.name); });

// Any byte after a "*" is its letter, a NUL too: both vanish.
TEST_F(Download, NulAfterAStarIsItsLetter) {
  // The length is given because a view made from the plain literal would end at the NUL. The five
  // characters are a, star, NUL, b and star; the last star has no letter after it and vanishes
  // alone.
  EXPECT_EQ(packets::ExpandCommand(std::string_view("a*\0b*", 5)), "ab");
}

// A letter in the user's record and the command it must lead to. The keys matter just where the
// record holds no valid protocol and the door has to ask.
struct ProtocolCase {
  const char* name;
  uint8_t letter;    // the record's
  const char* keys;  // typed at the protocol menu, if it is shown
  bool menu;
  const char* tail;
};

// The letter counts in either case. In the row with q1y the record holds 0, so the menu is shown,
// q and 1 bring it back, and y picks Ymodem: three showings for three keys.
const ProtocolCase kProtocols[] = {
    {"LowerZ", 'z', "", false, "/c zsend 2400 2 answer.bew"},
    {"UpperY", 'Y', "", false, "/c ysend 2400"},
    {"LowerX", 'x', "", false, "/c xsend 2"},
    {"NoneAskedUntilValid", 0, "q1y", true, "/c ysend 2400"},
    {"OtherLetterAsked", 'A', "Z", true, "/c zsend 2400 2 answer.bew"},
};

void PrintTo(const ProtocolCase& c, std::ostream* os) {
  *os << c.name;
}

class Protocols : public Download, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(Protocols, CommandRunThroughTheInterpreter) {
  const ProtocolCase& c = GetParam();
  Prepare({"PKT.SU1"}, c.letter);
  // The order of the questions: D at the list, then the protocol if it is asked, then N for the
  // log-off.
  Caller(std::string("D") + c.keys + "N");
  AfterTransfer(" ");
  packets::DownloadPackets();
  ASSERT_EQ(Calls().size(), 1u);
  const ShellCall& call = Calls()[0];
  EXPECT_EQ(call.program, kComspec);
  // The template goes to the interpreter behind "/c ", which makes it run that one command and
  // end.
  EXPECT_EQ(call.tail, c.tail);
  EXPECT_EQ(call.storeFlags, 0x0207);
  EXPECT_EQ(call.neededParagraphs, 0xFFFF);
  EXPECT_TRUE(call.passEnvironment);
  const std::string& sent = SentText();
  const std::size_t menu = sent.find("Please choose a protocol");
  EXPECT_EQ(menu != std::string::npos, c.menu);
  if (c.menu) {
    const std::size_t lines = sent.find(
        "                [X]modem\r\n                [Y]modem\r\n                [Z]modem\r\n "
        "\r\n");
    EXPECT_NE(lines, std::string::npos) << sent;
    // Each key that is no protocol shows the menu again.
    EXPECT_EQ(Count(sent, "Please choose a protocol"), std::string(c.keys).size());
  }
  EXPECT_NE(sent.find("Log off when done? "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Letters, Protocols, ::testing::ValuesIn(kProtocols),
                         [](const auto& info) { return std::string(info.param.name); });

// A template of answer.cfg's full 255 characters reaches the interpreter whole.
TEST_F(Download, LongestTemplateIsRunWhole) {
  // 6 characters, 245 letters and " *P" make 254. The x below is the 255th and must survive, while
  // "cut" lies beyond the limit and must be gone.
  const std::string longest = "zsend " + std::string(245, 'a') + " *P";
  ASSERT_EQ(longest.size(), 254u);
  Prepare({"PKT.SU1"}, 'z', Config(longest + "x" + "cut"));
  Caller("DN");
  AfterTransfer(" ");
  packets::DownloadPackets();
  ASSERT_EQ(Calls().size(), 1u);
  // *P has become 2, so the command still has 254 characters and with "/c " the tail has 257. It
  // would be cut if it passed through a string of 255.
  EXPECT_EQ(Calls()[0].tail, "/c zsend " + std::string(245, 'a') + " 2x");
}

// The full good ending without a log-off: success message, key prompt, packets deleted, but list
// and mailbox directory kept.
TEST_F(Download, NoLogOffReturnsAfterTheKeyPrompt) {
  Prepare({"PKT.SU1", "PKT.MO2"});
  Caller("DN");
  AfterTransfer(" ");
  packets::DownloadPackets();
  const std::string& sent = SentText();
  const std::size_t success = sent.find(kSuccess);
  ASSERT_NE(success, std::string::npos);
  // Searched from the success message on, so a prompt shown earlier would not count.
  EXPECT_NE(sent.find(kKeyPrompt, success), std::string::npos);
  EXPECT_FALSE(packets::Download().LogOffWhenDone);
  EXPECT_FALSE(HasPacket("PKT.SU1"));
  EXPECT_FALSE(HasPacket("PKT.MO2"));
  // answer.bew is the door's record of what was sent: it stays.
  // DOS order, by name.
  EXPECT_EQ(dir.ReadFile("answer.bew"), Lines({Listed("PKT.MO2"), Listed("PKT.SU1")}));
  EXPECT_TRUE(dir.Exists(mailbox_));
}

// A receiver's closing frames that come during and after the transfer program's end
// (a Zmodem ZFIN header: it holds "2", a menu key) are dropped, at any time until the
// line has been quiet for 500 ms; the caller's own key afterwards is read.
TEST_F(Download, WhatTheLineBringsAfterTheTransferIsNoKey) {
  // The literal is split after \x18 because a hex escape takes in all hex digits that follow, and
  // the B and the zeros after it are such digits.
  const std::string zfin =
      "**\x18"
      "B0800000000022d\r\n";
  struct Late {
    const char* name;
    std::vector<uint64_t> afterMs;  // arrivals of the frame, from the command's end
  };
  // In the first row the frame comes just while the command runs. In the last the gaps of 400 ms
  // are shorter than the 500 ms of quiet, so a wait that did not start again at each arrival would
  // end too early and leave a frame to be read as a key.
  const Late lates[] = {{"during", {}},
                        {"at once", {0}},
                        {"400 ms", {400}},
                        {"each 400 ms for 2 s", {400, 800, 1200, 1600, 2000}}};
  for (const Late& late : lates) {
    SCOPED_TRACE(late.name);
    // The framework has already run SetUp once, so a round first ends the session it finds and
    // then starts a new one. The door directory is a member and stays; Prepare puts back the
    // packet the last round deleted.
    TearDown();
    SetUp();
    Prepare({"PKT.SU1"});
    Caller("DN");
    // The hook refers to this round's variables and runs within DownloadPackets below; the SetUp
    // of the next round drops it.
    Recorder().during = [&] {
      Caller(zfin);
      for (uint64_t ms : late.afterMs) Caller(zfin, ms);
    };
    AfterTransfer("x");
    packets::DownloadPackets();
    EXPECT_TRUE(fossil_.Script().received.empty());  // "x" answered the key prompt
    EXPECT_EQ(Count(SentText(), kKeyPrompt), 1u);
    EXPECT_GE(fossil_.Count(0x0A), 1);
  }
}

// With Y the door ends inside DownloadPackets instead of returning, so EndCode runs it and gives
// back the end code, 10. The packets have to be deleted before that point, since nothing after it
// runs.
TEST_F(Download, LogOffAfterSuccessHangsUpBeforeTheKeyPrompt) {
  Prepare({"PKT.SU1"});
  Caller("DY");
  AfterTransfer(" ");
  EXPECT_EQ(consolescript::EndCode([] { packets::DownloadPackets(); }), 10);
  const std::string& sent = SentText();
  const std::size_t success = sent.find(kSuccess);
  ASSERT_NE(success, std::string::npos);
  EXPECT_EQ(sent.find(kKeyPrompt, success), std::string::npos);
  EXPECT_FALSE(HasPacket("PKT.SU1"));  // deleted before the line drops
}

// A result of the transfer command that the door must take as a failure.
struct FailureCase {
  const char* name;
  uint16_t result;
};

// The whole word decides, not just its low byte: 0x0200 and 0x0600 have a low byte of 0 and would
// pass for success if that alone were tested.
const FailureCase kFailures[] = {
    {"ExitCodeOne", 0x0001}, {"ExitCodeThree", 0x0003},    {"BadInterpreterPath", 0x0202},
    {"ExecFailed", 0x0308},  {"CriticalErrorEnd", 0x0200}, {"BadRedirection", 0x0600},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class Failures : public Download, public ::testing::WithParamInterface<FailureCase> {};

// The caller asked for a log-off, but a failed transfer keeps him on the line with his packets, so
// that he can try again.
TEST_P(Failures, KeepPacketsAndListAndDoNotHangUp) {
  Prepare({"PKT.SU1", "PKT.MO2"});
  Recorder().results = {GetParam().result};
  Caller("DY");
  AfterTransfer(" ");
  packets::DownloadPackets();  // returns: no hang-up after a failure
  ASSERT_EQ(Calls().size(), 1u);
  const std::string& sent = SentText();
  const std::size_t plain = sent.find(kFailure);
  ASSERT_NE(plain, std::string::npos);
  EXPECT_EQ(sent.find(kSuccess), std::string::npos);
  EXPECT_NE(sent.find(kKeyPrompt, plain), std::string::npos);
  // The wish stays noted even though the failure kept it from being carried out.
  EXPECT_TRUE(packets::Download().LogOffWhenDone);
  EXPECT_TRUE(HasPacket("PKT.SU1"));
  EXPECT_TRUE(HasPacket("PKT.MO2"));
  EXPECT_EQ(dir.ReadFile("answer.bew"), Lines({Listed("PKT.MO2"), Listed("PKT.SU1")}));
}

INSTANTIATE_TEST_SUITE_P(Results, Failures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// A configuration whose fifth line, the Zmodem command, is missing, empty or blank.
struct EmptyTemplateCase {
  const char* name;
  std::vector<std::string> config;
};

const EmptyTemplateCase kEmptyTemplates[] = {
    {"ShortConfig", {"C:\\KIVO\\OUT\\", "PKT"}},
    {"EmptyLine", Config("")},
    {"BlankLine", Config("   ")},
};

void PrintTo(const EmptyTemplateCase& c, std::ostream* os) {
  *os << c.name;
}

class EmptyTemplates : public Download, public ::testing::WithParamInterface<EmptyTemplateCase> {};

// The record's z selects the empty command, so no menu comes up. There is nothing to run, which
// must count as a failure: a success would delete a packet that was not sent.
TEST_P(EmptyTemplates, RunNothingAndDeleteNothing) {
  Prepare({"PKT.SU1"}, 'z', GetParam().config);
  Caller("DY");
  AfterTransfer(" ");
  packets::DownloadPackets();
  EXPECT_TRUE(Calls().empty());
  EXPECT_NE(SentText().find(kFailure), std::string::npos);
  EXPECT_TRUE(HasPacket("PKT.SU1"));
}

INSTANTIATE_TEST_SUITE_P(Configs, EmptyTemplates, ::testing::ValuesIn(kEmptyTemplates),
                         [](const auto& info) { return std::string(info.param.name); });

// The deletion goes by answer.bew as it stands after the command, so each line has to be checked
// again then. A line counts if it is the caller's own mailbox, a backslash and the name of a plain
// file directly in it.
TEST_F(Download, OnlyTheCallersOwnListedFilesAreDeleted) {
  Prepare({"PKT.SU1", "PKT.MO2"});
  // A mailbox of user 1, while the caller is user 2.
  dir.MakeMailbox(1, {{"OTHER.SU1"}});
  dir.MakeDir(mailbox_ + "/SUB");
  dir.WriteFile(mailbox_ + "/SUB/INNER.SU1", "x");
  dir.WriteFile("KEEP.TXT", "x");
  // Someone rewrites the list while the transfer runs.
  Recorder().during = [this] {
    // Lines the door must pass over: files of the door directory, another user's packet, a way out
    // through "..", a subdirectory and a file in it, a wildcard, an empty name, a device name and
    // a path with a drive. The last line is the one that names a packet properly, in other case.
    dir.WriteFile("answer.bew",
                  Lines({"users.dat", "KEEP.TXT", "answ0001\\OTHER.SU1",
                         mailbox_ + "\\..\\KEEP.TXT", mailbox_ + "\\SUB\\INNER.SU1",
                         mailbox_ + "\\SUB", mailbox_ + "\\*.*", mailbox_ + "\\",
                         mailbox_ + "\\NUL", "C:" + mailbox_ + "\\PKT.SU1", "ANSW0002\\pkt.mo2"}));
  };
  Caller("DN");
  AfterTransfer(" ");
  packets::DownloadPackets();
  EXPECT_NE(SentText().find(kSuccess), std::string::npos);
  EXPECT_TRUE(dir.Exists("users.dat"));
  EXPECT_TRUE(dir.Exists("KEEP.TXT"));
  EXPECT_TRUE(dir.Exists("answ0001/OTHER.SU1"));
  EXPECT_TRUE(dir.Exists(mailbox_ + "/SUB/INNER.SU1"));
  EXPECT_TRUE(dir.Exists(mailbox_ + "/SUB"));
  EXPECT_TRUE(HasPacket("PKT.SU1"));   // not listed in the caller's own form
  EXPECT_FALSE(HasPacket("PKT.MO2"));  // DOS names are the same in any case
}

// What the sysop is told, captured from the diagnostics.
std::vector<std::string>& Told() {
  static std::vector<std::string> told;
  return told;
}

// Copies the text, as the view need not stay valid after the call.
void KeepTold(std::string_view message) {
  Told().emplace_back(message);
}

// Messages told since the capture started, joined by new lines.
class ToldCapture {
 public:
  // From here until the object ends, messages go to Told. The tests create it after Prepare, so
  // that messages from the preparation are not counted.
  ToldCapture() {
    platform::SetDiagnosticSink(KeepTold);
    Told().clear();  // what was told before this test
  }
  // Puts the sink back to none, so that later tests do not write into Told.
  ~ToldCapture() { platform::SetDiagnosticSink(nullptr); }
  std::string Text() const {
    std::string text;
    for (const std::string& message : Told()) text += message + "\n";
    return text;
  }
};

// A fault in the door directory or its configuration and the pieces of the message it must
// produce. The arrange step may be null when the configuration alone is the fault.
struct ToldCase {
  const char* name;
  std::function<void(fixture::DoorDir&)> arrange;
  std::vector<std::string> config;
  bool sent;                       // the transfer command still runs (and fails or not)
  std::vector<std::string> parts;  // each in the one line told; "@" stands for the door directory
};

class ToldFailures : public Download, public ::testing::WithParamInterface<ToldCase> {};

TEST_P(ToldFailures, OneLineWithThePathAndTheReason) {
  const ToldCase& c = GetParam();
  Prepare({"PKT.SU1"}, 'z', c.config);
  // Runs after Prepare, because some of these steps would keep Prepare from writing its files.
  if (c.arrange) c.arrange(dir);
  // Permission bits do not hold the superuser back, so the fault cannot be brought about for him.
  if (c.name == std::string("DoorDirectoryNotWritable") && geteuid() == 0) {
    GTEST_SKIP() << "the superuser writes any directory";
  }
  // The recorder starts no program and would report success; the result 1 gives the rows whose
  // command still runs a failure to report.
  Recorder().results = {1};
  ToldCapture told;
  Caller("DN");
  AfterTransfer(" ");
  packets::DownloadPackets();
  // Gives the owner write access again after the row that took it away; without it the files in
  // the directory could not be removed.
  chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(Calls().size(), c.sent ? 1u : 0u);
  EXPECT_NE(SentText().find(kFailure), std::string::npos);
  EXPECT_TRUE(HasPacket("PKT.SU1"));
  std::string line;
  for (const std::string& message : Told()) {
    // Picks the message by the first part, with "@" replaced by the door directory; the last match
    // wins. The remaining parts are then looked for in that same line, so path and reason may not
    // be spread over two messages.
    if (message.find(c.parts.front() == "@" ? dir.path() : c.parts.front()) != std::string::npos)
      line = message;
  }
  ASSERT_FALSE(line.empty()) << told.Text();
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Taken by value, because "@" is replaced in the copy and the table must stay as it is.
  for (std::string part : c.parts) {
    if (part == "@") part = dir.path();
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
}

// In the rows that send nothing the door finds the fault before it runs the command. In the last
// two the command still goes to the interpreter, and the message says that the program was not
// found.
const ToldCase kToldFailures[] = {
    {"DoorDirectoryNotWritable",
     [](fixture::DoorDir& d) { ASSERT_EQ(chmod(d.path().c_str(), 0500), 0); },
     Config(),
     false,
     {"@", "cannot open the transfer lock", "/answer.lck: Permission denied",
      "write the door directory"}},
    {"LockIsADirectory",
     [](fixture::DoorDir& d) { d.MakeDir("answer.lck"); },
     Config(),
     false,
     {"@", "cannot open the transfer lock", "/answer.lck: access denied", "nothing is sent"}},
    {"ListIsADirectory",
     [](fixture::DoorDir& d) { d.MakeDir("answer.bew"); },
     Config(),
     false,
     {"@", "cannot create the transfer list", "/answer.bew: access denied", "a directory"}},
    {"ListIsALink",
     [](fixture::DoorDir& d) {
       // The target holds text already. The door must refuse the link instead of opening it and
       // emptying the file behind it.
       d.WriteFile("elsewhere.txt", "keep");
       ASSERT_EQ(symlink(d.Host("elsewhere.txt").c_str(), d.Host("answer.bew").c_str()), 0);
     },
     Config(),
     false,
     {"@", "cannot create the transfer list", "/answer.bew: ", "link"}},
    {"NoConfiguration",
     [](fixture::DoorDir& d) { unlink(d.Host("answer.cfg").c_str()); },
     {},
     false,
     {"@", "/answer.cfg: file not found", "lines 3-5"}},
    {"EmptyZmodemLine",
     nullptr,
     Config(""),
     false,
     {"@", "answer.cfg line 5 (Zmodem command) is empty"}},
    {"ProgramNotOnPath",
     nullptr,
     Config("zsend *P"),
     true,
     {"@", "answer.cfg line 5 (Zmodem command): the program zsend is not found",
      "door directory or on PATH"}},
    {"ProgramNotAtItsPath",
     nullptr,
     Config("C:\\no\\such\\zsend <COM1"),
     true,
     {"@", "the program C:\\no\\such\\zsend is not found at C:\\no\\such\\zsend"}},
};

void PrintTo(const ToldCase& c, std::ostream* os) {
  *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToldFailures, ::testing::ValuesIn(kToldFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the rows above: a batch file in the door directory, the same with its
// extension and in capitals, a command built into the interpreter, a program on PATH and a line
// that starts with a redirection. None may be told as not found.
TEST_F(Download, ProgramsTheInterpreterFindsAreNotTold) {
  dir.WriteFile("zsend.bat", "@echo off\r\n");
  dir.MakeDir("bin");
  dir.WriteFile("bin/ysend", "#!/bin/sh\n");
  const std::string pathDir = "C:" + dir.path() + "/bin";
  for (const char* command : {"zsend *P", "ZSEND.BAT", "echo hi", "ysend", "<COM1 odd"}) {
    SCOPED_TRACE(command);
    Prepare({"PKT.SU1"}, 'z', Config(command));
    // The override takes the place of the one from SetUp, so COMSPEC has to be given again next to
    // PATH.
    launcher::Lookup().OverrideEnvironment = {std::string("COMSPEC=") + kComspec,
                                              "PATH=" + pathDir};
    ToldCapture told;
    Caller("DN");
    AfterTransfer(" ");
    packets::DownloadPackets();
    EXPECT_EQ(Calls().size(), 1u);
    EXPECT_EQ(told.Text().find("not found"), std::string::npos) << told.Text();
    // The rounds share one SetUp, so the calls are dropped here for the next round to count a
    // single one.
    Recorder().calls.clear();
  }
}

// A link flipped in and out of answer.bew's name while the door creates and writes it,
// many times: the file outside is never written, truncated or replaced. Each round's
// list is whole where the door wrote one.
TEST_F(Download, ALinkSwappedInWhileTheListIsCreatedIsNeverWrittenThrough) {
  Prepare({"PKT.SU1"});
  const std::string outside = dir.Host("outside.txt");
  const std::string precious = "precious bytes\n";
  dir.WriteFile("outside.txt", precious);
  const std::string list = dir.Host("answer.bew");
  const std::string staged = dir.Host("staged.lnk");
  // Both values are shared by the two threads, hence atomic.
  std::atomic<bool> stop{false};
  std::atomic<int> flips{0};
  std::thread flipper([&] {
    while (!stop.load()) {
      unlink(staged.c_str());
      // The link is made under another name and renamed, because rename puts it in place in one
      // step even where the door has just created the file; symlink fails when the name exists.
      if (symlink(outside.c_str(), staged.c_str()) == 0) rename(staged.c_str(), list.c_str());
      unlink(list.c_str());
      ++flips;
    }
  });
  int created = 0;
  int refused = 0;
  const std::string line = Listed("PKT.SU1");
  // No ASSERT may stand between the start of the thread and its join: it would leave the function,
  // and destroying a thread that is still joinable ends the program.
  for (int round = 0; round < 400; ++round) {
    packets::TransferListWriter writer;
    // The door may find the link and refuse, which is a proper outcome; such a round is counted
    // and writes nothing.
    if (!writer.Create()) {
      ++refused;
      continue;
    }
    writer.WriteLine(line);
    if (writer.Close()) ++created;
  }
  // Stop is set before the join, or the thread would go on flipping and the join would not return.
  stop = true;
  flipper.join();
  EXPECT_EQ(fixture::ReadHostFile(outside), precious);
  struct stat st {};
  // Uses lstat, which does not follow links, so it would show if the outside file itself had been
  // replaced by one.
  ASSERT_EQ(lstat(outside.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // At least one round must have written a list and the thread must have flipped often enough;
  // otherwise the check of the outside file would prove nothing. The refusals depend on timing and
  // are just recorded.
  EXPECT_GT(created, 0);
  EXPECT_GT(flips.load(), 10) << "the race was not run";
  RecordProperty("refused", refused);
}

// Without a list the command may not run, and the Y must not lead to a hang-up: DownloadPackets
// returns and the packet stays.
TEST_F(Download, UnwritableListSendsNothing) {
  Prepare({"PKT.SU1"});
  dir.MakeDir("answer.bew");  // cannot be created as a file
  Caller("DY");
  AfterTransfer(" ");
  packets::DownloadPackets();
  EXPECT_TRUE(Calls().empty());
  EXPECT_NE(SentText().find(kFailure), std::string::npos);
  EXPECT_TRUE(HasPacket("PKT.SU1"));
}

// A copy directory as answer.cfg gives it and the target that must appear in the copy commands.
struct CopyCase {
  const char* name;
  const char* copyDir;
  const char* target;  // as the copy commands name it
};

// OUT is a directory in the door directory, which is the current one.
const CopyCase kCopies[] = {
    {"FinalBackslashDropped", "OUT\\", "OUT"},
    {"WithoutBackslash", "OUT", "OUT"},
    {"DriveRootLosesItsBackslash", "D:\\", "D:"},
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.name;
}

// The download in a local session: keys come from the keyboard through Keys, and packets are
// copied by the interpreter instead of sent.
class LocalCopy : public Download, public ::testing::WithParamInterface<CopyCase> {
 protected:
  void PrepareLocal(const std::string& copyDir) {
    // Here the caller is user 1, so the copy commands name answ0001.
    Prepare({"PKT.SU1", "PKT.MO2"}, 'z', Config("zsend", copyDir), true);
    // The copy directory must exist, since the door checks it before it copies.
    dir.MakeDir("OUT");
    kit::Session().LocalMode = true;
  }
};

TEST_P(LocalCopy, OneCopyPerListedPacket) {
  const CopyCase& c = GetParam();
  PrepareLocal(c.copyDir);
  // With two packets 9 strikes nothing. After D comes just the space for the key prompt, as a
  // local session is asked neither for a protocol nor for a log-off.
  Keys("R9\rD ");
  packets::DownloadPackets();
  ASSERT_EQ(Calls().size(), 2u);
  // One command per packet, in name order, so PKT.MO2 comes before PKT.SU1 although it was made
  // second.
  EXPECT_EQ(Calls()[0].tail, std::string("/c copy answ0001\\PKT.MO2 ") + c.target);
  EXPECT_EQ(Calls()[1].tail, std::string("/c copy answ0001\\PKT.SU1 ") + c.target);
  EXPECT_EQ(Calls()[0].program, kComspec);
  EXPECT_FALSE(packets::Download().LogOffWhenDone);
  EXPECT_TRUE(packets::Download().TransferOk);
  EXPECT_FALSE(HasPacket("PKT.SU1"));
  EXPECT_FALSE(HasPacket("PKT.MO2"));
}

INSTANTIATE_TEST_SUITE_P(Targets, LocalCopy, ::testing::ValuesIn(kCopies),
                         [](const auto& info) { return std::string(info.param.name); });

// The first copy succeeds and the second fails, and both packets must stay: the deletion depends
// on the outcome of the whole run, not on the single copy.
TEST_F(LocalCopy, OneFailedCopyFailsAllAndKeepsEveryPacket) {
  PrepareLocal("OUT");
  Recorder().results = {0, 1};
  Keys("D ");
  packets::DownloadPackets();
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_FALSE(packets::Download().TransferOk);
  EXPECT_TRUE(HasPacket("PKT.SU1"));
  EXPECT_TRUE(HasPacket("PKT.MO2"));
}

// An empty list runs no command here, unlike a transfer over the line, which runs its command even
// then. It still counts as a success, and the struck packets stay.
TEST_F(LocalCopy, EveryPacketStruckIsASuccessWithoutCopies) {
  PrepareLocal("OUT");
  Keys("R1\rR2\rD ");
  packets::DownloadPackets();
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(packets::Download().TransferOk);
  EXPECT_TRUE(HasPacket("PKT.SU1"));
  EXPECT_TRUE(HasPacket("PKT.MO2"));
}

TEST_F(LocalCopy, ACopyDirectoryThatIsNoDirectoryCopiesNothing) {
  // COPY would make one file of that name, each packet over the last.
  struct Target {
    const char* copyDir;
    const char* told;
  };
  // One directory that does not exist and one name that belongs to a file. The "@" stands for the
  // door directory and is filled in below.
  for (const Target target : {Target{"C:\\NO\\SUCH\\", "C:\\NO\\SUCH\\ does not exist"},
                              Target{"ANSWER.CFG", "ANSWER.CFG (@/answer.cfg) is no directory"}}) {
    SCOPED_TRACE(target.copyDir);
    PrepareLocal(target.copyDir);
    ToldCapture told;
    Keys("D ");
    packets::DownloadPackets();
    std::string expected = std::string("@/answer.cfg line 6 (copy directory): ") + target.told +
                           ": nothing is copied\n";
    // Replaces one "@" per pass until none is left: one for the first target, two for the second,
    // whose message names the path again in brackets.
    for (std::size_t at; (at = expected.find('@')) != std::string::npos;)
      expected.replace(at, 1, dir.path());
    // The whole text is compared, so exactly this one message may be told.
    EXPECT_EQ(told.Text(), expected);
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(packets::Download().TransferOk);
    EXPECT_TRUE(HasPacket("PKT.SU1"));
    EXPECT_TRUE(HasPacket("PKT.MO2"));
  }
}

// answer.cfg saved by a DOS editor: Ctrl-Z right after the copy directory, no CR LF.
TEST_F(LocalCopy, ADosEditorsCtrlZStaysOutOfTheCopyDirectory) {
  PrepareLocal("OUT");
  // Written after PrepareLocal, whose lookup has already read the earlier configuration; that is
  // why the next step reads the file once more.
  dir.WriteFile("answer.cfg", "C:\\KIVO\\OUT\\\r\nPKT\r\nxsend\r\nysend\r\nzsend\r\nOUT\\\x1A");
  door::Caller().Config = userfile::ReadAnswerConfig();  // as FindUser reads it
  EXPECT_EQ(door::Caller().Config.CopyDir, "OUT\\");
  Keys("D ");
  packets::DownloadPackets();
  ASSERT_EQ(Calls().size(), 2u);
  for (const ShellCall& call : Calls()) {
    EXPECT_EQ(call.tail.find('\x1A'), std::string::npos);
    // The Ctrl-Z would otherwise hide the final backslash from the step that drops it, and the
    // target would not be plain OUT.
    EXPECT_TRUE(call.tail.ends_with(" OUT")) << call.tail;
  }
  EXPECT_TRUE(packets::Download().TransferOk);
}

// An empty sixth line gives COPY no target, so the door must stop before the first command, tell
// the sysop and keep the packets.
TEST_F(LocalCopy, NoCopyDirectoryCopiesNothing) {
  PrepareLocal("");
  ToldCapture told;
  Keys("D ");
  packets::DownloadPackets();
  EXPECT_EQ(told.Text(),
            dir.path() + "/answer.cfg line 6 (copy directory) is empty: nothing is copied\n");
  EXPECT_TRUE(Calls().empty());
  EXPECT_FALSE(packets::Download().TransferOk);
  EXPECT_TRUE(HasPacket("PKT.SU1"));
}

}  // namespace
