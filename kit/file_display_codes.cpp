// The ctrl-F and ctrl-K code tables of the file display and the guarded readers of the
// EXITINFO image they show. One row per letter: what kind of value it shows and, for an
// EXITINFO field, where it lies (offset, and text capacity or option bit).
#include "kit/file_display_codes.h"

#include <algorithm>
#include <span>

#include "kit/debug_log.h"
#include "kit/session.h"
#include "kit/text_ops.h"

namespace kit {
namespace {

// Turns a code letter into display text in two steps: a table row names the kind of value and,
// where needed, its place in the EXITINFO image, then one switch formats that kind. The two public
// lookups differ only in the table they hand to LookUp. Option texts are built beforehand and
// passed in, so option codes show the bytes as they stood then, while other image fields are read
// at the time of the call. A new kind of value needs an enumerator, a case in CodeText and, if it
// depends on the image, an entry in NeedsExitInfo.
enum class CodeValue : uint8_t {
  kNotAvailable,
  kUserName,           // ProperCase(UserName)
  kLocation,           // ProperCase(Location)
  kHidden,             // "Hidden"
  kFirstName,          // ProperCase(UserFirstName)
  kFirstNameAsStored,  // UserFirstName
  kAnsi,               // "YES" for an ANSI caller
  kUserFlags,          // FlagsText[detail]
  kExitText,           // text of capacity detail at offset
  kExitLongInt,        // 32-bit signed at offset
  kExitWord,           // 16-bit unsigned at offset
  kExitInteger,        // 16-bit signed at offset
  kOptionBit,          // "YES" when bit detail of the option byte at offset is set
  kDateFormat,         // the date layout named by the byte at offset
  kTime,               // HH:MM:SS
  kDate,               // MM-DD-YY
  kZero,               // "0"
  kTimeLeft,           // TimeLeft
  kSpeed,              // BaudText up to its first blank
};

// The meaning of detail follows value: text capacity for kExitText, bit number for kOptionBit,
// index for kUserFlags. Other kinds ignore it, so their rows may leave it at zero.
struct DisplayCode {
  char letter = 0;
  CodeValue value = CodeValue::kNotAvailable;
  uint16_t offset = 0;
  uint8_t detail = 0;
};

// Besides locating the byte, this offset tells OptionSet which of the two option texts to use.
constexpr uint16_t kOptionsOffset = 675;
constexpr uint16_t kMoreOptionsOffset = 676;
constexpr uint16_t kDateFormatOffset = 1157;
constexpr uint16_t kScreenLengthOffset = 723;
constexpr uint16_t kCreditOffset = 721;

// Sorted by letter (code page order).
constexpr DisplayCode kCallerCodes[] = {
    {'$', CodeValue::kExitText, 354, 50},
    {'%', CodeValue::kExitText, 405, 50},
    {'&', CodeValue::kExitText, 456, 50},
    {'0', CodeValue::kOptionBit, kOptionsOffset, 6},
    {'1', CodeValue::kOptionBit, kOptionsOffset, 7},
    {'2', CodeValue::kOptionBit, kMoreOptionsOffset, 0},
    {'3', CodeValue::kExitText, 507, 50},
    {'4', CodeValue::kExitText, 1128, 8},
    {'5', CodeValue::kExitText, 1137, 8},
    {'6', CodeValue::kExitText, 1146, 8},
    {'<', CodeValue::kDateFormat, kDateFormatOffset, 0},
    {'A', CodeValue::kUserName},
    {'B', CodeValue::kLocation},
    {'C', CodeValue::kHidden},
    {'D', CodeValue::kExitText, 628, 15},
    {'E', CodeValue::kExitText, 644, 15},
    {'F', CodeValue::kExitText, 666, 8},
    {'G', CodeValue::kExitText, 660, 5},
    {'H', CodeValue::kUserFlags, 0, 0},
    {'I', CodeValue::kUserFlags, 0, 1},
    {'J', CodeValue::kUserFlags, 0, 2},
    {'K', CodeValue::kUserFlags, 0, 3},
    {'L', CodeValue::kExitLongInt, 681},
    {'M', CodeValue::kExitWord, 689},
    {'N', CodeValue::kExitLongInt, 693},
    {'O', CodeValue::kExitWord, 691},
    {'P', CodeValue::kExitLongInt, 697},
    {'Q', CodeValue::kExitLongInt, 701},
    {'R', CodeValue::kExitLongInt, 709},
    {'S', CodeValue::kExitLongInt, 705},
    {'T', CodeValue::kExitLongInt, 713},
    {'U', CodeValue::kExitInteger, kCreditOffset},
    {'V', CodeValue::kExitWord, kScreenLengthOffset},
    {'W', CodeValue::kFirstName},
    {'X', CodeValue::kAnsi},
    {'Y', CodeValue::kOptionBit, kOptionsOffset, 2},
    {'Z', CodeValue::kOptionBit, kOptionsOffset, 1},
};

// The same letter can differ from the caller table: A is the user name there and a 32-bit number
// here. Rows S, T, U, V, X, Y, Z and the digits agree in both tables, so a moved field has to be
// changed in both.
constexpr DisplayCode kSystemCodes[] = {
    {'0', CodeValue::kOptionBit, kOptionsOffset, 6},
    {'1', CodeValue::kOptionBit, kOptionsOffset, 7},
    {'2', CodeValue::kOptionBit, kMoreOptionsOffset, 0},
    {'A', CodeValue::kExitLongInt, 2},
    {'B', CodeValue::kNotAvailable},
    {'C', CodeValue::kNotAvailable},
    {'D', CodeValue::kNotAvailable},
    {'E', CodeValue::kNotAvailable},
    {'F', CodeValue::kExitWord, 1303},
    {'G', CodeValue::kNotAvailable},
    {'H', CodeValue::kNotAvailable},
    {'I', CodeValue::kTime},
    {'J', CodeValue::kDate},
    {'K', CodeValue::kNotAvailable},
    {'L', CodeValue::kZero},
    {'M', CodeValue::kExitInteger, kCreditOffset},
    {'N', CodeValue::kZero},
    {'O', CodeValue::kTimeLeft},
    {'P', CodeValue::kZero},
    {'Q', CodeValue::kNotAvailable},
    {'R', CodeValue::kSpeed},
    {'S', CodeValue::kExitLongInt, 705},
    {'T', CodeValue::kExitLongInt, 713},
    {'U', CodeValue::kExitInteger, kCreditOffset},
    {'V', CodeValue::kExitWord, kScreenLengthOffset},
    {'W', CodeValue::kFirstNameAsStored},
    {'X', CodeValue::kAnsi},
    {'Y', CodeValue::kOptionBit, kOptionsOffset, 2},
    {'Z', CodeValue::kOptionBit, kOptionsOffset, 1},
};

constexpr bool SortedByLetter(std::span<const DisplayCode> codes) {
  for (std::size_t k = 1; k < codes.size(); ++k) {
    // Equal letters fail as well as unordered ones, which rules out duplicates. The casts order
    // characters above 127 after ASCII even where char is signed.
    if (static_cast<uint8_t>(codes[k - 1].letter) >= static_cast<uint8_t>(codes[k].letter))
      return false;
  }
  return true;
}
// LookUp takes the first match, so a duplicate letter would hide its second row; here it stops the
// build instead.
static_assert(SortedByLetter(kCallerCodes), "one row per letter, in order");
static_assert(SortedByLetter(kSystemCodes), "one row per letter, in order");

// Texts of the date layout byte; other values show nothing.
constexpr std::string_view kDateFormats[] = {"DD-MM-YY ", "MM-DD-YY ", "YY-MM-DD ", "DD-Mmm-YY"};

struct MessageText {
  std::string_view number;
  std::string_view text;
};
constexpr MessageText kMessageTexts[] = {
    {"258", "Press (RETURN) to continue:"},
    {"496", "on node"},
    {"497", "***MESSAGE*** from"},
};

constexpr std::string_view kNotAvailable = "N/A";

// kUserFlags belongs here although its text comes from FlagsText and not from the image. A new
// image kind left to the default would show zeros or empty text instead of "N/A" when no image was
// read.
bool NeedsExitInfo(CodeValue value) {
  switch (value) {
    case CodeValue::kUserFlags:
    case CodeValue::kExitText:
    case CodeValue::kExitLongInt:
    case CodeValue::kExitWord:
    case CodeValue::kExitInteger:
    case CodeValue::kOptionBit:
    case CodeValue::kDateFormat:
      return true;
    default:
      return false;
  }
}

std::string YesNo(bool yes) {
  return yes ? "YES" : "NO";
}

// An offset other than kOptionsOffset selects Second, so a row for a third option byte would need
// another text. Row '1' with bit 7 looks at First[7]; a text too short for the bit counts as not
// set.
bool OptionSet(const DisplayCode& code, const DisplayOptionTexts& options) {
  const std::string& text = code.offset == kOptionsOffset ? options.First : options.Second;
  return code.detail < text.size() && text[code.detail] == 'X';
}

std::string CodeText(const DisplayCode& code, const DisplayOptionTexts& options) {
  const DoorSession& s = Session();
  // This stands before the switch so that no case below can format fields of an image that was not
  // read.
  if (NeedsExitInfo(code.value) && !s.ReadExitInfo) return std::string(kNotAvailable);
  switch (code.value) {
    case CodeValue::kNotAvailable:
      return std::string(kNotAvailable);
    case CodeValue::kUserName:
      return ProperCase(s.UserName);
    case CodeValue::kLocation:
      return ProperCase(s.Location);
    case CodeValue::kHidden:
      return "Hidden";
    case CodeValue::kFirstName:
      return ProperCase(s.UserFirstName);
    case CodeValue::kFirstNameAsStored:
      return s.UserFirstName.str();
    case CodeValue::kAnsi:
      return YesNo(s.AnsiGraphics);
    case CodeValue::kUserFlags:
      // The rows use 0 to 3; the remainder wraps a larger index back into the array.
      return s.FlagsText[code.detail % s.FlagsText.size()].str();
    case CodeValue::kExitText:
      return ExitInfoText(code.offset, code.detail);
    case CodeValue::kExitLongInt:
      return std::to_string(ExitInfoLongInt(code.offset));
    case CodeValue::kExitWord:
      return std::to_string(ExitInfoWord(code.offset));
    case CodeValue::kExitInteger:
      return std::to_string(ExitInfoInteger(code.offset));
    case CodeValue::kOptionBit:
      return YesNo(OptionSet(code, options));
    case CodeValue::kDateFormat: {
      const uint8_t format = ExitInfoByte(code.offset);
      // The byte is an index that has to be bounded: 1 gives "MM-DD-YY ", 4 or more gives an empty
      // text. The trailing blanks in the table make all four layouts nine characters wide.
      return format < std::size(kDateFormats) ? std::string(kDateFormats[format]) : std::string();
    }
    case CodeValue::kTime:
      return TimeText();
    case CodeValue::kDate:
      return DateText();
    case CodeValue::kZero:
      return "0";
    case CodeValue::kTimeLeft:
      return std::to_string(s.TimeLeft);
    case CodeValue::kSpeed: {
      const std::string& baud = s.BaudText.str();
      const std::size_t blank = baud.find(' ');
      // "2400 BAUD" gives "2400". A text without a blank, or starting with one, gives an empty
      // result.
      return blank == std::string::npos ? std::string() : baud.substr(0, blank);
    }
  }
  // Each enumerator returns above, so only a value outside the enumeration gets here. Leaving out
  // a default case lets the compiler warn about a forgotten kind.
  return std::string(kNotAvailable);
}

std::string LookUp(std::span<const DisplayCode> codes, char letter,
                   const DisplayOptionTexts& options) {
  // The match is exact and case is not folded: 'a' does not find row 'A' and ends as "N/A".
  const auto row = std::ranges::find(codes, letter, &DisplayCode::letter);
  if (row == codes.end()) return std::string(kNotAvailable);
  return CodeText(*row, options);
}

const std::array<uint8_t, kExitInfoSize>& Record() {
  return Session().ExitInfo;
}

// Subtracting instead of adding offset and width avoids overflow, and the first test keeps the
// subtraction from wrapping. With one byte left, width 1 fits and width 2 does not.
bool Fits(std::size_t offset, std::size_t width) {
  return offset <= kExitInfoSize && width <= kExitInfoSize - offset;
}

}  // namespace

// ReadExitInfo is not consulted here; CodeText checks it before an option text is used.
DisplayOptionTexts MakeDisplayOptionTexts() {
  return {FlagText(ExitInfoByte(kOptionsOffset)), FlagText(ExitInfoByte(kMoreOptionsOffset))};
}

std::string CallerCodeText(char letter, const DisplayOptionTexts& options) {
  return LookUp(kCallerCodes, letter, options);
}

std::string SystemCodeText(char letter, const DisplayOptionTexts& options) {
  return LookUp(kSystemCodes, letter, options);
}

// The comparison is by text, not by number. "496" becomes "on node", while an unknown "123" is
// shown as it came.
std::string MessageNumberText(std::string_view digits) {
  for (const MessageText& message : kMessageTexts) {
    if (message.number == digits) return std::string(message.text);
  }
  return std::string(digits);
}

uint8_t ExitInfoByte(std::size_t offset) {
  return Fits(offset, 1) ? Record()[offset] : 0;
}

uint16_t ExitInfoWord(std::size_t offset) {
  if (!Fits(offset, 2)) return 0;
  // The low byte comes first: 34h 12h gives 1234h.
  return static_cast<uint16_t>(Record()[offset] | (Record()[offset + 1] << 8));
}

int16_t ExitInfoInteger(std::size_t offset) {
  // Reinterprets the same 16 bits, so FFFFh becomes -1. A field past the record stays 0.
  return static_cast<int16_t>(ExitInfoWord(offset));
}

int32_t ExitInfoLongInt(std::size_t offset) {
  if (!Fits(offset, 4)) return 0;
  uint32_t value = 0;
  // Runs k from 3 down to 0, testing before the decrement so the unsigned index is never used
  // after wrapping. Bytes 01h 02h 00h 00h give 513. The sum is unsigned so that a high top byte
  // cannot overflow a signed shift.
  for (std::size_t k = 4; k-- > 0;) value = value << 8 | Record()[offset + k];
  return static_cast<int32_t>(value);
}

std::string ExitInfoText(std::size_t offset, std::size_t capacity) {
  if (!Fits(offset, 1)) return {};
  // A length byte beyond the field's capacity keeps the capacity; the record's end
  // bounds it as well.
  std::size_t length = std::min<std::size_t>(Record()[offset], capacity);
  // The 1 is the length byte itself; Fits above guarantees that it is inside the record, so this
  // cannot go below zero. For offset 354 and capacity 50, a length byte of 200 yields the 50
  // characters at 355 to 404, just short of the next field at 405.
  length = std::min(length, kExitInfoSize - offset - 1);
  const auto* first = reinterpret_cast<const char*>(Record().data() + offset + 1);
  return std::string(first, length);
}

}  // namespace kit
