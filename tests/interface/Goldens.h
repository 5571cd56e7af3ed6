// The pinned bytes of every request and reply of the remote-desktop interface. The values are
// those that RecordingService answers by default, so stub tests can compare against them.
#pragma once

#include "InterfaceFakes.h"

namespace android::test::golden {

// Offset of the first argument: every request starts with a 92-byte token.
constexpr size_t kArgs = 92;

Bytes getScreenInfoRequest();
// Width 1080, height 1920, format 3, preferFB0 set, composerFlag clear.
Bytes startRequest();
// Width -1, height 0, format 0, preferFB0 clear, composerFlag set.
Bytes startOddRequest();
// The listener's binder object stands at kArgs with index 0.
Bytes setListenerRequest();
Bytes setNullListenerRequest();
// Two rectangles: (0, 0, 720, 64) and (10, 1200, 20, 1280).
Bytes captureRequest();
Bytes captureEmptyRequest();
Bytes clearListenerRequest();
Bytes stopRequest();
// To the client: the region of captureRequest().
Bytes screenUpdatedRequest();

Bytes screenInfoReply();
// The frame descriptor's object stands at kStartReplyFd with index 0.
constexpr size_t kStartReplyFd = 60;
Bytes startReply();
Bytes failedStartReply();
Bytes resultReply(bool result);

}  // namespace android::test::golden
