#include "test_support/test_ca.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace test_support {
namespace {

// Runs a shell command; throws with the command and everything it wrote when it fails.
void run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run: " + command);
  std::string output;
  std::array<char, 4096> chunk{};
  while (std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    output.append(chunk.data(), got);
  }
  int status = ::pclose(pipe);
  if (status != 0) {
    throw std::runtime_error("failed (status " + std::to_string(status) + "): " + command + "\n" +
                             output);
  }
}

std::string shell_quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// P-256 keys: made in milliseconds, where RSA keys take a noticeable part of a second.
constexpr const char* kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

}  // namespace

TestCa::TestCa(const std::string& name) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quillon-test-ca-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  directory_ = pattern;
  key_ = directory_ / "ca.key";
  certificate_ = directory_ / "ca.pem";
  hashed_ = directory_ / "trusted";
  try {
    // Our own configuration, so that the machine's openssl.cnf adds nothing.
    write_file(directory_ / "ca.cnf",
               "[req]\n"
               "distinguished_name = dn\n"
               "[dn]\n"
               "[ca]\n"
               "basicConstraints = critical,CA:TRUE\n"
               "keyUsage = critical,keyCertSign,cRLSign\n"
               "subjectKeyIdentifier = hash\n");
    run("openssl req -x509 " + std::string(kNewKey) + " -days 2 -subj " +
        shell_quoted("/CN=" + name) + " -config " + shell_quoted(directory_ / "ca.cnf") +
        " -extensions ca -keyout " + shell_quoted(key_) + " -out " + shell_quoted(certificate_));
    std::filesystem::create_directory(hashed_);
    std::filesystem::copy_file(certificate_, hashed_ / "ca.pem");
    run("openssl rehash " + shell_quoted(hashed_));
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
    throw;
  }
}

TestCa::~TestCa() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

CertificateFiles TestCa::issue_server_certificate(const std::string& subject_alt_names) {
  const std::string stem = "server" + std::to_string(++issued_);
  const CertificateFiles files{.certificate = directory_ / (stem + ".pem"),
                               .key = directory_ / (stem + ".key")};
  const std::filesystem::path config = directory_ / (stem + ".cnf");
  const std::filesystem::path request = directory_ / (stem + ".csr");
  write_file(config,
             "[req]\n"
             "distinguished_name = dn\n"
             "[dn]\n"
             "[server]\n"
             "basicConstraints = critical,CA:FALSE\n"
             "keyUsage = critical,digitalSignature\n"
             "extendedKeyUsage = serverAuth\n"
             "subjectAltName = " +
                 subject_alt_names + "\n");
  run("openssl req -new " + std::string(kNewKey) + " -subj /CN=" + stem + " -config " +
      shell_quoted(config) + " -keyout " + shell_quoted(files.key) + " -out " +
      shell_quoted(request));
  run("openssl x509 -req -days 2 -set_serial " + std::to_string(issued_) + " -in " +
      shell_quoted(request) + " -CA " + shell_quoted(certificate_) + " -CAkey " +
      shell_quoted(key_) + " -extfile " + shell_quoted(config) + " -extensions server -out " +
      shell_quoted(files.certificate));
  return files;
}

}  // namespace test_support
