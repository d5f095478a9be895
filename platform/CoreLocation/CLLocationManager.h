#pragma once

#include <cstdint>
#include <optional>

#include "platform/CoreLocation/CLLocation.h"
#include "platform/Foundation/Error.h"

namespace lumra {

class CLLocationManager;

// Accuracy wishes in metres; the negative ones are the platform's named levels.
using CLLocationAccuracy = double;
inline constexpr CLLocationAccuracy kCLLocationAccuracyBestForNavigation = -2;
inline constexpr CLLocationAccuracy kCLLocationAccuracyBest = -1;
inline constexpr CLLocationAccuracy kCLLocationAccuracyNearestTenMeters = 10;

inline constexpr const char* kCLErrorDomain = "kCLErrorDomain";
enum CLError {
  kCLErrorLocationUnknown = 0,
  kCLErrorDenied = 1,
};

// What a location manager tells its delegate, on the main thread.
class CLLocationManagerDelegate {
 public:
  virtual ~CLLocationManagerDelegate() = default;
  // A new position; `oldLocation` is the one told before, absent on the first.
  virtual void locationManagerDidUpdateToLocationFromLocation(
      CLLocationManager&, const CLLocation& newLocation,
      const std::optional<CLLocation>& oldLocation) {}
  virtual void locationManagerDidFailWithError(CLLocationManager&, const Error&) {}
};

// Where the headless device is (CLLocationManager). A manager that updates hears the device's
// position, or its failure, on a later turn of the main run loop after it starts, and every
// position or failure the device reports while it keeps updating. The device is a test's: it
// sets a position or a failure, and reports new ones to every manager that updates. Main thread
// only.
class CLLocationManager {
 public:
  CLLocationManager();
  ~CLLocationManager();
  CLLocationManager(const CLLocationManager&) = delete;
  CLLocationManager& operator=(const CLLocationManager&) = delete;

  // Not owned; cleared by its owner before it goes away.
  CLLocationManagerDelegate* delegate = nullptr;
  CLLocationAccuracy desiredAccuracy = kCLLocationAccuracyBest;

  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdatingLocation() const { return updating_; }
  // The last position told to the delegate.
  const std::optional<CLLocation>& location() const { return location_; }

  // ---- The device (tests and the runner) ----

  // What a manager hears when it starts: the failure when one is set, else the position when one
  // is set, else nothing yet.
  static void setDeviceLocationForTesting(std::optional<CLLocation> location);
  static void setDeviceErrorForTesting(std::optional<Error> error);
  // The device moves (or fails): every updating manager hears it now. Returns how many did.
  static int deliverLocationForTesting(const CLLocation& location);
  static int deliverErrorForTesting(const Error& error);
  // Forgets the device's position and failure.
  static void resetForTesting();

 private:
  void tellLocation(const CLLocation& location);
  void tellError(const Error& error);

  const std::uint64_t serial_;
  bool updating_ = false;
  std::optional<CLLocation> location_;
};

}  // namespace lumra
