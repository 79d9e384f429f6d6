// Fuzzes the decoder of the sysop's terminal keyboard (UTF-8 text, xterm/VT and
// linux-console sequences, ESC + letter). Properties: the keys do not depend on how the
// bytes were split between reads (one read, byte by byte, or the input's own cuts);
// nothing is pending after a flush; an extended key always carries a scan code; a
// Ctrl-Break comes only from a Ctrl-C byte.
//
// Input: byte 0 seeds the cut points, the rest is what the terminal sent.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/console/key_decoder.h"

namespace {

using platform::console::DecodedKey;
using platform::console::KeyDecoder;
using platform::console::KeyKind;

std::vector<DecodedKey> Decode(std::string_view bytes, std::size_t (*cut)(std::size_t, uint8_t),
                               uint8_t seed) {
  KeyDecoder decoder;
  std::vector<DecodedKey> keys;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = std::min(bytes.size() - at, cut(at, seed));
    decoder.Feed(bytes.substr(at, length), keys);
    at += length;
  }
  decoder.Flush(keys);
  if (decoder.Pending()) std::abort();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto whole = Decode(
      bytes, [](std::size_t, uint8_t) { return SIZE_MAX; }, seed);
  const auto single = Decode(
      bytes, [](std::size_t, uint8_t) { return std::size_t{1}; }, seed);
  const auto cuts = Decode(
      bytes, [](std::size_t at, uint8_t s) { return std::size_t{1} + (at * 7 + s) % 5; }, seed);
  if (whole != single || whole != cuts) std::abort();
  const bool ctrlC = bytes.find('\x03') != std::string_view::npos;
  for (const DecodedKey& key : whole) {
    if (key.kind == KeyKind::kExtended && key.code == 0) std::abort();
    if (key.kind == KeyKind::kBreak && !ctrlC) std::abort();
  }
  return 0;
}
