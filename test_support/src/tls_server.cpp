#include "test_support/tls_server.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace test_support {

TlsServer::TlsServer(const CertificateFiles& certificate, std::string body)
    : server_(std::make_unique<httplib::SSLServer>(certificate.certificate.c_str(),
                                                   certificate.key.c_str())) {
  if (!server_->is_valid()) {
    throw std::runtime_error("cannot serve TLS with certificate " +
                             certificate.certificate.string() + " and key " +
                             certificate.key.string());
  }
  server_->Get("/", [body = std::move(body)](const httplib::Request&, httplib::Response& response) {
    response.set_content(body, "text/plain");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop() does nothing until the serving thread has entered its loop, so a server
  // destroyed before that would hang in join(): return only once the loop runs.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

TlsServer::~TlsServer() {
  server_->stop();
  thread_.join();
}

std::string TlsServer::url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

}  // namespace test_support
