// Shared set-up of the drop-file and multi-node tests: an 8.3-named temporary directory
// reachable through the DOS view (files with the times a test gives them), the real
// BBSes' sample drop files, a virtual clock, a process end that throws, a fresh session
// record, the messages of the debug log and what the sysop was told.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit/exit.h"
#include "kit/kit_state.h"
#include "kit/session.h"
#include "platform/base/clock.h"
#include "platform/base/diagnostics.h"
#include "platform/base/process.h"
#include "platform/dos/dos.h"
#include "platform/line/fossil_driver.h"

namespace dropfiletest {

struct ProgramEnded {
  int code;
};

[[noreturn]] inline void ThrowProgramEnded(int code) {
  throw ProgramEnded{code};
}

// A host directory with an 8.3 name ("dfXXXXXX"), removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dfXXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    host_ = pattern;
    if (platform::dos::DosPathOf(host_, dos_) != platform::kDosOk) {
      throw std::runtime_error("no DOS path for " + host_);
    }
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(host_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Host() const { return host_; }
  // The DOS name, without a trailing backslash.
  const std::string& Dos() const { return dos_; }

  void Write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(host_ + "/" + name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  void MakeDir(const std::string& name) const {
    std::filesystem::create_directories(host_ + "/" + name);
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(host_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(host_ + "/" + name); }
  // The file's modification time, in ms since 1970.
  void SetModifiedMs(const std::string& name, int64_t ms) const {
    const timespec when{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
    const timespec times[2] = {when, when};
    if (utimensat(AT_FDCWD, (host_ + "/" + name).c_str(), times, 0) != 0) {
      throw std::runtime_error("utimensat failed for " + name);
    }
  }

 private:
  std::string host_;
  std::string dos_;
};

// A drop file a real BBS wrote (tests/data/dropfiles/<bbs>/<name>), byte for byte.
inline std::string SampleFile(const std::string& bbs, const std::string& name) {
  std::ifstream in(std::string(ANS_SOURCE_DIR) + "/tests/data/dropfiles/" + bbs + "/" + name,
                   std::ios::binary);
  if (!in) throw std::runtime_error("no sample " + bbs + "/" + name);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What the sysop is told on standard error from now until the object goes.
class ToldMessages {
 public:
  ToldMessages() {
    platform::SetDiagnosticSink(&Keep);
    Kept().clear();  // the sink is given every earlier message first
  }
  ~ToldMessages() { platform::SetDiagnosticSink(nullptr); }
  ToldMessages(const ToldMessages&) = delete;
  ToldMessages& operator=(const ToldMessages&) = delete;

  const std::vector<std::string>& All() const { return Kept(); }
  // How many of them hold text.
  std::size_t Count(const std::string& text) const {
    std::size_t count = 0;
    for (const std::string& message : Kept()) count += message.find(text) != std::string::npos;
    return count;
  }
  void Clear() { Kept().clear(); }

 private:
  static std::vector<std::string>& Kept() {
    static std::vector<std::string> kept;
    return kept;
  }
  static void Keep(std::string_view message) { Kept().emplace_back(message); }
};

// Lines joined with lineEnd after each one.
inline std::string JoinLines(const std::vector<std::string>& lines,
                             const std::string& lineEnd = "\r\n") {
  std::string text;
  for (const std::string& line : lines) text += line + lineEnd;
  return text;
}

// An EXITINFO.BBS record: zero bytes but for the flags and the screen length.
inline std::string ExitInfoRecord(const uint8_t (&flags)[4], uint16_t screenLength,
                                  std::size_t size = kit::kExitInfoSize) {
  std::string record(size, '\0');
  for (std::size_t k = 0; k < 4 && 677 + k < size; ++k)
    record[677 + k] = static_cast<char>(flags[k]);
  if (size > 724) {
    record[723] = static_cast<char>(screenLength & 0xFF);
    record[724] = static_cast<char>(screenLength >> 8);
  }
  return record;
}

inline void SetHostEnv(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
  platform::dos::Reset();
}

inline void ClearHostEnv(const char* name) {
  unsetenv(name);
  platform::dos::Reset();
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kBbsVariables) unsetenv(name);
    platform::dos::Reset();
    platform::InstallClock(&clock_);
    platform::SetProcessEnd(ThrowProgramEnded);
    kit::ResetKit();
    kit::Session().ProgramDir = logDir_.Dos() + "\\";
    std::string current;
    platform::dos::CurrentDirectory(0, current);
    startDir_ =
        std::string(1, static_cast<char>('A' + platform::dos::CurrentDrive())) + ":\\" + current;
  }
  void TearDown() override {
    kit::ResetKit();
    platform::dos::ChangeDirectory(startDir_);
    platform::SetProcessEnd(nullptr);
    platform::InstallClock(nullptr);
    for (const char* name : kBbsVariables) unsetenv(name);
    platform::dos::Reset();
  }

  // Runs body; the exit code when it ended the program, nothing when it returned.
  template <typename Body>
  std::optional<int> Ends(Body body) {
    try {
      body();
    } catch (const ProgramEnded& ended) {
      return ended.code;
    }
    return std::nullopt;
  }

  // The messages of the debug log, without the " % date  time   " part.
  std::vector<std::string> DebugMessages() const {
    std::vector<std::string> messages;
    std::istringstream text(logDir_.Read("DEBUG" + kit::Session().NodeText.str() + ".BVK"));
    std::string line;
    constexpr std::size_t kPrefix = 27;  // " % MM-DD-YY  HH:MM:SS.hh   "
    while (std::getline(text, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      messages.push_back(line.size() >= kPrefix ? line.substr(kPrefix) : "<short: " + line + ">");
    }
    return messages;
  }

  static constexpr const char* kBbsVariables[] = {"RA", "QUICK", "SUPER", "PROBOARD"};

  platform::VirtualClock clock_;
  TempDir dir_;
  TempDir logDir_;
  std::string startDir_;
};

// A session whose FOSSIL ports start and end unbound: no VDOS_COM<n>, the driver reset.
class LineSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ClearPorts();
  }
  void TearDown() override {
    ClearPorts();
    SessionTest::TearDown();
  }
  static void ClearPorts() {
    for (int port = 1; port <= 8; ++port) unsetenv(("VDOS_COM" + std::to_string(port)).c_str());
    platform::fossil::Reset();
  }
};

}  // namespace dropfiletest
