#pragma once

#include "platform/UIKit/UIApplication.h"

namespace lumra {

class UIViewController;

// How the interface's turns reach the screens that a presented or pushed screen covers: for the
// presentations of UIViewController and the pushes and pops of UINavigationController, not for
// screens. Main thread only.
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
// `shown` has just come on top of a navigation stack by a push: when it is on the screen and the
// screen on top does not take the interface's orientation, the interface turns to one it takes,
// upright first.
void turnForPushing(const UIViewController& shown);
// `shown` is back on top of a navigation stack after a pop: when it is on the screen, a turn of
// the device that the screens above it took or refused reaches it (upright when it does not take
// the present orientation), and the screens back on screen hear the turns they missed.
void turnForPopping(const UIViewController& shown);

}  // namespace UIViewControllerTurns

}  // namespace lumra
