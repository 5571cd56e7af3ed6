// The server's side of an RFB handshake up to the security result, spoken by the bridge itself
// on each VNC viewer's socket, so that a viewer reaches the RFB server only once it has
// authenticated and been admitted: every step has its own time limit, and a viewer turned away
// is told why in the handshake's own failure message.
//
// Versions 3.3, 3.7 and 3.8 (others are taken as 3.3, and 3.8's successors as 3.8). A failure
// can carry a reason while the security types are offered, and after authentication in 3.8.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace rds {

class RfbHandshake {
  public:
    explicit RfbHandshake(int fd) : mFd(fd) {}

    // Sends the server's version and reads the viewer's; false when none comes in time or it is
    // not RFB 3.x.
    bool exchangeVersions(std::chrono::milliseconds limit);
    // The viewer's version, as the RFB server would have kept it.
    int minorVersion() const { return mMinor; }

    // Offers no authentication; false when the viewer does not take it in time.
    bool offerNone(std::chrono::milliseconds limit);
    // Offers VNC authentication and reads the response to a fresh challenge: false when it does
    // not come in time; else *right tells whether one of passwords answers the challenge.
    bool challenge(const std::vector<std::string>& passwords, std::chrono::milliseconds choice,
                   std::chrono::milliseconds response, bool* right);

    // Ends the security step: the viewer goes on with its init message.
    bool accept();
    // Turns the viewer away, with the reason where its version and the step leave room for one.
    void refuse(const std::string& reason);

  private:
    enum class Step { kVersion, kTypes, kResult };
    bool offer(unsigned char type, std::chrono::milliseconds limit);

    const int mFd;
    int mMinor = 3;
    Step mStep = Step::kVersion;
    unsigned char mType = 0;  // the security type offered
};

}  // namespace rds
