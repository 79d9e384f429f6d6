// A temporary host directory whose own name is a valid DOS name, so that the program
// reaches it through the DOS view (C:\TMP\DT1A2B3C), removed again with its contents.
#pragma once

#include <string>

namespace testsupport {

class DosTempDir {
 public:
  DosTempDir();
  ~DosTempDir();
  DosTempDir(const DosTempDir&) = delete;
  DosTempDir& operator=(const DosTempDir&) = delete;

  const std::string& host() const { return host_; }
  // The DOS path with its final backslash.
  const std::string& dos() const { return dos_; }
  std::string Host(const std::string& name) const { return host_ + "/" + name; }

  std::string Read(const std::string& name) const;  // empty when missing
  void Write(const std::string& name, const std::string& bytes) const;
  bool Exists(const std::string& name) const;

 private:
  std::string host_;
  std::string dos_;
};

}  // namespace testsupport
