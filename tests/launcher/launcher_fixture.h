// Shared set-up of the launcher tests: environment variables set for one test (the DOS
// view reads them again), a current directory held for one test, executable host
// scripts with DOS names as children, and a responder that passes everything to the
// host machine except the vectors a test takes over.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "launcher/command_resolution.h"
#include "launcher/launcher_state.h"
#include "platform/dos/dos.h"
#include "platform/machine/interrupts.h"
#include "support/dos_temp_dir.h"

namespace launchertest {

// Sets and unsets variables for its lifetime; the DOS environment follows.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Makes a DOS directory current for its lifetime.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::string& dosDir);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  uint8_t savedDrive_ = 0;
  std::string saved_;
};

// A shell script with the execute bit, named as DOS names it ("CHILD.COM").
void WriteScript(const testsupport::DosTempDir& dir, const std::string& name,
                 const std::string& body);

// Every interrupt goes to the host machine unless a handler takes its vector (and AH).
class PassThroughResponder : public platform::InterruptResponder {
 public:
  using Handler = std::function<bool(platform::Registers&)>;  // true: answered
  PassThroughResponder();
  ~PassThroughResponder() override;
  void On(uint8_t vector, Handler handler) { handlers_[vector].push_back(std::move(handler)); }
  void Interrupt(uint8_t vector, platform::Registers& regs) override;
  uint8_t PortIn(uint16_t port) override;
  int Count(uint8_t vector, uint8_t ah) const;

 private:
  std::map<uint8_t, std::vector<Handler>> handlers_;
  std::vector<std::pair<uint8_t, uint8_t>> issued_;
};

// Runs hook at the platform's last step before each child starts (the door's blocks are
// given back by then), until the test ends; nullptr: nothing.
void OnChildStart(std::function<void()> hook);

// Resets the launcher's state, the platform's drives and image layout the tests arrange,
// and the child-start hook around each test.
class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace launchertest
