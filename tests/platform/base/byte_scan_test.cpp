// The eight-bytes-at-a-time scan against a byte-by-byte one: every stopping byte at every
// place of a run, among printable, high and blank bytes and the borrows between them.
#include "platform/base/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr platform::ByteTable kNoControls = [] {
  platform::ByteTable table{};
  for (std::size_t c = 32; c < table.size(); ++c) table[c] = true;
  table[9] = true;  // a control byte the table passes: the scan must not stop at it
  return table;
}();

std::size_t CountByteByByte(const platform::ByteTable& table, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && table[static_cast<uint8_t>(text[at])]) ++at;
  return at;
}

TEST(ByteScan, StopsWhereAByteByByteScanStops) {
  const std::string fillers[] = {"ABCDEFGH", "\xB0\xB1\xB2\xDB\xDC\xDF\xFF\x80", "        ",
                                 " \x20!\x7F\x81\xA0\xC0\xE0"};
  for (const std::string& filler : fillers) {
    for (const char stop : {'\0', '\x01', '\x07', '\x0D', '\x1A', '\x1B', '\x1F', '\x09'}) {
      for (std::size_t length = 0; length <= 24; ++length) {
        for (std::size_t place = 0; place <= length; ++place) {
          std::string text;
          for (std::size_t i = 0; i < length; ++i) text += filler[i % filler.size()];
          if (place < length) text[place] = stop;
          // A passing control byte before it must not end the scan either.
          if (place >= 3) text[place / 3] = '\x09';
          SCOPED_TRACE(testing::Message() << "filler " << &filler - fillers << " stop " << int(stop)
                                          << " length " << length << " at " << place);
          EXPECT_EQ(platform::CountPassing(kNoControls, text.data(), text.size()),
                    CountByteByByte(kNoControls, text));
        }
      }
    }
  }
}

TEST(ByteScan, CountsNoFurtherThanAsked) {
  const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWX\x1B";
  for (std::size_t count = 0; count < text.size(); ++count) {
    EXPECT_EQ(platform::CountPassing(kNoControls, text.data(), count), count);
  }
}

TEST(ByteScan, PrintableRunsStopAtTheFirstControlByte) {
  // Two control bytes in a word, and blanks right above one (where a borrow sets the high
  // bit of a byte that is not below 32): the first control byte is where the run ends.
  const std::string fillers[] = {"ABCDEFGH", "\xB0\xB1\xB2\xDB\xDC\xDF\xFF\x80", "        ",
                                 " \x20!\x7F\x81\xA0\xC0\xE0"};
  for (const std::string& filler : fillers) {
    for (const char stop : {'\0', '\x01', '\x09', '\x0D', '\x1B', '\x1F'}) {
      for (std::size_t length = 0; length <= 24; ++length) {
        for (std::size_t place = 0; place <= length; ++place) {
          std::string text;
          for (std::size_t i = 0; i < length; ++i) text += filler[i % filler.size()];
          if (place < length) text[place] = stop;
          if (place + 2 < length) text[place + 2] = '\x1B';
          std::size_t expected = 0;
          while (expected < text.size() && static_cast<uint8_t>(text[expected]) >= 32) ++expected;
          SCOPED_TRACE(testing::Message() << "filler " << &filler - fillers << " stop " << int(stop)
                                          << " length " << length << " at " << place);
          EXPECT_EQ(platform::CountPrintable(text.data(), text.size()), expected);
          EXPECT_EQ(platform::CountPrintable(text.data(), place), place);
        }
      }
    }
  }
}

}  // namespace
