// Loopback HTTP(S) listeners on ephemeral ports for the transport tests.
#pragma once

#include "core/common/json.h"

#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

// Runs an httplib server on 127.0.0.1 and an ephemeral port until destroyed.
class LocalServer {
  public:
    // Takes ownership of the server. The default speaks plain http; pass the result of
    // untrusted_https_server() to test TLS.
    explicit LocalServer(std::unique_ptr<httplib::Server> server = std::make_unique<httplib::Server>())
        : server_(std::move(server)) {}
    ~LocalServer() {
        // stop() makes listen_after_bind return in the thread, so the join can finish. It must
        // come first, or the join would wait forever. The joinable check covers a server that was
        // never started.
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    httplib::Server& http() { return *server_; }

    // Starts listening; call after the handlers are set.
    int start() {
        // Binding happens on the calling thread, so the port is known before the listening thread
        // exists. The loop below then waits until the server runs, so a request sent right after
        // start() finds it.
        port_ = server_->bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::yield();
        return port_;
    }
    // Zero until start() has run.
    int port() const { return port_; }
    // The scheme only changes the text; pass "https" when the server was built with TLS.
    std::string url(std::string_view scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// An https server whose self-signed certificate, made for this run, nobody trusts.
inline std::unique_ptr<httplib::Server> untrusted_https_server() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from now for 3600 seconds, one hour.
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equal to subject is what makes the certificate self-signed. Signing comes last
    // because the signature covers the fields set before it.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    auto server = std::make_unique<httplib::SSLServer>(cert, key);
    // The TLS context holds its own references to the certificate and the key, so the local ones
    // can be released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    return server;
}

// A port on which nothing listens (bound, then closed).
inline int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks the system to pick a free one;
    // getsockname then reads back which it chose.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A listener that accepts one connection, reads what arrives and closes it without answering.
class DroppingListener {
  public:
    // The socket is already listening before the thread starts, so a client that connects right
    // after construction is queued even if accept has not been reached.
    DroppingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            int c = ::accept(fd_, nullptr, nullptr);
            // accept fails when the destructor shuts the socket down before anyone connected; the
            // thread then simply ends.
            if (c < 0) return;
            char buf[4096];
            (void)::recv(c, buf, sizeof buf, 0);
            ::close(c);
        });
    }
    ~DroppingListener() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        // The shutdown above wakes an accept that is still blocked, so this join also ends when no
        // client ever came.
        thread_.join();
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Records the JSON-RPC requests a server received, in order.
struct RequestLog {
    // Guards both vectors, because httplib runs handlers on its own threads while the test reads
    // the log.
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::vector<httplib::Headers> headers;
    // Body and headers are added under one lock, so the same index in both vectors belongs to the
    // same request.
    void add(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        bodies.push_back(req.body);
        headers.push_back(req.headers);
    }
    std::vector<Json> json() {
        std::lock_guard lock(mutex);
        std::vector<Json> out;
        for (const auto& b : bodies) out.push_back(Json::parse(b));
        return out;
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }
};

}  // namespace qv::test
