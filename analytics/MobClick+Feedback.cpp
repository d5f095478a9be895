// The feedback form the agent offers.
#include "analytics/MobClick.h"
#include "analytics/MobClickFeedbackViewController.h"

namespace lumra {

void MobClick::showFeedback(UIViewController& controller) {
  MobClickFeedbackViewController::ShowFeedback(controller);
}

}  // namespace lumra
