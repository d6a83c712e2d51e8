#pragma once

// A certificate authority made for one test with the `openssl` command, so that TLS is tested
// with certificates no system store trusts: a client trusts them only when told to.

#include <filesystem>
#include <string>

namespace test_support {

struct CertificateFiles {
  std::filesystem::path certificate;  // PEM
  std::filesystem::path key;          // PEM, unencrypted
};

class TestCa {
 public:
  // Makes the CA's key and self-signed certificate (common name `name`) in a new directory of
  // its own, removed with the object. Throws std::runtime_error with openssl's output when a
  // command fails.
  explicit TestCa(const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA's certificate: what a client is told to trust.
  [[nodiscard]] const std::filesystem::path& certificate() const { return certificate_; }
  // A directory holding only the CA's certificate, under its subject-hash name, the layout
  // SSL_CERT_DIR names.
  [[nodiscard]] const std::filesystem::path& hashed_directory() const { return hashed_; }

  // A server certificate signed by this CA, valid for `subject_alt_names` (openssl's syntax),
  // with its key. Throws as the constructor does.
  [[nodiscard]] CertificateFiles issue_server_certificate(
      const std::string& subject_alt_names = "IP:127.0.0.1,DNS:localhost");

 private:
  std::filesystem::path directory_;
  std::filesystem::path key_;
  std::filesystem::path certificate_;
  std::filesystem::path hashed_;
  int issued_ = 0;
};

}  // namespace test_support
