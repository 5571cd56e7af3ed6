#include "front/TlsFront.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <android-base/unique_fd.h>

#include "common/BoundedFile.h"
#include "front/Sniffer.h"
#include "front/SocketIo.h"

namespace rds {

namespace {

using Clock = std::chrono::steady_clock;
using android::base::unique_fd;

// Far more than any ClientHello, post-quantum key shares included.
constexpr unsigned kMaxHandshakeMessage = 16 * 1024;
// TLS 1.2 and 1.3 only. The client's order of groups is kept: preferring the server's would
// send a client whose key share is for another group (X25519 rather than P-256) a
// HelloRetryRequest, a round trip more, and with it a 40 ms delayed ACK for a client that sends
// its second hello in two writes.
constexpr char kPriority[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
constexpr size_t kChunk = 16 * 1024;

bool again(ssize_t result) {
    return result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED;
}

// What a PEM file holds, by its armour's labels, for an error: nothing of the key itself.
struct PemHolds {
    explicit PemHolds(const std::string& text)
        : certificate(text.find("-----BEGIN CERTIFICATE-----") != std::string::npos),
          key(text.find("PRIVATE KEY-----") != std::string::npos) {}
    const char* words() const {
        if (certificate && key) return "a certificate and a private key";
        if (certificate) return "a certificate";
        if (key) return "a private key";
        return "no PEM certificate or key";
    }
    bool certificate;
    bool key;
};

// GnuTLS's words for a pair given the wrong way round ("The requested data were not
// available.") do not say which file holds what.
std::string pairProblem(const std::string& certFile, PemHolds cert, const std::string& keyFile,
                        PemHolds key, int status) {
    if (cert.certificate && key.key) return gnutls_strerror(status);
    const std::string holds =
            certFile + " holds " + cert.words() + " and " + keyFile + " holds " + key.words();
    if (cert.key && key.certificate && !cert.certificate && !key.key) {
        return holds +
               ": given the wrong way round? --tls-cert takes the certificate, --tls-key "
               "its private key";
    }
    return holds + (cert.certificate ? "; --tls-key takes the certificate's private key"
                                     : "; --tls-cert takes the certificate (PEM)");
}

}  // namespace

struct TlsFront::Connection {
    gnutls_session_t session = nullptr;
    unique_fd outer;  // the peer's TCP socket
    unique_fd inner;  // this side of the socket pair
    std::chrono::milliseconds headTime{0};
    std::thread thread;
    std::atomic<bool> done{false};

