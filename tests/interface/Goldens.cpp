#include "Goldens.h"

namespace android::test::golden {

namespace {

const Bytes kRegionOfTwo = {
        0x02, 0x00, 0x00, 0x00,  // rectangle count 2
        0x00, 0x00, 0x00, 0x00,  // [0] left 0
        0x00, 0x00, 0x00, 0x00,  // [0] top 0
        0xd0, 0x02, 0x00, 0x00,  // [0] right 720
        0x40, 0x00, 0x00, 0x00,  // [0] bottom 64
        0x0a, 0x00, 0x00, 0x00,  // [1] left 10
        0xb0, 0x04, 0x00, 0x00,  // [1] top 1200
        0x14, 0x00, 0x00, 0x00,  // [1] right 20
        0x00, 0x05, 0x00, 0x00,  // [1] bottom 1280
};

}  // namespace

Bytes getScreenInfoRequest() {
    return serviceToken();
}

Bytes startRequest() {
    return cat({serviceToken(),
                {
                        0x38, 0x04, 0x00, 0x00,  // preferred width 1080
                        0x80, 0x07, 0x00, 0x00,  // preferred height 1920
                        0x03, 0x00, 0x00, 0x00,  // preferred format 3 (RGBA_8888)
                        0x01, 0x00, 0x00, 0x00,  // preferFB0: set
                        0x00, 0x00, 0x00, 0x00,  // composerFlag: clear
                }});
}

Bytes startOddRequest() {
    return cat({serviceToken(),
                {
                        0xff, 0xff, 0xff, 0xff,  // preferred width -1
                        0x00, 0x00, 0x00, 0x00,  // preferred height 0
                        0x00, 0x00, 0x00, 0x00,  // preferred format 0 (unknown)
                        0x00, 0x00, 0x00, 0x00,  // preferFB0: clear
                        0x01, 0x00, 0x00, 0x00,  // composerFlag: set
                }});
}

Bytes setListenerRequest() {
    return cat({serviceToken(),
                {
                        0x52, 0x44, 0x4e, 0x42,  // object tag "BNDR": a binder
                        0x00, 0x00, 0x00, 0x00,  // object table index 0
                }});
}

Bytes setNullListenerRequest() {
    return cat({serviceToken(),
                {
                        0x4c, 0x4c, 0x55, 0x4e,  // object tag "NULL": the null binder
                        0x00, 0x00, 0x00, 0x00,  // no index
                }});
}

Bytes captureRequest() {
    return cat({serviceToken(), kRegionOfTwo});
}

Bytes captureEmptyRequest() {
    return cat({serviceToken(),
                {
                        0x00, 0x00, 0x00, 0x00,  // rectangle count 0
                }});
}

Bytes clearListenerRequest() {
    return serviceToken();
}

Bytes stopRequest() {
    return serviceToken();
}

Bytes screenUpdatedRequest() {
    return cat({clientToken(), kRegionOfTwo});
}

Bytes screenInfoReply() {
    return {
            0x38, 0x04, 0x00, 0x00,  // width 1080
            0x80, 0x07, 0x00, 0x00,  // height 1920
            0x04, 0x00, 0x00, 0x00,  // bytes per pixel 4
            0x03, 0x00, 0x00, 0x00,  // format 3 (RGBA_8888)
    };
}

Bytes startReply() {
    return {
            0x01, 0x00, 0x00, 0x00,  // result 1: running
            0xd0, 0x02, 0x00, 0x00,  // width 720
            0x00, 0x05, 0x00, 0x00,  // height 1280
            0x04, 0x00, 0x00, 0x00,  // bytes per pixel 4
            0x03, 0x00, 0x00, 0x00,  // format 3 (RGBA_8888)
            0x04, 0x00, 0x00, 0x00,  // detail.bpp 4
            0x00, 0x00, 0x00, 0x00,  // detail.redOffset 0
            0x08, 0x00, 0x00, 0x00,  // detail.redLength 8
            0x08, 0x00, 0x00, 0x00,  // detail.greenOffset 8
            0x08, 0x00, 0x00, 0x00,  // detail.greenLength 8
            0x10, 0x00, 0x00, 0x00,  // detail.blueOffset 16
            0x08, 0x00, 0x00, 0x00,  // detail.blueLength 8
            0x18, 0x00, 0x00, 0x00,  // detail.alphaOffset 24
            0x08, 0x00, 0x00, 0x00,  // detail.alphaLength 8
            0x02, 0x00, 0x00, 0x00,  // FDType 2: shared memory
            0x20, 0x20, 0x44, 0x46,  // object tag "FD  ": the frame descriptor
            0x00, 0x00, 0x00, 0x00,  // object table index 0
    };
}

Bytes failedStartReply() {
    return {
            0x00, 0x00, 0x00, 0x00,  // result 0, and nothing after it
    };
}

Bytes resultReply(bool result) {
    return {
            uint8_t(result ? 0x01 : 0x00), 0x00, 0x00, 0x00,  // result
    };
}

}  // namespace android::test::golden
