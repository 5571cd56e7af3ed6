// Recordings made through the encoder seam, from the test card's frames, read back by ffprobe
// and ffmpeg; and what a recording does when its file cannot take the bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "VideoFile.h"
#include "composer/TestCard.h"
#include "media/FrameEncoder.h"
#include "media/Recording.h"

namespace rds {
namespace {

using namespace std::chrono_literals;

class RecordingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gst_init(nullptr, nullptr);
        char pattern[] = "/tmp/rds-media-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        mDir = pattern;
    }
    void TearDown() override {
        if (mMounted) umount2(mMount.c_str(), MNT_DETACH);
        std::system(("rm -rf '" + mDir + "'").c_str());
    }

    android::base::unique_fd create(const std::string& path) {
        return android::base::unique_fd(
                open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    }

    // frames of the test card (or, noisy, of pixels that no encoder compresses) at fps into r
    // through the named encoder; the number of frames pushed.
    int record(Recording& r, const std::string& encoder, int width, int height, int frames, int fps,
               bool noisy = false) {
        EncoderSettings settings;
        settings.encoder = encoder;
        settings.fps = fps;
        settings.bitrateKbps = noisy ? 20000 : 2000;
        const FrameShape shape{nullptr, width, height, 4, 0, 8, 16};
        std::string error;
        std::unique_ptr<FrameEncoder> e = FrameEncoder::create(
                shape, settings, [&r](GstBuffer* unit) { r.push(unit); }, &error);
        EXPECT_NE(e, nullptr) << error;
        if (e == nullptr) return 0;
        TestCard card(width, height, "recording test");
        std::vector<Rgba> noise(size_t(width) * size_t(height));
        uint32_t seed = 1;
        for (int i = 0; i < frames; ++i) {
            const uint8_t* pixels =
                    reinterpret_cast<const uint8_t*>(card.render(uint64_t(i)).row(0));
            if (noisy) {
                for (Rgba& p : noise) {
                    seed = seed * 1664525u + 1013904223u;
                    p = Rgba{uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8), 255};
                }
                pixels = reinterpret_cast<const uint8_t*>(noise.data());
            }
            if (!e->push(pixels, GstClockTime(i) * GST_SECOND / GstClockTime(fps))) return i;
        }
        EXPECT_TRUE(e->finish(30s, &error)) << error;
        return frames;
    }

    std::string mDir;
    std::string mMount;
    bool mMounted = false;
};