    ~Connection() {
        if (session != nullptr) gnutls_deinit(session);
    }
};

std::unique_ptr<TlsFront> TlsFront::load(const std::string& certFile, const std::string& keyFile,
                                         std::string* error) {
    std::string cert;
    std::string key;
    if (!readBoundedFile(certFile, kMaxFile, "the TLS certificate file", &cert, error) ||
        !readBoundedFile(keyFile, kMaxFile, "the TLS key file", &key, error)) {
        return nullptr;
    }
    std::unique_ptr<TlsFront> front(new TlsFront);
    const gnutls_datum_t certDatum{reinterpret_cast<unsigned char*>(cert.data()),
                                   unsigned(cert.size())};
    const gnutls_datum_t keyDatum{reinterpret_cast<unsigned char*>(key.data()),
                                  unsigned(key.size())};
    int status = gnutls_certificate_allocate_credentials(&front->mCredentials);
    // Checks too that the key is the certificate's.
    if (status >= 0) {
        status = gnutls_certificate_set_x509_key_mem2(front->mCredentials, &certDatum, &keyDatum,
                                                      GNUTLS_X509_FMT_PEM, nullptr, 0);
    }
    const PemHolds certHolds(cert), keyHolds(key);
    gnutls_memset(key.data(), 0, key.size());
    if (status < 0) {
        *error = "cannot use the TLS certificate " + certFile + " with the key " + keyFile + ": " +
                 pairProblem(certFile, certHolds, keyFile, keyHolds, status);
        return nullptr;
    }
    status = gnutls_priority_init(&front->mPriority, kPriority, nullptr);
    if (status >= 0) status = gnutls_session_ticket_key_generate(&front->mTicketKey);
    if (status < 0) {
        *error = std::string("cannot set up TLS: ") + gnutls_strerror(status);
        return nullptr;
    }
    return front;
}

TlsFront::~TlsFront() {
    stopAll();
    if (mTicketKey.data != nullptr) {
        gnutls_memset(mTicketKey.data, 0, mTicketKey.size);
        gnutls_free(mTicketKey.data);
    }
    if (mPriority != nullptr) gnutls_priority_deinit(mPriority);
    if (mCredentials != nullptr) gnutls_certificate_free_credentials(mCredentials);
}

unique_fd TlsFront::accept(unique_fd* peer, std::chrono::milliseconds limit,
                           std::chrono::milliseconds headTime,
                           const std::function<void(int outer, int plain)>& handOver) {
    const int fd = peer->get();
    auto c = std::make_unique<Connection>();
    c->headTime = headTime;
    if (gnutls_init(&c->session, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL) < 0 ||
        gnutls_priority_set(c->session, mPriority) < 0 ||
        gnutls_credentials_set(c->session, GNUTLS_CRD_CERTIFICATE, mCredentials) < 0 ||
        gnutls_session_ticket_enable_server(c->session, &mTicketKey) < 0) {
        return {};
    }
    gnutls_certificate_server_set_request(c->session, GNUTLS_CERT_IGNORE);
    gnutls_handshake_set_max_packet_length(c->session, kMaxHandshakeMessage);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return {};
    gnutls_transport_set_int(c->session, fd);

    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const int status = gnutls_handshake(c->session);
        if (status == 0) break;
        if (!again(status)) return {};
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, short(gnutls_record_get_direction(c->session) ? POLLOUT : POLLIN), 0};
        // A bridge that stops shuts the socket down, which ends the wait.
        if (poll(&p, 1, int(left.count())) < 0 && errno != EINTR) return {};
    }

    unique_fd plain;
    if (!android::base::Socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, &c->inner, &plain)) {
        return {};
    }
    keepAboveSelect(&c->inner);
    keepAboveSelect(&plain);
    std::lock_guard<std::mutex> guard(mLock);
    if (mStopping) return {};
    handOver(fd, plain.get());
    c->outer = std::move(*peer);
    Connection* raw = c.get();
    mConnections.push_back(std::move(c));
    raw->thread = std::thread([raw] { pump(raw); });
    return plain;
}

