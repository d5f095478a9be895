#pragma once

#include "platform/UIKit/UIApplication.h"

namespace lumra {

class UIViewController;

// How the interface's turns reach the screens that a presented screen covers: for the
// presentations of UIViewController, not for screens. Main thread only.
namespace UIViewControllerTurns {

// `controller` is laid out for `orientation` (its view has just loaded).
void noteLaidOut(const UIViewController& controller, UIInterfaceOrientation orientation);
// Turns the interface to an orientation that `controller`, about to be presented over the whole
// screen, takes, when it does not take the present one: upright first. The screen under it hears
// the turn.
void turnForPresenting(UIViewController& controller);
// The screens back on screen that were laid out for another orientation than the interface's (a
// turn made while a presented screen covered them) hear the turn they missed.
void tellMissedTurns();

}  // namespace UIViewControllerTurns

}  // namespace lumra
