#pragma once

namespace lumra {

class MBProgressHUD;

// Told when a progress panel has finished hiding.
class MBProgressHUDDelegate {
 public:
  virtual ~MBProgressHUDDelegate() = default;
  virtual void hudWasHidden(MBProgressHUD&) {}
};

}  // namespace lumra
