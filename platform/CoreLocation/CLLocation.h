#pragma once

namespace lumra {

// Degrees: latitude north positive, longitude east positive.
using CLLocationDegrees = double;

struct CLLocationCoordinate2D {
  CLLocationDegrees latitude = 0;
  CLLocationDegrees longitude = 0;
};

CLLocationCoordinate2D CLLocationCoordinate2DMake(CLLocationDegrees latitude,
                                                  CLLocationDegrees longitude);

// A position on the earth (CLLocation): what the headless device reports to whoever asks for
// the user's location. Immutable once made.
class CLLocation {
 public:
  CLLocation(CLLocationDegrees latitude, CLLocationDegrees longitude);

  CLLocationCoordinate2D coordinate() const { return coordinate_; }

 private:
  CLLocationCoordinate2D coordinate_;
};

}  // namespace lumra
