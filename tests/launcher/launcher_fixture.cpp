// Launcher test support; see launcher_fixture.h.
#include "launcher_fixture.h"

#include <stdlib.h>

#include <filesystem>

#include "platform/base/idle_sources.h"
#include "platform/dos/critical_error_seam.h"
#include "platform/memory/program_code.h"
#include "platform/memory/program_code_seam.h"

namespace launchertest {

// Changes process-wide state for one test and puts it back afterwards: the environment, the DOS
// drive and directory, the interrupt responder and the hook run before a child starts. The scoped
// objects save or install in a constructor or setter and undo it in their destructors. An
// environment change is followed by a DOS reset. A responder's destructor installs null, not its
// predecessor, so two of them must not overlap.
ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  platform::dos::Reset();
}

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change of a name saves its value, so setting TMP twice still restores what it
  // was before this object. An empty optional records that the variable was unset.
  if (!saved_.count(name)) {
    const char* old = getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
  platform::dos::Reset();
}

// The tests may start on a drive of their own (a build directory without an 8.3 name),
// so the drive is changed and put back with the directory.
ScopedCurrentDir::ScopedCurrentDir(const std::string& dosDir) {
  savedDrive_ = platform::dos::CurrentDrive();
  std::string current;
  platform::dos::CurrentDirectory(0, current);
  saved_ = std::string(1, static_cast<char>('A' + savedDrive_)) + ":\\" + current;
  if (dosDir.size() >= 2 && dosDir[1] == ':') {
    // Clearing bit 0x20 folds a lower-case letter to upper case: 'c' (0x63) becomes 'C' (0x43),
    // and minus 'A' gives drive 2.
    EXPECT_EQ(platform::dos::SetCurrentDrive(static_cast<uint8_t>((dosDir[0] & ~0x20) - 'A')),
              platform::kDosOk);
  }
  EXPECT_EQ(platform::dos::ChangeDirectory(dosDir), platform::kDosOk) << dosDir;
}

ScopedCurrentDir::~ScopedCurrentDir() {
  platform::dos::SetCurrentDrive(savedDrive_);
  platform::dos::ChangeDirectory(saved_);
}

void WriteScript(const testsupport::DosTempDir& dir, const std::string& name,
                 const std::string& body) {
  dir.Write(name, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(dir.Host(name), std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
}

PassThroughResponder::PassThroughResponder() {
  platform::InstallResponder(this);
}

PassThroughResponder::~PassThroughResponder() {
  platform::InstallResponder(nullptr);
}

void PassThroughResponder::Interrupt(uint8_t vector, platform::Registers& regs) {
  // Logged before any handler runs, so Count includes the calls a handler answers as well as those
  // passed to the host.
  issued_.emplace_back(vector, regs.ah());
  if (auto it = handlers_.find(vector); it != handlers_.end()) {
    // Handlers run in the order they were added and the first true ends the search. One that
    // returns false should leave regs alone, as the host gets the same registers.
    for (Handler& handler : it->second) {
      if (handler(regs)) return;
    }
  }
  platform::HostResponder().Interrupt(vector, regs);
}

uint8_t PassThroughResponder::PortIn(uint16_t port) {
  return platform::HostResponder().PortIn(port);
}

int PassThroughResponder::Count(uint8_t vector, uint8_t ah) const {
  int n = 0;
  for (const auto& [v, a] : issued_) n += v == vector && a == ah;
  return n;
}

namespace {

std::function<void()>& ChildStartHook() {
  static std::function<void()> hook;
  return hook;
}

// Every child's start runs the platform's before-wait work first.
void RunChildStartHook() {
  if (ChildStartHook()) ChildStartHook()();
}

}  // namespace

void OnChildStart(std::function<void()> hook) {
  platform::idle::AddBeforeWait(RunChildStartHook);  // added once however often asked
  ChildStartHook() = std::move(hook);
}

void LauncherTest::SetUp() {
  launcher::ResetLauncher();
  platform::dos::seams::SetDriveNotReady(nullptr);
  platform::memory::seams::SetCodeParagraphs(platform::memory::kCodeParagraphs);
  OnChildStart(nullptr);
}

// The hook usually captures a test's locals by reference, so it is cleared here before a later
// child start could call it.
void LauncherTest::TearDown() {
  launcher::ResetLauncher();
  platform::dos::seams::SetDriveNotReady(nullptr);
  platform::memory::seams::SetCodeParagraphs(platform::memory::kCodeParagraphs);
  OnChildStart(nullptr);
}

}  // namespace launchertest
