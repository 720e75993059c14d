/*
 * Serves scripted HTTP/1.1 responses over real loopback sockets, with or without TLS. One thread
 * accepts connections and hands them to threads of their own, which read a request head, copy the
 * matching response, send it piece by piece and close. One mutex guards the routes, recorded
 * requests, open descriptors and stop flag, and is not held while sending. For HTTPS the
 * constructor first makes an authority and a server certificate signed by it.
 */
#include "support/loopback_http_server.hpp"

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <format>
#include <fstream>
#include <stdexcept>

#include "platform/http_client.hpp"

namespace quorvane::test {
namespace {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::format("test certificate: {} failed", what));
}

// OpenSSL fills some values from the context: "hash" digests the public key of `cert`, and
// "keyid:always" copies the key identifier of `issuer`. So the key must already be set, and the
// authority must already carry its identifier. X509_add_ext stores a copy, hence the free.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null `issuer` and `issuer_key` make a self-signed certificate: its own name becomes the issuer
// and `key` signs it. Otherwise `issuer_key` must belong to `issuer`, or the chain will not
// verify.
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial,
                         bool authority) {
    CertPtr cert(X509_new());
    check(cert != nullptr, "X509_new");
    // Versions count from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    if (authority) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients match the host against this list; the IP entry covers the address url() gives
        // out.
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signed last, since the signature covers the fields and extensions set above. X509_sign
    // returns the signature's size, or 0 on failure.
    check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

std::string pem_of(X509* cert) {
    std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// Writes through `ssl` when it is given, otherwise straight to `fd`. A write may take less than
// asked, so the sent prefix is dropped and the rest tried again; pieces of at most 1 MiB keep the
// length within SSL_write's int. False may leave part of the data sent.
bool send_all(int fd, SSL* ssl, std::string_view data) {
    while (!data.empty()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
        const long n = ssl != nullptr ? SSL_write(ssl, data.data(), chunk)
                                      : ::send(fd, data.data(), static_cast<std::size_t>(chunk), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

struct LoopbackHttpServer::Tls {
    std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>> ctx;
};

ScriptedResponse ScriptedResponse::body(std::string data) {
    ScriptedResponse r;
    r.parts.push_back({std::move(data)});
    return r;
}

ScriptedResponse ScriptedResponse::with_status(int status, std::string reason, std::string data) {
    auto r = body(std::move(data));
    r.status = status;
    r.reason = std::move(reason);
    return r;
}

ScriptedResponse ScriptedResponse::redirect(std::string location) {
    auto r = with_status(302, "Found");
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

// Repeats count: a part of 4 bytes sent 3 times adds 12.
std::uint64_t ScriptedResponse::body_size() const {
    std::uint64_t size = 0;
    for (const auto& p : parts) size += p.data.size() * p.repeat;
    return size;
}

LoopbackHttpServer::LoopbackHttpServer(Scheme scheme) : scheme_(scheme) {
    if (scheme_ == Scheme::Https) {
        KeyPtr ca_key(EVP_EC_gen("P-256"));
        KeyPtr server_key(EVP_EC_gen("P-256"));
        check(ca_key && server_key, "key generation");
        auto ca = make_certificate(ca_key.get(), "Quorvane test authority", nullptr, nullptr, 1, true);
        auto leaf = make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2, false);
        ca_file_ = dir_.path() / "authority.pem";
        std::ofstream(ca_file_) << pem_of(ca.get());

        tls_ = std::make_unique<Tls>();
        tls_->ctx.reset(SSL_CTX_new(TLS_server_method()));
        check(tls_->ctx != nullptr, "SSL_CTX_new");
        check(SSL_CTX_use_certificate(tls_->ctx.get(), leaf.get()) == 1, "use certificate");
        check(SSL_CTX_use_PrivateKey(tls_->ctx.get(), server_key.get()) == 1, "use key");
    }
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 64) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on the loopback interface");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Shutting the sockets down wakes threads blocked in a read or a write, and the condition wakes
// delays and stalls. The acceptor is joined first because it adds to threads_, which must not grow
// while it is walked.
LoopbackHttpServer::~LoopbackHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    stopping_cv_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);  // ends the accept
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::close(listener_);
}

void LoopbackHttpServer::route(const std::string& path, ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(response);
}

std::string LoopbackHttpServer::url(std::string_view path) const {
    return std::format("{}://127.0.0.1:{}{}", scheme_ == Scheme::Https ? "https" : "http", port_, path);
}

void LoopbackHttpServer::drop_connections() {
    std::lock_guard lock(mutex_);
    for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
}

std::vector<std::string> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHttpServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lock(mutex_);
        // A connection accepted while the destructor runs is either listed in time to be shut down
        // there, or sees the flag here and is closed unserved.
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(fd);
        threads_.emplace_back([this, fd] { serve(fd); });
    }
}

// True when the whole delay passed, false when the server is stopping.
bool LoopbackHttpServer::wait_or_stop(std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex_);
    return !stopping_cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void LoopbackHttpServer::serve(int fd) {
    // TLS writes to a client that has gone raise SIGPIPE on this thread; the
    // failed write is enough.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::unique_ptr<SSL, Deleter<SSL, SSL_free>> ssl;
    if (tls_) {
        ssl.reset(SSL_new(tls_->ctx.get()));
        SSL_set_fd(ssl.get(), fd);
        // A failed handshake leaves no session, so `usable` turns false and the connection is only
        // closed.
        if (SSL_accept(ssl.get()) != 1) ssl.reset();
    }
    const bool usable = !tls_ || ssl != nullptr;

    std::string head;
    char buffer[4096];
    while (usable && head.find("\r\n\r\n") == std::string::npos) {
        const long n = ssl ? SSL_read(ssl.get(), buffer, sizeof buffer) : ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    if (usable && head.find("\r\n\r\n") != std::string::npos) {
        // "GET /a HTTP/1.1" has spaces at 3 and 6, giving 2 characters from 4: "/a". A query
        // string stays part of the path, so the route must include it.
        const auto first_space = head.find(' ');
        const auto second_space = head.find(' ', first_space + 1);
        const std::string path = head.substr(first_space + 1, second_space - first_space - 1);
        ScriptedResponse response = ScriptedResponse::with_status(404, "Not Found", "no such path");
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
            if (auto it = routes_.find(path); it != routes_.end()) response = it->second;
        }

        std::string out = std::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", response.status, response.reason);
        for (const auto& [name, value] : response.headers) out += std::format("{}: {}\r\n", name, value);
        using Framing = ScriptedResponse::Framing;
        // A declared length above the real size, say 10 for 4 bytes, leaves the client 6 bytes
        // short when the connection closes.
        if (response.framing == Framing::Length)
            out += std::format("Content-Length: {}\r\n", response.declared_length.value_or(response.body_size()));
        else if (response.framing == Framing::Chunked)
            out += "Transfer-Encoding: chunked\r\n";
        out += "\r\n";

        bool open = send_all(fd, ssl.get(), out);
        for (const auto& part : response.parts) {
            if (!open) break;
            if (part.delay.count() > 0 && !wait_or_stop(part.delay)) open = false;
            for (std::uint64_t i = 0; open && i < part.repeat; ++i) {
                // Each repeat is a chunk of its own, with its size in hex: 26 bytes start with
                // "1a". Parts must not be empty here, as a chunk of size 0 ends the body.
                if (response.framing == Framing::Chunked)
                    open = send_all(fd, ssl.get(), std::format("{:x}\r\n{}\r\n", part.data.size(), part.data));
                else
                    open = send_all(fd, ssl.get(), part.data);
            }
        }
        // A stalled chunked body gets no terminator, so the client keeps waiting for more.
        if (open && response.framing == Framing::Chunked && !response.stall) open = send_all(fd, ssl.get(), "0\r\n\r\n");
        if (open && response.stall) {
            // Only the destructor ends this wait: drop_connections() cuts the socket, but the
            // thread stays until then.
            std::unique_lock lock(mutex_);
            stopping_cv_.wait(lock, [this] { return stopping_; });
        }
        // Sends the TLS close alert, which tells a finished body from a cut one when no length was
        // given.
        if (open && ssl) SSL_shutdown(ssl.get());
    }
    ssl.reset();
    std::lock_guard lock(mutex_);
    // Removed and closed under one lock, so no shutdown loop can hit a descriptor number the
    // system has already reused.
    std::erase(connections_, fd);
    ::close(fd);
}

TrustLoopbackAuthority::TrustLoopbackAuthority(const std::filesystem::path& ca_file) {
    platform::testing::trust_loopback_authority(ca_file);
}

// Passes no file instead of an earlier one, so keep one of these alive at a time.
TrustLoopbackAuthority::~TrustLoopbackAuthority() { platform::testing::trust_loopback_authority(std::nullopt); }

}  // namespace quorvane::test
