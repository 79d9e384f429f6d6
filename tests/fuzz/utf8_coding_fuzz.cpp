// Fuzzes the UTF-8 side of a ",utf8" line with whatever a caller's terminal sends: the
// bytes, split at a point the input chooses, go through one decoder; the door must get
// no more bytes than came in, and each of them must be what the door can read (code page
// 437, "?" for the rest). The door's own bytes all have a form that decodes back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/line/utf8_coding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  platform::utf8_coding::Decoder decoder;
  std::string out;
  decoder.Decode(bytes.substr(0, cut), out);
  decoder.Decode(bytes.substr(cut), out);
  if (out.size() > bytes.size()) abort();

  // The screen's way out and back: every byte of the input as the door would send it.
  platform::utf8_coding::Decoder back;
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == 0x0C) continue;  // the clear is a sequence, not a character
    char coded[platform::utf8_coding::kMaxEncoded];
    const std::size_t n = platform::utf8_coding::Encode(byte, coded);
    std::string again;
    back.Decode(std::string_view(coded, n), again);
    if (again != std::string(1, c)) abort();
  }
  return 0;
}
