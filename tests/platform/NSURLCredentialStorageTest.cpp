/*
 * Tests the shared credential store keyed by protection space, covering session credentials, the
 * default credential, keychain persistence for permanent credentials and the separation of proxy
 * spaces. The fixture resets the shared store before and after each test. As the second test
 * shows, resetForTesting drops session state but leaves keychain items in place.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Foundation/NSURLCredentialStorage.h"
#include "platform/Security/KeychainStore.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

class NSURLCredentialStorageTest : public ::testing::Test {
 protected:
  void SetUp() override { storage.resetForTesting(); }
  void TearDown() override { storage.resetForTesting(); }

  test::TempSandbox sandbox;
  NSURLCredentialStorage& storage = NSURLCredentialStorage::sharedCredentialStorage();
  // A space is built from host, port, protocol, realm and method, and changing only the realm
  // gives a different space.
  NSURLProtectionSpace space{"h.test", 443, "https", "realm", NSURLAuthenticationMethodDefault};
};

TEST_F(NSURLCredentialStorageTest, SessionCredentialsAndTheDefault) {
  storage.setCredential({"ann", "pw1", NSURLCredentialPersistenceForSession}, space);
  storage.setDefaultCredential({"bob", "pw2", NSURLCredentialPersistenceForSession}, space);
  storage.setCredential({"none", "x", NSURLCredentialPersistenceNone}, space);
  // The credential with persistence None is not stored, leaving ann and the default bob.
  EXPECT_EQ(storage.credentialsForProtectionSpace(space).size(), 2u);
  auto fallback = storage.defaultCredentialForProtectionSpace(space);
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->user(), "bob");

  NSURLProtectionSpace otherRealm{"h.test", 443, "https", "other",
                                  NSURLAuthenticationMethodDefault};
  EXPECT_FALSE(storage.defaultCredentialForProtectionSpace(otherRealm));

  // Removing the default clears it and also drops it from the list.
  storage.removeCredential(*fallback, space);
  EXPECT_FALSE(storage.defaultCredentialForProtectionSpace(space));
  EXPECT_EQ(storage.credentialsForProtectionSpace(space).size(), 1u);
}

TEST_F(NSURLCredentialStorageTest, PermanentCredentialsLiveInTheKeychain) {
  // A permanent credential is written to the keychain as one item, password included, and comes
  // back after a reset.
  storage.setDefaultCredential({"ann", "secret-pw", NSURLCredentialPersistencePermanent}, space);
  // A new run: session state is gone, the keychain item is not.
  storage.resetForTesting();
  auto credential = storage.defaultCredentialForProtectionSpace(space);
  ASSERT_TRUE(credential);
  EXPECT_EQ(credential->user(), "ann");
  EXPECT_EQ(credential->password(), "secret-pw");
  EXPECT_EQ(credential->persistence(), NSURLCredentialPersistencePermanent);

  std::vector<KeychainItem> items;
  // read returns 0 on success and fills items.
  ASSERT_EQ(KeychainStore::read(&items), 0);
  EXPECT_EQ(items.size(), 1u);

  storage.removeCredential(*credential, space);
  EXPECT_FALSE(storage.defaultCredentialForProtectionSpace(space));
  items.clear();
  ASSERT_EQ(KeychainStore::read(&items), 0);
  // Removing a permanent credential also deletes its keychain item.
  EXPECT_TRUE(items.empty());
}

TEST_F(NSURLCredentialStorageTest, ProxySpacesAreApartFromServerSpaces) {
  auto proxy = NSURLProtectionSpace::proxySpace("h.test", 443, NSURLProtectionSpaceHTTPProxy,
                                                "realm", NSURLAuthenticationMethodDefault);
  // Same host, port and realm, yet a proxy space never equals a server space, so credentials do
  // not cross between them.
  EXPECT_FALSE(proxy == space);
  storage.setDefaultCredential({"p", "q", NSURLCredentialPersistenceForSession}, proxy);
  EXPECT_FALSE(storage.defaultCredentialForProtectionSpace(space));
  EXPECT_TRUE(storage.defaultCredentialForProtectionSpace(proxy));
}

}  // namespace
}  // namespace lumra
