/*
 * TempDir makes a unique folder with mkdtemp and removes its whole tree when destroyed;
 * TempSandbox owns one and sets it as home, restoring the saved home afterwards.
 */
#include "tests/support/TempSandbox.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/Foundation/NSPathUtilities.h"

namespace lumra::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumra-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so tmpl then holds the created path.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempSandbox::TempSandbox() : previousHome_(NSHomeDirectory()) { NSSetHomeDirectory(dir_.path()); }

TempSandbox::~TempSandbox() { NSSetHomeDirectory(previousHome_); }

}  // namespace lumra::test
