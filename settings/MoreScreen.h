#pragma once

namespace lumra {

// The More screen (root of the fifth tab) as the screens it opens see it. The More tab mixes
// this into its controller class.
class MoreScreen {
 public:
  virtual ~MoreScreen() = default;
  // Asks the service for the used and total space again, past the reply cache.
  virtual void refreshQuota() = 0;
};

}  // namespace lumra