void TlsFront::pump(Connection* c) {
    const int outer = c->outer.get();
    const int inner = c->inner.get();
    char in[kChunk];  // from the peer, on its way in
    size_t inAt = 0;
    size_t inEnd = 0;
    char out[kChunk];  // from the bridge, on its way out; a send that must wait is repeated
    size_t outAt = 0;
    size_t outEnd = 0;
    bool peerOpen = true;    // the peer may still send
    bool bridgeOpen = true;  // the bridge may still send
    bool innerShut = false;  // the plain side has been told that the peer sends no more
    // The request's head stays here until it is whole (or kMaxHead long, or the peer stopped
    // sending): the first look behind waits for a slow head with the socket's low-water mark,
    // which a socket pair's poll ignores, so that one byte at a time would keep it looking.
    bool holding = true;
    const Clock::time_point headDeadline = Clock::now() + c->headTime;
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        bool progress = false;
        const bool roomToRead = holding ? inEnd < kMaxHead : inAt == inEnd;
        if (peerOpen && roomToRead) {
            const size_t from = holding ? inEnd : 0;
            const size_t room = holding ? kMaxHead - inEnd : sizeof in;
            const ssize_t got = gnutls_record_recv(c->session, in + from, room);
            if (got > 0) {
                if (!holding) inAt = 0;
                inEnd = from + size_t(got);
                // A blank line that ends the head may straddle two records.
                const size_t look = from >= 3 ? from - 3 : 0;
                if (holding && std::string_view(in + look, inEnd - look).find("\r\n\r\n") !=
                                       std::string_view::npos) {
                    holding = false;
                }
                progress = true;
            } else if (!again(got)) {
                // The peer's close_notify, its connection's end, or a broken record.
                peerOpen = false;
                progress = true;
            }
        }
        if (holding && (!peerOpen || inEnd >= kMaxHead)) holding = false;
        if (holding && Clock::now() >= headDeadline) break;
        if (!holding && inAt < inEnd) {
            const ssize_t sent = send(inner, in + inAt, inEnd - inAt, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (sent > 0) {
                inAt += size_t(sent);
                progress = true;
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
        if (!peerOpen && !innerShut && inAt == inEnd) {
            shutdown(inner, SHUT_WR);
            innerShut = true;
        }
        if (bridgeOpen && outAt == outEnd) {
            const ssize_t got = recv(inner, out, sizeof out, MSG_DONTWAIT);
            if (got > 0) {
                outAt = 0;
                outEnd = size_t(got);
                progress = true;
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                bridgeOpen = false;
                progress = true;
            }
        }
        if (outAt < outEnd) {
            const ssize_t sent = gnutls_record_send(c->session, out + outAt, outEnd - outAt);
            if (sent > 0) {
                outAt += size_t(sent);
                progress = true;
            } else if (!again(sent)) {
                break;
            }
        }
        // The bridge has ended the connection and all it said is out.
        if (!bridgeOpen && outAt == outEnd) {
            gnutls_bye(c->session, GNUTLS_SHUT_WR);
            break;
        }
        if (progress) {
            lastProgress = Clock::now();
            continue;
        }
        const bool reading = peerOpen && (holding ? inEnd < kMaxHead : inAt == inEnd);
        // Decrypted bytes that GnuTLS holds do not wake poll.
        if (reading && gnutls_record_check_pending(c->session) > 0) continue;
        const bool waiting = inAt < inEnd || outAt < outEnd;
        if (waiting && !holding && Clock::now() - lastProgress > kStall) break;
        pollfd p[2] = {{outer, 0, 0}, {inner, 0, 0}};
        if (reading) p[0].events |= POLLIN;
        if (outAt < outEnd) p[0].events |= POLLOUT;
        if (bridgeOpen && outAt == outEnd) p[1].events |= POLLIN;
        if (!holding && inAt < inEnd) p[1].events |= POLLOUT;
        auto wait = std::chrono::milliseconds(1000);
        if (holding) {
            // Rounded up, so that the wait ends past the deadline rather than just before it.
            wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          headDeadline - Clock::now()) +
                                          std::chrono::milliseconds(1));
        }
        if (poll(p, 2, int(std::max<int64_t>(wait.count(), 0))) < 0 && errno != EINTR) break;
        // Shut down by stopAll, or gone, with nothing more to move.
        if ((p[0].revents & (POLLHUP | POLLERR)) != 0 && !peerOpen) break;
    }
    // Closed when reaped: stopAll may still shut them down, and a closed number could be
    // another connection's by then.
    shutdown(outer, SHUT_RDWR);
    shutdown(inner, SHUT_RDWR);
    c->done = true;
}

void TlsFront::stopAll() {
    std::list<std::unique_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> guard(mLock);
        mStopping = true;
        for (const auto& c : mConnections) {
            shutdown(c->outer.get(), SHUT_RDWR);
            shutdown(c->inner.get(), SHUT_RDWR);
        }
        all.swap(mConnections);
    }
    for (const auto& c : all) c->thread.join();
}

void TlsFront::reap() {
    std::list<std::unique_ptr<Connection>> done;
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (auto it = mConnections.begin(); it != mConnections.end();) {
            if ((*it)->done) {
                done.splice(done.end(), mConnections, it++);
            } else {
                ++it;
            }
        }
    }
    for (const auto& c : done) c->thread.join();
}

}  // namespace rds
