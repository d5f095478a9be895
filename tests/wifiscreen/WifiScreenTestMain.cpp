#include "tests/support/NamespacedTestMain.h"
#include "tests/support/TempSandbox.h"

// The screen's fetches run on the platform's request thread: the whole process lives in the lab.
// One sandbox for the run: the own device is made once per process, with the install UUID of the
// sandbox it was made in, as on a phone.
int main(int argc, char** argv) {
  lumra::test::TempSandbox sandbox;
  return lumra::test::runAllTestsInNamespaceLab(argc, argv);
}
