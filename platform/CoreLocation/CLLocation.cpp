/*
 * Builds a coordinate from a latitude and longitude in degrees, and a location that holds exactly
 * that coordinate.
 */
#include "platform/CoreLocation/CLLocation.h"

namespace lumra {

CLLocationCoordinate2D CLLocationCoordinate2DMake(CLLocationDegrees latitude,
                                                  CLLocationDegrees longitude) {
  return CLLocationCoordinate2D{latitude, longitude};
}

CLLocation::CLLocation(CLLocationDegrees latitude, CLLocationDegrees longitude)
    : coordinate_(CLLocationCoordinate2DMake(latitude, longitude)) {}

}  // namespace lumra
