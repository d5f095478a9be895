#pragma once

#include "foundation/ASIHTTPRequestDelegate.h"
#include "foundation/ASIProgressDelegate.h"

namespace lumra {

// A queue that a request reports to besides its delegate: it receives the delegate's and the
// progress delegate's messages it answers. A single respondsToSelector serves both roles.
class ASIRequestQueue : public ASIHTTPRequestDelegate, public ASIProgressDelegate {
 public:
  bool respondsToSelector(ASISelector selector) const override { return false; }
};

}  // namespace lumra
