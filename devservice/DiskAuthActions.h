#pragma once

#include <memory>

namespace lumra {

class DiskService;
class MurmoEndpoints;

// The disk service's two sign-in calls, checked as strictly as the real service checks them.
//
//   /?m=auth&a=get_token          account, password, appkey, time, signature, app_type
//       signature: HMAC-SHA256 hex under the app secret over
//       "account=<a>&appkey=<k>&password=<p>&time=<t>".
//       err_code 21332 wrong app key, 3 time more than 5 minutes from the service's clock,
//       2 a signature that does not verify, 1 no such account or a wrong password.
//   /?m=auth&a=swap_murmo_token   header "Authorization: Murmo {appkey, access_token, expires,
//                                 sign}", sign: characters 6 to 15 of Base64(HMAC-SHA1 under
//                                 the app secret over appkey + access_token + expires).
//       err_code 21332 for a missing or malformed header, a wrong app key or sign, an expiry in
//       the past, or a token that maps to no user.
//
// Both answer {"token", "uid", "app_uid"} on success, with a fresh disk access token.
class DiskAuthActions {
 public:
  DiskAuthActions() = delete;

  // Adds (or replaces) the two calls on disk. The swap takes a user's seeded microblog token
  // and, with murmo, every access token murmo issued, mapped to the disk user whose microblog
  // uid it was issued to.
  static void addTo(DiskService& disk, std::shared_ptr<const MurmoEndpoints> murmo = nullptr);
};

}  // namespace lumra
