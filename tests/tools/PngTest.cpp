#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "imaging/Png.h"

namespace rds {
namespace {

class PngTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // pointer to a literal.
        char dir[] = "/tmp/rds-png-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        mDir = dir;
    }
    void TearDown() override {
        const std::string command = "rm -rf '" + mDir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    std::string mDir;
};

TEST_F(PngTest, RoundTripsOpaquePixelsAtOddSizes) {
    // An odd width catches row-stride mistakes; distinct pixels catch transposition.
    Image image(7, 3);
    for (int y = 0; y < 3; ++y) {
        // The largest values are 6 * 36 = 216 and 2 * 120 = 240, so nothing wraps in eight bits
        // and no two pixels are alike.
        for (int x = 0; x < 7; ++x)
            image.at(x, y) = Rgba{uint8_t(x * 36), uint8_t(y * 120), 7, 255};
    }
    const std::string path = mDir + "/odd.png";
    std::string error;
    ASSERT_TRUE(writePng(path, image, &error)) << error;
    Image back;
    ASSERT_TRUE(readPng(path, &back, &error)) << error;
    ASSERT_EQ(back.width(), 7);
    ASSERT_EQ(back.height(), 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) EXPECT_EQ(back.at(x, y), image.at(x, y)) << x << "," << y;
    }
    // After a successful write only the final name may remain.
    EXPECT_FALSE(exists(path + ".partial"));
}

TEST_F(PngTest, ScreensAreSavedOpaque) {
    const std::string path = mDir + "/alpha.png";
    std::string error;
    // Alpha goes in as 0 and must come back as 255 with the colours unchanged, not multiplied by
    // it.
    ASSERT_TRUE(writePng(path, Image(2, 2, Rgba{10, 20, 30, 0}), &error)) << error;
    Image back;
    ASSERT_TRUE(readPng(path, &back, &error)) << error;
    EXPECT_EQ(back.at(1, 1), (Rgba{10, 20, 30, 255}));
}

TEST_F(PngTest, UnwritablePathIsReportedWithThePath) {
    const std::string path = mDir + "/missing/dir/out.png";
    std::string error;
    EXPECT_FALSE(writePng(path, Image(1, 1), &error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(writePng(mDir + "/empty.png", Image(), &error));
    EXPECT_FALSE(exists(mDir + "/empty.png"));
}

// Each refusal names the file and says what is wrong with it in words, never libpng's bare
// "Read Error".
TEST_F(PngTest, ReadingSomethingElseFails) {
    Image picture(4, 3);
    std::string error;
    const std::string good = mDir + "/good.png";
    ASSERT_TRUE(writePng(good, picture, &error)) << error;
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const struct {
        const char* name;
        std::string content;
        const char* says;
    } cases[] = {
            {"text.png", "not a picture", "it is not a PNG picture"},
            {"jpeg.png", "\xff\xd8\xff\xe0\x00\x10JFIF\x00", "it is not a PNG picture"},
            {"short.png", "\x89PN", "it is not a PNG picture"},
            {"empty.png", "", "the file is empty, not a PNG picture"},
            {"cut.png", bytes.substr(0, 40), "cut short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = mDir + "/" + c.name;
        std::ofstream(path, std::ios::binary) << c.content;
        Image image;
        EXPECT_FALSE(readPng(path, &image, &error));
        EXPECT_EQ(error.find("cannot read " + path + ": "), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find("Read Error"), std::string::npos) << error;
    }
    Image image;
    EXPECT_FALSE(readPng(mDir + "/absent.png", &image, &error));
}

}  // namespace
}  // namespace rds
