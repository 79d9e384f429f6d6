// ShowFile against real display files in a DOS-reachable temporary directory, a
// scripted caller and a virtual clock: the codes and their EXITINFO values, the file
// name choice, page pauses, waits, escape sequences and files that are not text.
#include "kit/file_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console_script.h"
#include "dropfile_support.h"
#include "kit/input.h"
#include "kit/output.h"
#include "kit/session.h"
#include "kit/status_bar.h"
#include "kit/text_ops.h"
#include "platform/console/console.h"
#include "support/dos_temp_dir.h"
#include "support/screen_rows.h"

namespace {

using consolescript::EndCode;
using consolescript::kSecond;
using consolescript::ScriptedSession;
using testsupport::ScreenRow;

// Show writes the given bytes under this name, runs kit::ShowFile and returns only what the caller
// received during that call, so many tests come down to a file text and the bytes expected for it.
// SetUp supplies the values the codes display, partly through session fields and partly through an
// EXITINFO.BBS built by KnownExitInfo. Key presses are queued with Caller before the display
// starts, because ShowFile itself waits for them, on virtual time. Tests that need another file
// name or directory call ShowFile directly and read SentText.
constexpr char kFileName[] = "SHOW.TXT";

// An EXITINFO.BBS record with known values at the offsets the codes show.
class ExitInfoImage {
 public:
  // The image has the full record size from the start, and the setters write inside it without a
  // range check, so offsets must leave room for the whole value.
  ExitInfoImage() : bytes_(kit::kExitInfoSize, '\0') {}
  ExitInfoImage& Byte(std::size_t at, uint8_t value) {
    bytes_[at] = static_cast<char>(value);
    return *this;
  }
  ExitInfoImage& Word(std::size_t at, uint16_t value) {
    // Low byte first: 300 is 0x012C, so 0x2C goes to the offset and 0x01 to the one after it.
    return Byte(at, value & 0xFF).Byte(at + 1, value >> 8);
  }
  ExitInfoImage& LongInt(std::size_t at, int32_t value) {
    // Shifting the unsigned copy takes the bytes from lowest to highest; -5 is stored as FB FF FF
    // FF.
    const auto bits = static_cast<uint32_t>(value);
    for (std::size_t k = 0; k < 4; ++k) Byte(at + k, static_cast<uint8_t>(bits >> (8 * k)));
    return *this;
  }
  // A length-prefixed text; lengthByte overrides the length written.
  ExitInfoImage& Text(std::size_t at, std::string_view text, int lengthByte = -1) {
    // A lengthByte of 0 or more is written as it is, even when it disagrees with the text, so that
    // a test can build a record with a false length.
    Byte(at, static_cast<uint8_t>(lengthByte < 0 ? text.size() : lengthByte));
    // As many bytes are replaced as are put in, so the record keeps its size and later offsets
    // stay valid.
    bytes_.replace(at + 1, text.size(), text);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

ExitInfoImage KnownExitInfo() {
  // Bytes not set here stay zero. Numbers at the edge of their type, such as 65535, 2147483647 and
  // the lowest 32-bit value, show up a wrong width or sign; the latter is written as a subtraction
  // because 2147483648 does not fit an int.
  ExitInfoImage image;
  image.LongInt(2, 123456789)
      .Text(354, "First comment")
      .Text(405, "Second comment")
      .Text(456, "Third comment")
      .Text(507, "Fourth comment")
      .Text(628, "555-1234")
      .Text(644, "555-9876")
      .Text(660, "HELLO")
      .Text(666, "secret")
      .Byte(675, 0x44)  // bits 2 and 6
      .Byte(676, 0x01)  // bit 0
      .LongInt(681, -5)
      .Word(689, 65535)
      .Word(691, 42)
      .LongInt(693, 1000000)
      .LongInt(697, 7)
      .LongInt(701, 8)
      .LongInt(705, 2147483647)
      .LongInt(709, -2147483647 - 1)
      .LongInt(713, 0)
      .Word(721, static_cast<uint16_t>(-30))
      .Word(723, 300)
      .Text(1128, "PKT1")
      .Text(1137, "PKT2")
      .Text(1146, "PKT3")
      .Byte(1157, 1)
      .Word(1303, 1234);
  return image;
}

class FileDisplay : public ScriptedSession {
 protected:
  void SetUp() override {
    // The base set-up comes first: the session fields below are assigned on top of the state it
    // prepares.
    ScriptedSession::SetUp();
    dir_.Write("EXITINFO.BBS", KnownExitInfo().bytes());
    kit::DoorSession& s = kit::Session();
    s.ExitPath = dir_.dos();
    s.UserName = "JOHN SMITH";
    s.UserFirstName = "JOHN";
    s.Location = "SPRINGFIELD";
    s.BaudText = "38400 BAUD,N,8,1";
    s.FlagsText = {"X-------", "-X------", "--X-----", "---X----"};
    // The run's first minute change is behind us: TimeLeft stays as set.
    kit::WatchdogTick();
    s.TimeLeft = 42;
  }

  // Shows bytes as the display file SHOW.TXT; what the caller received.
  std::string Show(const std::string& bytes, uint8_t textColour = 0, uint8_t pauseMode = 0,
                   uint8_t promptColour = 0) {
    // With the default arguments no colour is sent and no pause is made, so a plain Show returns
    // the text alone.
    dir_.Write(kFileName, bytes);
    // SentText covers the whole test, so the part sent before this call is cut off.
    const std::size_t before = SentText().size();
    kit::ShowFile(textColour, pauseMode, promptColour, kFileName, dir_.dos());
    return SentText().substr(before);
  }

  testsupport::DosTempDir dir_;
};

// The host descriptors this test program holds open.
std::size_t OpenDescriptors() {
  // The iterator's own descriptor is in the count as well. That cancels out as long as two counts
  // are compared with each other.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

std::string Lines(int first, int last) {
  std::string text;
  // Both ends are included, and every line ends in CR LF. The numbers make a lost or repeated line
  // easy to spot in a failure.
  for (int n = first; n <= last; ++n) text += "L" + std::to_string(n) + "\r\n";
  return text;
}

std::string Erase(std::size_t count) {
  std::string text;
  // Backspace, blank, backspace removes one character on the caller's screen. Both prompts,
  // "---PAUSED---" and "More? (Y,n) ", are 12 characters long, hence the Erase(12) in the pause
  // tests.
  for (std::size_t k = 0; k < count; ++k) text += "\b \b";
  return text;
}

struct CodeCase {
  // Becomes part of the test's name, so it must be unique and hold nothing but letters, digits and
  // underscores.
  const char* name;
  std::string code;  // ctrl-F or ctrl-K and its letter
  std::string shown;
};

const std::vector<CodeCase>& CodeCases() {
  // The literals are split after the control code because a hexadecimal escape takes in every hex
  // digit that follows: "\x06A" would be the one character 0x6A. The table is a function-local
  // static, built on first use, which lets both the parameterised test and the test without
  // EXITINFO.BBS share it.
  static const std::vector<CodeCase> cases{
      {"F_A_UserName",
       "\x06"
       "A",
       "John Smith"},
      {"F_B_Location",
       "\x06"
       "B",
       "Springfield"},
      {"F_C_Hidden",
       "\x06"
       "C",
       "Hidden"},
      {"F_D",
       "\x06"
       "D",
       "555-1234"},
      {"F_E",
       "\x06"
       "E",
       "555-9876"},
      {"F_F",
       "\x06"
       "F",
       "secret"},
      {"F_G",
       "\x06"
       "G",
       "HELLO"},
      {"F_H_FlagsA",
       "\x06"
       "H",
       "X-------"},
      {"F_I_FlagsB",
       "\x06"
       "I",
       "-X------"},
      {"F_J_FlagsC",
       "\x06"
       "J",
       "--X-----"},
      {"F_K_FlagsD",
       "\x06"
       "K",
       "---X----"},
      {"F_L",
       "\x06"
       "L",
       "-5"},
      {"F_M",
       "\x06"
       "M",
       "65535"},
      {"F_N",
       "\x06"
       "N",
       "1000000"},
      {"F_O",
       "\x06"
       "O",
       "42"},
      {"F_P",
       "\x06"
       "P",
       "7"},
      {"F_Q",
       "\x06"
       "Q",
       "8"},
      {"F_R",
       "\x06"
       "R",
       "-2147483648"},
      {"F_S",
       "\x06"
       "S",
       "2147483647"},
      {"F_T",
       "\x06"
       "T",
       "0"},
      {"F_U",
       "\x06"
       "U",
       "-30"},
      {"F_V",
       "\x06"
       "V",
       "300"},
      {"F_W_FirstName",
       "\x06"
       "W",
       "John"},
      {"F_X_NotAnsi",
       "\x06"
       "X",
       "NO"},
      {"F_Y_Bit2",
       "\x06"
       "Y",
       "YES"},
      {"F_Z_Bit1",
       "\x06"
       "Z",
       "NO"},
      {"F_0_Bit6",
       "\x06"
       "0",
       "YES"},
      {"F_1_Bit7",
       "\x06"
       "1",
       "NO"},
      {"F_2_Byte676Bit0",
       "\x06"
       "2",
       "YES"},
      {"F_3",
       "\x06"
       "3",
       "Fourth comment"},
      {"F_4",
       "\x06"
       "4",
       "PKT1"},
      {"F_5",
       "\x06"
       "5",
       "PKT2"},
      {"F_6",
       "\x06"
       "6",
       "PKT3"},
      {"F_Dollar", "\x06$", "First comment"},
      {"F_Percent", "\x06%", "Second comment"},
      {"F_Ampersand", "\x06&", "Third comment"},
      {"F_Less_DateFormat", "\x06<", "MM-DD-YY "},
      {"F_Other",
       "\x06"
       "a",
       "N/A"},
      {"K_A",
       "\x0B"
       "A",
       "123456789"},
      {"K_B",
       "\x0B"
       "B",
       "N/A"},
      {"K_Q",
       "\x0B"
       "Q",
       "N/A"},
      {"K_F",
       "\x0B"
       "F",
       "1234"},
      {"K_I_Time",
       "\x0B"
       "I",
       "12:00:00"},
      {"K_J_Date",
       "\x0B"
       "J",
       "12-22-26"},
      {"K_L_Zero",
       "\x0B"
       "L",
       "0"},
      {"K_N_Zero",
       "\x0B"
       "N",
       "0"},
      {"K_P_Zero",
       "\x0B"
       "P",
       "0"},
      {"K_M",
       "\x0B"
       "M",
       "-30"},
      {"K_U",
       "\x0B"
       "U",
       "-30"},
      {"K_O_TimeLeft",
       "\x0B"
       "O",
       "42"},
      {"K_R_Speed",
       "\x0B"
       "R",
       "38400"},
      {"K_S",
       "\x0B"
       "S",
       "2147483647"},
      {"K_T",
       "\x0B"
       "T",
       "0"},
      {"K_V",
       "\x0B"
       "V",
       "300"},
      {"K_W_FirstNameAsStored",
       "\x0B"
       "W",
       "JOHN"},
      {"K_X",
       "\x0B"
       "X",
       "NO"},
      {"K_Y",
       "\x0B"
       "Y",
       "YES"},
      {"K_Z",
       "\x0B"
       "Z",
       "NO"},
      {"K_0",
       "\x0B"
       "0",
       "YES"},
      {"K_1",
       "\x0B"
       "1",
       "NO"},
      {"K_2",
       "\x0B"
       "2",
       "YES"},
      {"K_Other",
       "\x0B"
       "z",
       "N/A"},
      {"K_Message497", "\x0B]497", "***MESSAGE*** from"},
      {"K_Message496", "\x0B]496", "on node"},
      {"K_Message258", "\x0B]258", "Press (RETURN) to continue:"},
      {"K_MessageOther", "\x0B]123", "123"},
  };
  return cases;
}

class FileDisplayCodes : public FileDisplay, public ::testing::WithParamInterface<CodeCase> {};

TEST_P(FileDisplayCodes, ShowsItsValueBetweenItsNeighbours) {
  const CodeCase& c = GetParam();
  // The neighbours show that a code uses up exactly its own characters and adds nothing around its
  // value.
  EXPECT_EQ(Show("<" + c.code + ">\r\n"), "<" + c.shown + ">\r\n");
}

INSTANTIATE_TEST_SUITE_P(Codes, FileDisplayCodes, ::testing::ValuesIn(CodeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileDisplay, RecordValuesShowNotAvailableWithoutExitInfo) {
  kit::Session().ReadExitInfo = false;
  kit::Session().ExitInfo = {};
  for (const CodeCase& c : CodeCases()) {
    SCOPED_TRACE(c.name);
    const std::string shown = Show("<" + c.code + ">\r\n");
    const char letter = c.code[1];
    // Lists the letters whose value needs the record. The remaining rows must show the same text
    // as before. H to K after ctrl-F are listed although SetUp puts their flag texts into the
    // session: without the record they show N/A too.
    const bool fromRecord =
        c.code[0] == '\x06'
            ? std::string_view("DEFGHIJKLMNOPQRSTUVYZ0123456$%&<").find(letter) !=
                  std::string_view::npos
            : std::string_view("AFMSTUVYZ012").find(letter) != std::string_view::npos;
    EXPECT_EQ(shown, "<" + (fromRecord ? std::string("N/A") : c.shown) + ">\r\n");
  }
}

TEST_F(FileDisplay, EachCallReadsTheRecordAgain) {
  EXPECT_EQ(Show("\x06"
                 "D\r\n"),
            "555-1234\r\n");
  // The file changes between two displays in the same session, so a value kept from the first call
  // would be caught.
  dir_.Write("EXITINFO.BBS", KnownExitInfo().Text(628, "555-0000").bytes());
  EXPECT_EQ(Show("\x06"
                 "D\r\n"),
            "555-0000\r\n");
}

TEST_F(FileDisplay, RecordTextsKeepTheirCapacities) {
  // Length bytes larger than the field: a 5-character, an 8 and a 50.
  dir_.Write("EXITINFO.BBS", KnownExitInfo()
                                 .Text(660, "ABCDEFGH", 255)
                                 .Text(1146, "123456789", 200)
                                 .Text(507, std::string(51, 'w'), 255)
                                 .bytes());
  // The length byte claims more than the field holds, and the field's capacity wins: "ABCDEFGH"
  // with length 255 shows five letters. Without that limit, bytes of the next fields would be
  // shown.
  EXPECT_EQ(Show("\x06G|\x06"
                 "6|\x06"
                 "3\r\n"),
            "ABCDE|12345678|" + std::string(50, 'w') + "\r\n");
}

TEST_F(FileDisplay, DateFormatsByTheRecordByte) {
  // The numeric formats carry a trailing blank and so are nine characters wide, like "DD-Mmm-YY".
  // A byte above 3 shows nothing.
  const std::vector<std::pair<uint8_t, std::string>> formats{
      {0, "DD-MM-YY "}, {1, "MM-DD-YY "}, {2, "YY-MM-DD "}, {3, "DD-Mmm-YY"}, {4, ""}, {255, ""}};
  for (const auto& [format, shown] : formats) {
    SCOPED_TRACE(format);
    dir_.Write("EXITINFO.BBS", KnownExitInfo().Byte(1157, format).bytes());
    EXPECT_EQ(Show("[\x06<]\r\n"), "[" + shown + "]\r\n");
  }
}

TEST_F(FileDisplay, AnsiCallerCodeSaysYes) {
  kit::Session().AnsiGraphics = true;
  EXPECT_EQ(Show("\x06X\x0BX\r\n"), "YESYES\r\n");
}

TEST_F(FileDisplay, SpeedIsEmptyWithoutABlank) {
  // The speed is the part of BaudText before the first blank, "38400" in SetUp's text. Without a
  // blank there is nothing to show.
  kit::Session().BaudText = "LOCAL";
  EXPECT_EQ(Show("[\x0BR]\r\n"), "[]\r\n");
}

TEST_F(FileDisplay, LongValuesAreCutTo80AndKeepTheLineEnd) {
  kit::Session().Location = std::string(100, 'x');
  EXPECT_EQ(Show("\x06"
                 "B\r\n"),
            "X" + std::string(79, 'x') + "\r\n");
}

struct LineCase {
  const char* name;
  std::string file;
  std::string received;
};

const std::vector<LineCase>& LineCases() {
  // A code or sequence cut off by the line end is dropped without a trace, and the next line is
  // read normally. An ESC not followed by a bracket goes out unchanged, whereas a bracketed
  // sequence is held back until its final letter: one with 90 digits is over the limit of 80 and
  // disappears together with its "m".
  static const std::vector<LineCase> cases{
      {"HelloAndName",
       "Hello \x06"
       "A\r\n",
       "Hello John Smith\r\n"},
      {"MessageTextsBackToBack", "\x0B]497\x0B]496\r\n", "***MESSAGE*** fromon node\r\n"},
      {"NothingCodes",
       "a\x02"
       "b\x03"
       "c\r\n",
       "abc\r\n"},
      {"ClearAloneEndsTheLine", "\x0C\r\n", "\x0C\r\n"},
      {"EmptyLinesKept", "A\r\n\r\n\r\nB\r\n", "A\r\n\r\n\r\nB\r\n"},
      {"LfAndCrLineEnds", "A\nB\rC\r\n", "A\r\nB\r\nC\r\n"},
      {"LastLineWithoutEnd", "A\r\nB", "A\r\nB\r\n"},
      {"EmptyFile", "", ""},
      {"CtrlZEndsTheFile",
       "A\r\n\x1A"
       "B\r\n",
       "A\r\n"},
      {"LongLineKeeps255", std::string(1000, 'y') + "\r\nNEXT\r\n",
       std::string(255, 'y') + "\r\nNEXT\r\n"},
      {"CallerCodeAtLineEnd", "ab\x06\r\nc\r\n", "ab\r\nc\r\n"},
      {"SystemCodeAtLineEnd", "ab\x0B\r\nc\r\n", "ab\r\nc\r\n"},
      {"MessageNumberCutShort", "ab\x0B]49\r\n", "ab\r\n"},
      {"ColourCutShort", "ab\x0B[1\r\n", "ab\r\n"},
      {"CodeLetterIsTheLastCharacter",
       "\x06"
       "A\r\n",
       "John Smith\r\n"},
      {"SequenceWithoutFinalByte", "ab\x1B[12;\r\nc\r\n", "ab\r\nc\r\n"},
      {"SequenceLongerThan80", "ab\x1B[" + std::string(90, '1') + "m\r\n", "ab\r\n"},
      {"LoneEscAtLineEnd", "ab\x1B\r\nc\r\n", "ab\r\nc\r\n"},
      {"EscWithoutBracketGoesOut", "a\x1Bxb\r\n", "a\x1Bxb\r\n"},
      {"SequenceOutWhole", "a\x1B[1;31mb\r\n", "a\x1B[1;31mb\r\n"},
      {"NoPauseCodesShowNothing",
       "a\x05"
       "b\x04"
       "c\r\n",
       "abc\r\n"},
  };
  return cases;
}

class FileDisplayLines : public FileDisplay, public ::testing::WithParamInterface<LineCase> {};

TEST_P(FileDisplayLines, ReachTheCallerAs) {
  EXPECT_EQ(Show(GetParam().file), GetParam().received);
}

INSTANTIATE_TEST_SUITE_P(Lines, FileDisplayLines, ::testing::ValuesIn(LineCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileDisplay, LinesEndWhereverTheirEndFallsInTheReadersWords) {
  // Every length from 0 to 19 with each kind of line end: the reader looks at eight
  // bytes at a time and must still split at each end, whatever byte comes before it.
  const std::string filler = "\xB0\xDBx \x1B[1mAB\xFF\x80yz";
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(end));
    std::string file;
    std::string received;
    for (std::size_t length = 0; length < 20; ++length) {
      std::string line;
      for (std::size_t i = 0; i < length; ++i) line += filler[i % filler.size()];
      // A sequence cut by the end of its line would show nothing: keep it whole or out.
      if (const auto esc = line.rfind('\x1B'); esc != std::string::npos && esc + 4 > line.size()) {
        line.erase(esc);
      }
      file += line + end;
      received += line + "\r\n";
    }
    EXPECT_EQ(Show(file), received);
  }
}

TEST_F(FileDisplay, BinaryFileShowsUpToCtrlZWithoutEndingTheProgram) {
  // A fixed seed gives the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(1234);
  std::string bytes;
  for (int k = 0; k < 20000; ++k) {
    const auto b = static_cast<char>(random() & 0xFF);
    if (b == '\x01' || b == '\x1A') continue;  // no wait for a key, no early end
    bytes.push_back(b);
  }
  const std::string shown = Show("BEFORE\r\n" + bytes +
                                 "\x1A"
                                 "AFTER");
  EXPECT_EQ(shown.substr(0, 8), "BEFORE\r\n");
  EXPECT_EQ(shown.find("AFTER"), std::string::npos);
  // A loose lower bound, since control codes and cut lines swallow part of the random bytes. It
  // shows that the display went on well into the data.
  EXPECT_GT(shown.size(), 8000u);
}

TEST_F(FileDisplay, TextColourGoesFirstInAnsiMode) {
  kit::Session().AnsiGraphics = true;
  // Colour 15 is 8 + 7: the intensity bit becomes the "1" and the 7 becomes "37".
  EXPECT_EQ(Show("Hi\r\n", 15), "\x1B[0;1;37;40mHi\r\n");
}

TEST_F(FileDisplay, ColourCodeBecomesTheCurrentColour) {
  kit::Session().AnsiGraphics = true;
  struct Row {
    std::string code;
    std::string sequence;
    uint8_t background, foreground, blink;
  };
  const std::vector<Row> rows{{"1E", "\x1B[0;1;33;44m", 1, 14, 0},
                              {"9F", "\x1B[1;5;37;44m", 1, 15, 1},
                              {"07", "\x1B[0;0;37;40m", 0, 7, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(Show("\x0B[" + row.code + "Hi\r\n"), row.sequence + "Hi\r\n");
    EXPECT_EQ(kit::Output().CurrentBackground, row.background);
    EXPECT_EQ(kit::Output().CurrentForeground, row.foreground);
    EXPECT_EQ(kit::Output().CurrentBlink, row.blink);
  }
}

TEST_F(FileDisplay, EscapeSequenceMovesTheLocalCursor) {
  EXPECT_EQ(Show("\x1B[5;10HX\r\n"), "\x1B[5;10HX\r\n");
  // The sequence places the cursor in row 5, column 10, so nine blanks stand before the X.
  EXPECT_EQ(ScreenRow(5), std::string(9, ' ') + "X");
  EXPECT_EQ(platform::console::CursorRow(), 6);
}

TEST_F(FileDisplay, CtrlWWaitsTwoSeconds) {
  const uint64_t start = NowMs();
  EXPECT_EQ(Show("A\x17"
                 "B\r\n"),
            "AB\r\n");
  EXPECT_EQ(NowMs() - start, 2 * kSecond);
}

TEST_F(FileDisplay, CtrlAWaitsForCarriageReturnAndDropsOtherKeys) {
  // "a" and "b" are waiting when the display begins, and the carriage return comes five seconds
  // later. If the wait left them in the queue, GetKey at the end would return "a" and not "z".
  Caller("ab");
  Caller("\r", 5 * kSecond);
  const uint64_t start = NowMs();
  EXPECT_EQ(Show("\x01"
                 "Done\r\n"),
            "Done\r\n");
  EXPECT_GE(NowMs() - start, 5 * kSecond);
  Caller("z");
  EXPECT_EQ(kit::GetKey(), 'z');
}

struct NameCase {
  const char* name;
  bool ansi;
  bool ansPresent;
  // A name without a dot gets .ANS when the caller has ANSI and that file exists, otherwise .ASC.
  // A name with a dot is taken as it stands.
  const char* asked;
  const char* shown;
};

const NameCase kNameCases[] = {
    {"AnsiCallerGetsAns", true, true, "menu", "ans version"},
    {"AnsiCallerWithoutAnsGetsAsc", true, false, "menu", "asc version"},
    {"PlainCallerGetsAsc", false, true, "menu", "asc version"},
    {"DottedNameAsNamedEvenForAnsi", true, true, "menu.txt", "txt version"},
};

class FileDisplayNames : public FileDisplay, public ::testing::WithParamInterface<NameCase> {};

TEST_P(FileDisplayNames, Choose) {
  const NameCase& c = GetParam();
  // The .ASC and .TXT files are written for every row, so a wrong choice shows the wrong text
  // rather than an error.
  kit::Session().AnsiGraphics = c.ansi;
  if (c.ansPresent) dir_.Write("MENU.ANS", "ans version\r\n");
  dir_.Write("MENU.ASC", "asc version\r\n");
  dir_.Write("MENU.TXT", "txt version\r\n");
  // Without a trailing backslash: one is added.
  std::string directory = dir_.dos();
  directory.pop_back();
  kit::ShowFile(0, 0, 0, c.asked, directory);
  EXPECT_EQ(SentText(), std::string(c.shown) + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Names, FileDisplayNames, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileDisplay, MissingFileSaysSoInBlueAndMagenta) {
  kit::Session().AnsiGraphics = true;
  kit::ShowFile(0, 0, 0, "nope", dir_.dos());
  // A name without an extension ends up as .ASC when nothing is found, and the message gives the
  // full path in upper case.
  const std::string name = kit::UpCaseText(dir_.dos() + "nope.ASC");
  EXPECT_EQ(SentText(), "\x1B[0;0;34;40mShowFile Error: missing file: \x1B[0;0;35;40m" + name +
                            "\x1B[0;0;30;40m\r\n\x1B[0;0;35;40m");
}

TEST_F(FileDisplay, MissingExitInfoEndsWithReason5) {
  testsupport::DosTempDir empty;
  kit::Session().ExitPath = empty.dos();
  // The display file is there, yet nothing may be sent: the missing record has to end the run
  // before the first line goes out.
  dir_.Write(kFileName, "never shown\r\n");
  EXPECT_EQ(EndCode([&] { kit::ShowFile(0, 0, 0, kFileName, dir_.dos()); }), 5);
  EXPECT_EQ(SentText(), "");
}

TEST_F(FileDisplay, ShortExitInfoIsTakenAsNoneAndSaidOnce) {
  // Another BBS's record of the same name, as one of 903 bytes: its codes show N/A, the
  // display goes on, and the sysop is told once however many files are shown.
  EXPECT_EQ(Show("\x06"
                 "D\r\n"),
            "555-1234\r\n");
  dir_.Write("EXITINFO.BBS", std::string(903, '\0'));
  dropfiletest::ToldMessages told;
  for (int shown = 0; shown < 2; ++shown) {
    EXPECT_EQ(Show("\x06"
                   "D \x06"
                   "A\r\n"),
              "N/A John Smith\r\n");
  }
  EXPECT_FALSE(kit::Session().ReadExitInfo);
  EXPECT_EQ(told.Count("EXITINFO.BBS in " + dir_.host() +
                       " is 903 bytes, shorter than a record of 2363: going on without it"),
            1u)
      << ::testing::PrintToString(told.All());
}

TEST_F(FileDisplay, PausedPromptAfterEveryScreenLength) {
  Caller("  ");
  const std::string paused = "---PAUSED---" + Erase(12);
  EXPECT_EQ(Show(Lines(1, 50), 0, 1, 14),
            Lines(1, 24) + paused + Lines(25, 48) + paused + Lines(49, 50));
}

TEST_F(FileDisplay, PauseFollowsScreenLength) {
  kit::Session().ScreenLength = 10;
  Caller("  ");
  const std::string paused = "---PAUSED---" + Erase(12);
  EXPECT_EQ(Show(Lines(1, 25), 0, 1, 14),
            Lines(1, 10) + paused + Lines(11, 20) + paused + Lines(21, 25));
}

TEST_F(FileDisplay, MorePromptInYellowContinuesOnEnterAndStopsOnN) {
  kit::Session().AnsiGraphics = true;
  Caller("x\ry");
  Caller("n", 10 * kSecond);
  const std::string yellow = "\x1B[0;1;33;40m";
  const std::string more = yellow + yellow + "More? (Y,n) " + Erase(12);
  EXPECT_EQ(Show(Lines(1, 100), 0, 2, 14),
            Lines(1, 24) + more + Lines(25, 48) + more + Lines(49, 72) + more);
}

TEST_F(FileDisplay, StopAtMoreLeavesTheFileClosed) {
  // A first display lets the DOS view open what it keeps for good (its change watch).
  dir_.Write(kFileName, Lines(1, 2));
  kit::ShowFile(0, 2, 14, kFileName, dir_.dos());
  // A capital N stops the display just as the small one does.
  Caller("N");
  dir_.Write(kFileName, Lines(1, 30));
  const std::size_t before = OpenDescriptors();
  kit::ShowFile(0, 2, 14, kFileName, dir_.dos());
  EXPECT_EQ(SentText().find("L25"), std::string::npos);
  // The display ended before the end of the file, so this is the path on which a handle could stay
  // open.
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileDisplay, PromptColourZeroNeverPauses) {
  for (uint8_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    // Sixty lines pass the screen length of 24 twice, so a pause would have had its chance in each
    // mode.
    EXPECT_EQ(Show(Lines(1, 60), 0, mode, 0), Lines(1, 60));
  }
}

TEST_F(FileDisplay, CtrlEHoldsPausesUntilCtrlD) {
  Caller("  ");
  std::string file = "\x05" + Lines(1, 29) + "\x04" + Lines(30, 60);
  const std::string paused = "---PAUSED---" + Erase(12);
  // The count runs on meanwhile: the first pause comes at the end of the ctrl-D line.
  EXPECT_EQ(Show(file, 0, 1, 14), Lines(1, 30) + paused + Lines(31, 54) + paused + Lines(55, 60));
}

TEST_F(FileDisplay, EmptyLinesCountButNeverPause) {
  Caller(" ");
  // The empty line is the 24th. The pause it would have caused moves to the next line with text,
  // L25, and the five lines after that are too few for another.
  const std::string file = Lines(1, 23) + "\r\n" + Lines(25, 30);
  EXPECT_EQ(Show(file, 0, 1, 14),
            Lines(1, 23) + "\r\n" + Lines(25, 25) + "---PAUSED---" + Erase(12) + Lines(26, 30));
}

TEST_F(FileDisplay, OutOfRangeArgumentsCountAsZero) {
  kit::Session().AnsiGraphics = true;
  // Text colour 16 sends no colour; pause mode 3 never prompts; prompt colour 99 never pauses.
  EXPECT_EQ(Show(Lines(1, 30), 16, 3, 14), Lines(1, 30));
  EXPECT_EQ(Show(Lines(1, 30), 0, 1, 99), Lines(1, 30));
}

TEST_F(FileDisplay, StatusBarKeepsItsRows) {
  kit::Session().StatusBarOn = true;
  kit::StatusBar().StatusPage = 3;  // the page rebuilt at every repaint
  Show(Lines(1, 40));
  EXPECT_LE(platform::console::CursorRow(), 23);
  EXPECT_EQ(ScreenRow(22), "L40");
  EXPECT_NE(ScreenRow(24).find("Program started"), std::string::npos);
}

TEST_F(FileDisplay, LongLinesWrapAboveTheStatusBar) {
  // Lines of two and a half rows: every wrap at the bottom scrolls the rows above the
  // bar, never the bar itself.
  kit::Session().StatusBarOn = true;
  kit::StatusBar().StatusPage = 3;
  std::string file;
  for (int j = 0; j < 12; ++j) {
    file += std::string(80, static_cast<char>('a' + j)) +
            std::string(80, static_cast<char>('A' + j)) +
            std::string(40, static_cast<char>('0' + j % 10)) + "\r\n";
  }
  Show(file);
  EXPECT_EQ(platform::console::CursorRow(), 23);
  EXPECT_EQ(platform::console::CursorColumn(), 1);
  EXPECT_EQ(ScreenRow(17), std::string(80, 'k'));
  EXPECT_EQ(ScreenRow(18), std::string(80, 'K'));
  EXPECT_EQ(ScreenRow(19), std::string(40, '0'));
  EXPECT_EQ(ScreenRow(20), std::string(80, 'l'));
  EXPECT_EQ(ScreenRow(21), std::string(80, 'L'));
  EXPECT_EQ(ScreenRow(22), std::string(40, '1'));
  EXPECT_NE(ScreenRow(24).find("Program started"), std::string::npos);
}

TEST_F(FileDisplay, LongPlainRunsKeepTheirBytesAndRowsAcrossTheCallersRuns) {
  // Lines whose plain runs are longer than a row, with a sequence and a bell among them,
  // over several of the runs the caller's side goes out in: the caller gets every byte
  // as the file has it, and the rows above the bar hold the last lines cell for cell.
  kit::Session().StatusBarOn = true;
  kit::StatusBar().StatusPage = 3;
  std::string file;
  for (int j = 0; j < 40; ++j) {
    file += std::string(100, static_cast<char>('a' + j % 26)) + "\x1B[1;31m" +
            std::string(60, '+') + "\x07" + std::string(38, static_cast<char>('A' + j % 26)) +
            "\r\n";
  }
  EXPECT_EQ(Show(file), file);
  EXPECT_EQ(ScreenRow(17), std::string(80, 'm'));
  EXPECT_EQ(ScreenRow(18), std::string(20, 'm') + std::string(60, '+'));
  EXPECT_EQ(ScreenRow(19), std::string(38, 'M'));
  EXPECT_EQ(ScreenRow(20), std::string(80, 'n'));
  EXPECT_EQ(ScreenRow(21), std::string(20, 'n') + std::string(60, '+'));
  EXPECT_EQ(ScreenRow(22), std::string(38, 'N'));
  EXPECT_EQ(platform::console::CursorRow(), 23);
  EXPECT_NE(ScreenRow(24).find("Program started"), std::string::npos);
}

}  // namespace
