// Fuzzes answer.cfg and the transfer command built from it: the input is split into the
// file's bytes and the drop file's speed text and port, the configuration is read, and
// each of its three templates is expanded. Properties: every field keeps its capacity
// and holds no line end; the expansion is exactly the template with "*B" giving the
// speed's leading digits and "*P" the port number (so a drop-file text never adds a
// redirection, pipe, quote, separator or switch), and nothing else changes.
//
// Input: bytes 0-1 the length of the speed text, byte 2 the port, then the speed text,
// then answer.cfg.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/download.h"
#include "kit/session.h"
#include "platform/dos/dos.h"
#include "scratch_dir.h"
#include "userfile/answer_cfg.h"

namespace {

namespace fs = std::filesystem;

std::string gDir;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The expansion as it must come out: an independent reading of the template.
std::string Expected(const std::string& commandTemplate, const std::string& baud, uint8_t port) {
  std::string speed;
  const std::size_t space = baud.find(' ');
  if (space != std::string::npos) {
    for (std::size_t i = 0; i < space && i < 10 && IsDigit(baud[i]); ++i) speed += baud[i];
  }
  // ByteText of a byte: port 255 counts round to 0.
  const std::string portText = std::to_string((static_cast<unsigned>(port) + 1) & 0xFF);
  std::string out;
  for (std::size_t i = 0; i < commandTemplate.size(); ++i) {
    if (commandTemplate[i] != '*') {
      out += commandTemplate[i];
      continue;
    }
    const char letter = i + 1 < commandTemplate.size() ? commandTemplate[i + 1] : '\0';
    if (letter == 'B' || letter == 'b') out += speed;
    if (letter == 'P' || letter == 'p') out += portText;
    ++i;
  }
  return out;
}

void CheckField(const std::string& field, std::size_t capacity) {
  if (field.size() > capacity) std::abort();
  if (field.find_first_of("\r\n") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDir = fuzzsupport::MakeScratchDir("cf");
  platform::dos::Reset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const std::size_t speedLength = static_cast<std::size_t>(data[0] | (data[1] << 8)) % 300;
  const uint8_t port = data[2];
  const std::string rest(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string baud = rest.substr(0, speedLength);
  const std::string file = rest.substr(std::min(speedLength, rest.size()));
  std::ofstream(gDir + "/answer.cfg", std::ios::binary | std::ios::trunc) << file;

  std::string dosPath;
  if (platform::dos::DosPathOf(gDir + "/answer.cfg", dosPath) != platform::kDosOk) std::abort();
  const userfile::AnswerConfig config = userfile::ReadAnswerConfig(dosPath);
  CheckField(config.PacketDir, 64);
  CheckField(config.PacketName, 8);
  for (const std::string* line :
       {&config.XmodemCommand, &config.YmodemCommand, &config.ZmodemCommand, &config.CopyDir}) {
    CheckField(*line, 255);
  }

  kit::Session().BaudText = baud;
  kit::Session().ComPort = port;
  const std::string held = kit::Session().BaudText.str();  // the field's own cut
  for (const std::string* commandTemplate :
       {&config.XmodemCommand, &config.YmodemCommand, &config.ZmodemCommand}) {
    if (door::packets::ExpandCommand(*commandTemplate) != Expected(*commandTemplate, held, port)) {
      std::abort();
    }
  }
  return 0;
}
