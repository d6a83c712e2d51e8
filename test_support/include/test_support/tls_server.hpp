#pragma once

// An HTTPS server on 127.0.0.1 for the TLS tests, serving on a thread of its own until it is
// destroyed: it presents a certificate made by a TestCa and answers GET / with a fixed text.

#include <memory>
#include <string>
#include <thread>

#include "test_support/test_ca.hpp"

namespace httplib {
class SSLServer;
}

namespace test_support {

class TlsServer {
 public:
  // Serves `body` as text/plain at "/", presenting `certificate`. Throws std::runtime_error when
  // the certificate or key cannot be used or no port can be bound.
  TlsServer(const CertificateFiles& certificate, std::string body);
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  // "https://127.0.0.1:<port>"
  [[nodiscard]] std::string url() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace test_support
