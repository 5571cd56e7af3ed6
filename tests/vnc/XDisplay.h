// A private X display for the desktop viewers: an Xvfb server of the test's own, and pictures of
// the windows on it, taken with xwd as a person's screenshot would be.
#pragma once

#include <string>

#include "Processes.h"
#include "imaging/Image.h"

namespace rds::e2e {

class XDisplay {
  public:
    // A screen large enough for a whole portrait or landscape panel and a window's menu bar.
    explicit XDisplay(const RuntimeDir& dir);
    ~XDisplay();  // the server stops with the object

    // The display's name for -display or DISPLAY (":N"); empty when Xvfb did not start.
    const std::string& name() const { return mName; }
    std::string log() const { return mServer.err(); }

    // The content of the first top-level window whose title holds titlePart; false with
    // *error while there is none or it cannot be read.
    bool grab(const std::string& titlePart, Image* picture, std::string* error);

  private:
    const RuntimeDir& mDir;
    Child mServer;
    std::string mName;
    int mGrabs = 0;
};

// Decodes an XWD file of a 24-bit true-colour window, as xwd writes it; false with *error.
bool readXwd(const std::string& path, Image* picture, std::string* error);

}  // namespace rds::e2e
