/*
 * Answers HTTPS requests on a loopback port with bodies held in memory, under a certificate made
 * anew for each server. The constructor builds the TLS context, writes the certificate out,
 * listens, and last starts one thread, which handles connections one at a time until the
 * destructor raises the stop flag. Bodies reach that thread through a map under the mutex, so they
 * can be changed while it runs. If set-up fails, the listening descriptor stays -1 and no thread
 * starts.
 */
#include "tests/e2e/tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace e2e {

namespace {

// A self-signed certificate for the IP address 127.0.0.1, valid for a day.
bool make_certificate(SSL_CTX* ctx, const std::filesystem::path& cert_file) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) return false;
    X509* cert = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    // Clients match an IP address against the subject alternative name; CA:TRUE lets the
    // certificate act as its own trust anchor.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // The signature covers every field and extension set above, so signing comes last.
    X509_sign(cert, key, EVP_sha256());
    bool ok = SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    if (FILE* f = std::fopen(cert_file.c_str(), "w")) {
        PEM_write_X509(f, cert);
        std::fclose(f);
    } else {
        ok = false;
    }
    // The context holds its own references to both, so these drop only the local ones.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

}  // namespace

TlsServer::TlsServer(const std::filesystem::path& cert_file) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    ctx_ = ctx;
    if (!ctx || !make_certificate(ctx, cert_file)) return;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port is left at zero: the kernel picks a free one, and getsockname reads it back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen_fd_ = fd;
    thread_ = std::thread([this] { serve(); });
}

TlsServer::~TlsServer() {
    stopping_ = true;
    // The thread uses the socket and the context, so it must end before either is released. Idle,
    // it sees the flag within about 100 ms.
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void TlsServer::set(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[path] = std::move(body);
}

void TlsServer::serve() {
    // A client that hangs up while its reply is written (one that stops reading at a limit) makes
    // the write fail here, instead of sending this thread the signal that ends the program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Without a limit on each read, one silent client would hold the only thread, and the
        // destructor's join with it.
        timeval timeout{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            std::string path;
            // The path lies between the first two spaces: in "GET /a HTTP/1.1" they are at 3 and
            // 6, giving two characters, "/a". A query string stays part of it.
            if (auto sp = request.find(' '); sp != std::string::npos)
                path = request.substr(sp + 1, request.find(' ', sp + 1) - sp - 1);
            std::string body;
            bool found = false;
            {
                // The body is copied out so that a slow write doesn't block set().
                std::lock_guard lock(mutex_);
                if (auto it = bodies_.find(path); it != bodies_.end()) {
                    body = it->second;
                    found = true;
                }
            }
            // Counted before the reply goes out, 404s included, so a client holding its answer is
            // already in the count.
            ++requests_;
            std::string head = std::string(found ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                               "\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
            std::string all = head + body;
            std::size_t sent = 0;
            // Each write offers at most 65536 bytes: 150000 go as 65536, 65536 and 18928 if each
            // is taken whole.
            while (sent < all.size()) {
                int n = SSL_write(ssl, all.data() + sent,
                                  static_cast<int>(std::min<std::size_t>(all.size() - sent, 1 << 16)));
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }
}

}  // namespace e2e