// Every container with each encoder it holds: the file decodes to every frame at its size, in
// the container and codec asked for, tells its duration, and its first picture is the test
// card's.
TEST_F(RecordingTest, EachContainerAndEncoderDecodesToTheCard) {
    const struct {
        const char* file;
        const char* encoder;
        const char* codec;
        const char* format;
    } cases[] = {
            {"card.mkv", "x264", "h264", "matroska,webm"},
            {"card.mp4", "x264", "h264", "mov,mp4,m4a,3gp,3g2,mj2"},
            {"card-openh264.mkv", "openh264", "h264", "matroska,webm"},
            {"card.webm", "vp8", "vp8", "matroska,webm"},
            {"card-vp9.webm", "vp9", "vp9", "matroska,webm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = mDir + "/" + c.file;
        Container container;
        VideoCodec codec;
        std::string error;
        ASSERT_TRUE(containerOf(path, &container, &error)) << error;
        ASSERT_TRUE(codecOfEncoder(c.encoder, &codec));
        std::unique_ptr<Recording> r =
                Recording::create(create(path), path, container, codec, 320, 240, 10, &error);
        ASSERT_NE(r, nullptr) << error;
        ASSERT_EQ(record(*r, c.encoder, 320, 240, 20, 10), 20);
        r->finish();
        ASSERT_TRUE(r->waitEnded(30s));
        EXPECT_EQ(r->error(), "");
        EXPECT_EQ(r->stats().frames, 20u);
        EXPECT_EQ(r->stats().dropped, 0u);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(uint64_t(st.st_size), r->stats().bytes);

        const test::VideoFacts facts = test::probeVideo(path);
        EXPECT_TRUE(facts.decoded) << facts.errors;
        EXPECT_EQ(facts.errors, "");
        EXPECT_EQ(facts.codec, c.codec);
        EXPECT_EQ(facts.format, c.format);
        EXPECT_EQ(facts.width, 320);
        EXPECT_EQ(facts.height, 240);
        EXPECT_EQ(facts.frames, 20);
        // 20 frames at 10 a second.
        EXPECT_NEAR(facts.seconds, 2.0, 0.15);
        Image first;
        ASSERT_TRUE(test::firstPicture(path, &first, &error)) << error;
        for (const std::string& wrong : test::cardMismatches(first, 40)) ADD_FAILURE() << wrong;
    }
}

TEST_F(RecordingTest, RefusesWhatAContainerCannotHold) {
    Container container;
    std::string error;
    for (const char* name : {"x.avi", "x.MKV", "x", "mkv", "x.mkv.png"}) {
        EXPECT_FALSE(containerOf(name, &container, &error)) << name;
    }
    EXPECT_NE(error.find(".mp4, .mkv or .webm"), std::string::npos) << error;
    const struct {
        Container container;
        VideoCodec codec;
        bool holds;
    } cases[] = {
            {Container::kMp4, VideoCodec::kH264, true},
            {Container::kMp4, VideoCodec::kVp8, false},
            {Container::kWebm, VideoCodec::kH264, false},
            {Container::kWebm, VideoCodec::kVp9, true},
            {Container::kMatroska, VideoCodec::kVp8, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(containerHolds(c.container, c.codec), c.holds);
        if (c.holds) continue;
        const std::string path = mDir + "/refused";
        EXPECT_EQ(Recording::create(create(path), path, c.container, c.codec, 320, 240, 10, &error),
                  nullptr);
        EXPECT_NE(error.find("cannot hold"), std::string::npos) << error;
    }
    EncoderSettings settings;
    settings.encoder = "h265";
    EXPECT_EQ(makeVideoEncoder(settings, &error), nullptr);
    EXPECT_NE(error.find("x264, openh264, vp8 or vp9"), std::string::npos) << error;
}

// A disk that fills up mid-recording ends the recording with the system's words for it, and
// what was written before still decodes.
TEST_F(RecordingTest, AFullDiskEndsTheRecordingWithAClearError) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting the small tmpfs that fills up needs root";
    mMount = mDir + "/small";
    ASSERT_EQ(mkdir(mMount.c_str(), 0700), 0);
    ASSERT_EQ(mount("rds-media-test", mMount.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k"),
              0)
            << std::strerror(errno);
    mMounted = true;
    const std::string path = mMount + "/full.mkv";
    std::string error;
    std::unique_ptr<Recording> r = Recording::create(create(path), path, Container::kMatroska,
                                                     VideoCodec::kH264, 640, 480, 30, &error);
    ASSERT_NE(r, nullptr) << error;
    // Noise at 20 Mbit/s: far beyond 256 KiB in the 60 frames.
    record(*r, "x264", 640, 480, 60, 30, true);
    ASSERT_TRUE(r->waitEnded(30s));
    EXPECT_NE(r->error().find("cannot write " + path + ": No space left on device after"),
              std::string::npos)
            << r->error();
    EXPECT_LE(r->stats().bytes, 256u * 1024u);
    GstBuffer* late = gst_buffer_new();
    r->push(late);  // ignored once it has failed
    gst_buffer_unref(late);
    const test::VideoFacts facts = test::probeVideo(path);
    EXPECT_GT(facts.frames, 0) << facts.errors;
}

// A file that stops taking bytes (a pipe nobody reads, as a stalled disk) never holds the
// encoder up: units beyond the queue's bound are dropped and counted, a key frame is asked
// for, and once the file drains the recording ends whole.
TEST_F(RecordingTest, AStalledFileDropsUnitsInsteadOfWaiting) {
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    android::base::unique_fd reader(pipeFds[0]);
    std::string error;
    std::unique_ptr<Recording> r = Recording::create(
            android::base::unique_fd(pipeFds[1]), "the pipe", Container::kMatroska,
            VideoCodec::kH264, 640, 480, 30, &error, 256 * 1024);
    ASSERT_NE(r, nullptr) << error;
    EXPECT_TRUE(r->wantsKeyFrame());  // none has come yet
    EXPECT_FALSE(r->wantsKeyFrame());
    ASSERT_EQ(record(*r, "x264", 640, 480, 60, 30, true), 60);
    const Recording::Stats stalled = r->stats();
    EXPECT_GT(stalled.dropped, 0u);
    EXPECT_EQ(stalled.frames + stalled.dropped, 60u);
    EXPECT_TRUE(r->wantsKeyFrame());
    EXPECT_FALSE(r->ended());

    std::thread drain([&reader] {
        char chunk[65536];
        while (read(reader.get(), chunk, sizeof chunk) > 0) {
        }
    });
    r->finish();
    EXPECT_TRUE(r->waitEnded(30s));
    EXPECT_EQ(r->error(), "");
    r.reset();  // closes the pipe's writing end: the reader sees its end
    drain.join();
}

}  // namespace
}  // namespace rds
