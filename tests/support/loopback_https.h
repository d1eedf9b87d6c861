// A small https server for tests, on 127.0.0.1 only, on a port the system picks, with a
// certificate made when the test runs (a self-signed P-256 key for the address 127.0.0.1,
// valid for a day). It answers every GET with 200 and one body, one connection at a time,
// and records the paths asked for and the handshakes that failed (a client that did not
// trust the certificate). It stops when destroyed. Links against OpenSSL.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace kest::test {

// A self-signed certificate for 127.0.0.1 and its key.
class TTestCertificate {
 public:
  TTestCertificate() {
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    if (!key_ || !cert_) throw std::runtime_error("no key");
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
    const std::pair<int, const char*> extensions[] = {{NID_basic_constraints, "critical,CA:TRUE"},
                                                      {NID_subject_key_identifier, "hash"},
                                                      {NID_subject_alt_name, "IP:127.0.0.1"}};
    for (const auto& [nid, value] : extensions) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      if (!e) throw std::runtime_error("no extension");
      X509_add_ext(cert_, e, -1);
      X509_EXTENSION_free(e);
    }
    if (X509_sign(cert_, key_, EVP_sha256()) <= 0) throw std::runtime_error("not signed");
  }
  ~TTestCertificate() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  TTestCertificate(const TTestCertificate&) = delete;
  TTestCertificate& operator=(const TTestCertificate&) = delete;

  X509* Cert() const { return cert_; }
  EVP_PKEY* Key() const { return key_; }
  // The certificate as PEM text (what a client is told to trust).
  std::string Pem() const {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert_);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, size_t(n));
    BIO_free(b);
    return out;
  }

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
};

class TLoopbackHttpsServer {
 public:
  TLoopbackHttpsServer(const TTestCertificate& cert, std::string body) : body_(std::move(body)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate(ctx_, cert.Cert()) != 1 || SSL_CTX_use_PrivateKey(ctx_, cert.Key()) != 1)
      throw std::runtime_error("no TLS context");
    listener_.Start([this] { Loop(); });
  }
  ~TLoopbackHttpsServer() {
    listener_.Stop();
    SSL_CTX_free(ctx_);
  }
  TLoopbackHttpsServer(const TLoopbackHttpsServer&) = delete;
  TLoopbackHttpsServer& operator=(const TLoopbackHttpsServer&) = delete;

  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(listener_.Port()) + path; }
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
  }
  int FailedHandshakes() const { return failedHandshakes_.load(); }

 private:
  void Loop() {
    for (;;) {
      const int c = listener_.Accept();
      if (c < 0) return;
      // A client that stops talking cannot hold the server for long.
      timeval t{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
      setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, c);
      if (SSL_accept(ssl) == 1) {
        Serve(ssl);
        SSL_shutdown(ssl);
      } else {
        ++failedHandshakes_;
      }
      SSL_free(ssl);
      ERR_clear_error();
      close(c);
    }
  }
  void Serve(SSL* ssl) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      const int r = SSL_read(ssl, buf, sizeof buf);
      if (r <= 0) return;
      request.append(buf, size_t(r));
    }
    const size_t a = request.find(' '), b = a == std::string::npos ? a : request.find(' ', a + 1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      paths_.push_back(b == std::string::npos ? std::string() : request.substr(a + 1, b - a - 1));
    }
    const std::string answer = "HTTP/1.1 200 X\r\nConnection: close\r\nContent-Length: " + std::to_string(body_.size()) +
                               "\r\n\r\n" + body_;
    SSL_write(ssl, answer.data(), int(answer.size()));
  }

  std::string body_;
  SSL_CTX* ctx_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::atomic<int> failedHandshakes_{0};
  TLoopbackListener listener_;  // last: its thread serves with everything above
};

}  // namespace kest::test
