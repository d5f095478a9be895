#pragma once

#include <string>

namespace lumra::test {

// A fresh temporary folder for one test, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A temporary app sandbox installed as the process's home for the lifetime of the object; the
// previous home is put back afterwards.
class TempSandbox {
 public:
  TempSandbox();
  ~TempSandbox();
  const std::string& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string previousHome_;
};

}  // namespace lumra::test
