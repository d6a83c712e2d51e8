// A hostile or broken peer, end to end with the real binary: a chain node's reply that inflates
// far past the reply limit, and a peer that offers only an old TLS version.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon_test.hpp"
#include "deposit_fixtures.hpp"
#include "test_support/daemon_process.hpp"
#include "test_support/keys.hpp"
#include "test_support/sanitizer.hpp"
#include "test_support/test_ca.hpp"

namespace quillon {
namespace {

using test_support::DaemonProcess;
using test_support::Env;
using test_support::key_text;
using test_support::open_deposit_request;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kEmail = "hostile@example.test";
constexpr const char* kPassword = "pw-Hs8vKq31PzLm";
constexpr const char* kCollection = "hostile_posts";
constexpr long kMiB = 1 << 20;

// A JSON-RPC reply whose empty result list is padded with `padding` blanks, gzip-compressed as a
// node would send it: 1.5 GiB of padding packs into about 1.5 MB.
std::string padded_reply_gzip(long padding) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_RLE), Z_OK);
  std::string out;
  std::string chunk(1 << 20, '\0');
  auto feed = [&](std::string_view text, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    int result = Z_OK;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
      stream.avail_out = static_cast<uInt>(chunk.size());
      result = deflate(&stream, flush);
      out.append(chunk.data(), chunk.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result == Z_OK));
  };
  feed(R"({"jsonrpc":"2.0","result":[)", Z_NO_FLUSH);
  const std::string blanks(1 << 20, ' ');
  for (long left = padding; left > 0; left -= static_cast<long>(blanks.size()))
    feed(std::string_view(blanks).substr(0, std::min<long>(left, blanks.size())), Z_NO_FLUSH);
  feed(R"(],"id":0})", Z_FINISH);
  deflateEnd(&stream);
  return out;
}

// The peak resident memory of a running process, in KiB, from /proc (VmHWM).
std::optional<long> peak_resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

class HostilePeer : public test_support::DaemonTest {
 protected:
  HostilePeer() : DaemonTest({kEmail, kPassword, kCollection}) {
    chain_.set_accounts({open_deposit_request(key_text(61))});
  }
};

// The reply limit counts the decoded reply and stops reading there: the daemon's peak resident
// memory stays within the limit and a small margin, the discovery fails naming the limit, and
// the next cycle asks again.
TEST_F(HostilePeer, AReplyInflatingPastTheLimitFailsTheDiscoveryWithinTheLimitsMemory) {
  constexpr long kLimitMib = 64;
  // What the daemon holds besides the reply: its code, libraries, allocator and pools.
  constexpr long kMarginMib = 32;
  std::string bomb = padded_reply_gzip(3 * (kMiB << 9));  // 1.5 GiB
  const std::size_t packed = bomb.size();
  ASSERT_LT(packed, 2 * static_cast<std::size_t>(kMiB));
  chain_.enqueue_reply(
      {.status = 200, .headers = {{"Content-Encoding", "gzip"}}, .body = std::move(bomb)});

  Env env = environment();
  env["QUILLON_RPC_REPLY_LIMIT_MIB"] = std::to_string(kLimitMib);
  auto daemon = start_daemon(env, QUILLON_FASTCYCLE_BINARY);
  const std::optional<std::string> warning =
      daemon->wait_for_line("Failed to fetch deposit requests", 1, 60s);
  ASSERT_TRUE(warning) << daemon->all_output();
  const std::optional<long> peak_kib = peak_resident_kib(daemon->pid());
  EXPECT_THAT(*warning, HasSubstr(" WARN quillon: Failed to fetch deposit requests: error decoding "
                                  "response body: the reply is larger than the limit of 64 MiB"));
  // The next cycle asks again, and is answered as usual.
  EXPECT_TRUE(daemon->wait_for_line("Deposits to sweep: 1", 1, 30s)) << daemon->all_output();
  daemon->kill();

  ASSERT_TRUE(peak_kib);
  std::printf(
      "peak resident memory against a 1.5 GiB bomb (%zu bytes of gzip) and a 64 MiB "
      "limit: %ld KiB\n",
      packed, *peak_kib);
  // AddressSanitizer's quarantine keeps freed memory resident: there the figure says nothing
  // of the limit, and the warning above and the next cycle are what is checked.
  if (!test_support::kAddressSanitizer) EXPECT_LT(*peak_kib, (kLimitMib + kMarginMib) * 1024);
  EXPECT_GE(chain_.request_bodies().size(), 2u);
}

// TLS 1.2 at least on every peer, whatever OpenSSL's own configuration allows: here one given
// through OPENSSL_CONF that would accept TLS 1.0 and 1.1, and a chain node that speaks only 1.1.
TEST_F(HostilePeer, APeerOfferingOnlyTls11IsRefusedWhateverOpenSslsConfigurationAllows) {
  test_support::TestCa ca("Quillon Hostile CA");
  const test_support::CertificateFiles certificate = ca.issue_server_certificate();
  const int port = test_support::unused_port();
  DaemonProcess old_node("/usr/bin/openssl",
                         {"s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                          certificate.certificate.string(), "-key", certificate.key.string(),
                          "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-www"},
                         {}, work_dir_.string());
  ASSERT_TRUE(old_node.wait_for_line("ACCEPT")) << old_node.all_output();
  const std::filesystem::path lenient = work_dir_ / "openssl-lenient.cnf";
  std::ofstream(lenient) << "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                            "system_default = lenient\n[lenient]\n"
                            "CipherString = DEFAULT@SECLEVEL=0\nMinProtocol = TLSv1\n";

  Env env = environment();
  env["QUILLON_RPC_URL"] = "https://127.0.0.1:" + std::to_string(port);
  env["SSL_CERT_FILE"] = ca.certificate().string();
  env["OPENSSL_CONF"] = lenient.string();
  auto daemon = std::make_unique<DaemonProcess>(QUILLON_BINARY, std::vector<std::string>{"--once"},
                                                env, work_dir_.string());
  EXPECT_EQ(daemon->wait_for_exit(30s), 1) << daemon->all_output();
  const std::string output = daemon->all_output();
  EXPECT_THAT(output, HasSubstr(" WARN quillon: Failed to fetch deposit requests: "));
  // Refused in the handshake, not read as a node's answer.
  EXPECT_THAT(output, ::testing::ContainsRegex("Failed to fetch deposit requests: [^\n]*(SSL|"
                                               "protocol version)"));
  EXPECT_THAT(output, ::testing::Not(HasSubstr("error decoding response body")));
  old_node.kill();
}

}  // namespace
}  // namespace quillon
