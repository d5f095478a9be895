#pragma once

#include <string>
#include <vector>

namespace lumra::test {

// A throw-away certificate authority for TLS tests: its certificate and the leaf certificates it
// issues are written as PEM files into a folder the test owns.
class TestCertificateAuthority {
 public:
  struct Leaf {
    std::string certificateFile;
    std::string keyFile;
  };

  // A CA named commonName, valid from yesterday for ten years; its certificate goes to
  // folder/<fileStem>-ca.pem.
  TestCertificateAuthority(const std::string& folder, const std::string& commonName);
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const std::string& certificateFile() const { return caFile_; }

  // A server certificate for the DNS names and IP addresses given, valid from
  // notBeforeDays to notAfterDays relative to now (negative for the past).
  Leaf issue(const std::string& fileStem, const std::vector<std::string>& dnsNames,
             const std::vector<std::string>& ipAddresses, long notBeforeDays = -1,
             long notAfterDays = 30);

 private:
  std::string folder_;
  std::string caFile_;
  void* key_;   // EVP_PKEY*
  void* cert_;  // X509*
  long serial_ = 1;
};

}  // namespace lumra::test
