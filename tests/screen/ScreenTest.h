// What the screen tests share: a recording composer registered for each test, captured log
// lines, and a service built against them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <LogCapture.h>
#include <RecordingComposer.h>
#include <RemoteDesktopService.h>
#include <RemoteDesktopServiceInspector.h>
#include <log/log.h>

namespace android::test {

// Values no step of the service writes, so an output or field that still holds one was not
// touched.
constexpr int kUntouched = 0x5a5a5a5a;
inline PixelFormatDetail untouchedDetail() {
    return {kUntouched, 1, 2, 3, 4, 5, 6, 7, 8};
}

inline std::string detailLine(const PixelFormatDetail& d) {
    return "RemoteDesktopService::getPixelFormatDetail() - bpp = " + std::to_string(d.bpp) +
           " red offset = " + std::to_string(d.redOffset) +
           ", red length = " + std::to_string(d.redLength) +
           ", green offset = " + std::to_string(d.greenOffset) +
           " green length = " + std::to_string(d.greenLength) +
           " , blue offset = " + std::to_string(d.blueOffset) +
           " blue length = " + std::to_string(d.blueLength) +
           ", alpha offset = " + std::to_string(d.alphaOffset) +
           " alpha length = " + std::to_string(d.alphaLength);
}

constexpr PixelFormatDetail kRgba8888Layout{4, 0, 8, 8, 8, 16, 8, 24, 8};
constexpr PixelFormatDetail kRgb565Layout{2, 11, 5, 5, 6, 0, 5, 0, 0};

class ScreenTest : public ::testing::Test {
  protected:
    void SetUp() override { composer = RecordingComposer::install(); }
    void TearDown() override { RecordingComposer::uninstall(); }

    // A service whose construction-time probe is already forgotten by the log and the composer.
    sp<RemoteDesktopService> makeService() {
        sp<RemoteDesktopService> service(new RemoteDesktopService);
        log.clear();
        composer->clearCalls();
        return service;
    }

    LogCapture log;
    sp<RecordingComposer> composer;
};

}  // namespace android::test
