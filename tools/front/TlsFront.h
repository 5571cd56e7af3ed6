// TLS for the browser's side of the bridge's port (HTTPS and WSS), on GnuTLS, the library that
// Debian's LibVNCServer is built with, so it adds nothing to the process.
//
// The bridge ends TLS itself instead of leaving it to LibVNCServer's own WebSocket TLS: that
// reads the certificate and key again for each connection, runs its handshake with no time
// limit inside the call that takes the socket, and would serve only noVNC's WebSocket, not the
// page's files or WebRTC's signaling. Here a connection's handshake has a deadline and runs
// while the connection holds its place among the strangers; after it, the connection's plain
// bytes pass through one end of a socket pair, so that everything behind (the sniffer, the
// page, noVNC's WebSocket in LibVNCServer, WebRTC's signaling) serves it as it serves a plain
// connection. A thread a connection moves the bytes both ways; a peer that stops reading holds
// up only its own connection, which ends after kStall without progress.
#pragma once

#include <gnutls/gnutls.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <android-base/unique_fd.h>

namespace rds {

class TlsFront {
  public:
    // A certificate chain and a key in PEM, with room for a long chain.
    static constexpr size_t kMaxFile = 64 * 1024;
    static constexpr std::chrono::seconds kStall{30};

    // Reads the certificate chain and the key (each a regular file of at most kMaxFile) and
    // checks that they belong together. Null with *error, which names the files but never
    // holds anything read from the key.
    static std::unique_ptr<TlsFront> load(const std::string& certFile, const std::string& keyFile,
                                          std::string* error);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // Runs the server's handshake on *fd (a ClientHello unread in it) within limit. Then
    // handOver(the peer's socket, the plain side) runs, *fd becomes this object's, and the
    // connection's plain bytes are read and written on the descriptor returned. None when the
    // handshake failed or did not end in time; *fd is then still the caller's.
    //
    // The first plain bytes reach the descriptor returned once they hold a request's head
    // through its blank line, or kMaxHead of them, or the peer sent its last; a connection
    // with none of these within headTime of the handshake ends then. A slow request costs a
    // wake-up a record, and one that stalls none.
    android::base::unique_fd accept(android::base::unique_fd* fd, std::chrono::milliseconds limit,
                                    std::chrono::milliseconds headTime,
                                    const std::function<void(int outer, int plain)>& handOver);
    // Ends every connection and joins their threads; later handshakes fail.
    void stopAll();
    // Joins the threads of connections that have ended.
    void reap();

  private:
    struct Connection;
    TlsFront() = default;
    static void pump(Connection* c);

    gnutls_certificate_credentials_t mCredentials = nullptr;
    gnutls_priority_t mPriority = nullptr;
    gnutls_datum_t mTicketKey{nullptr, 0};

    std::mutex mLock;
    std::list<std::unique_ptr<Connection>> mConnections;
    bool mStopping = false;
};

}  // namespace rds
