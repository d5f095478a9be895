#pragma once

#include <string>

#include "platform/Foundation/Guarded.h"

namespace lumra {

enum UIUserInterfaceIdiom {
  UIUserInterfaceIdiomPhone = 0,
  UIUserInterfaceIdiomPad = 1,
};

// The device the app runs on. A headless process has no hardware to ask, so these facts are the
// configuration of the headless device: they start as an iPhone and tests or the runner set them
// (a tablet, another system version). Safe to read and set from any thread.
class UIDevice {
 public:
  static UIDevice& currentDevice();

  // "iPhone", "iPod touch" or "iPad".
  std::string model() const;
  void setModel(std::string model);
  // "iPhone OS".
  std::string systemName() const;
  void setSystemName(std::string name);
  // For example "6.1".
  std::string systemVersion() const;
  void setSystemVersion(std::string version);
  UIUserInterfaceIdiom userInterfaceIdiom() const;
  void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom);

  // Test hook: puts every fact of the current device back to its start value.
  static void resetForTesting();

 private:
  UIDevice() = default;

  // The start values: an iPhone 4S on its system of the time.
  struct Facts {
    std::string model = "iPhone";
    std::string systemName = "iPhone OS";
    std::string systemVersion = "6.1";
    UIUserInterfaceIdiom idiom = UIUserInterfaceIdiomPhone;
  };

  Guarded<Facts> facts_;
};

}  // namespace lumra
