// The parsers of numbers and secrets that the tools read from files as well as from their
// command lines: a file can hold any byte, NUL included, and C-string APIs behind them would
// stop at one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "common/PasswordFile.h"
#include "common/ToolSupport.h"

namespace rds {
namespace {

using namespace std::string_literals;

TEST(StrictParsersTest, IntegersAreTheWholeText) {
    struct Case {
        std::string text;
        bool ok;
        int64_t value;
    };
    const Case cases[] = {
            {"0", true, 0},
            {"10001", true, 10001},
            {"-5", true, -5},
            {"20001", false, 0},  // above the range
            {"", false, 0},
            {" 7", false, 0},
            {"7 ", false, 0},
            {"7x", false, 0},
            // strtoll stops at the NUL, which is also the C string's end.
            {"\0"s, false, 0},
            {"7\0"s, false, 0},
            {"10001\0junk"s, false, 0},
            {"\0"
             "42"s,
             false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(quoted(c.text));
        int64_t value = -1;
        EXPECT_EQ(parseInt(c.text, -10, 20000, &value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(StrictParsersTest, QuotedShowsEveryByte) {
    EXPECT_EQ(quoted("uid 7"), "'uid 7'");
    EXPECT_EQ(quoted("\0"s), "'\\x00'");
    EXPECT_EQ(quoted("a\nb\x1b[2J\xff"), "'a\\x0ab\\x1b[2J\\xff'");
}

TEST(StrictParsersTest, PasswordIsTheFirstLineAndHoldsNoNul) {
    char folder[] = "/tmp/rds-password-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/password";
    struct Case {
        std::string content;
        const char* password;  // null: refused
        const char* says;
    };
    const Case cases[] = {
            {"s3cret\n# rotated monthly\n", "s3cret", ""},
            {"s3cret\r\n", "s3cret", ""},
            {"s3cret", "s3cret", ""},
            // What the comments hold is never used.
            {"s3cret\n\0\0"s, "s3cret", ""},
            {"\n", nullptr, "is empty"},
            // The empty password, as the DES key and libmosquitto would take it.
            {"\0secret\n"s, nullptr, "its first line holds a NUL byte"},
            {"sec\0ret"s, nullptr, "its first line holds a NUL byte"},
            {"secret\0\n"s, nullptr, "its first line holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(quoted(c.content));
        std::ofstream(path, std::ios::trunc) << c.content;
        std::string password;
        std::string error;
        const bool ok = readPasswordLine(path, "the password file", &password, &error);
        ASSERT_EQ(ok, c.password != nullptr) << error;
        if (ok) {
            EXPECT_EQ(password, c.password);
        } else {
            EXPECT_NE(error.find(path), std::string::npos) << error;
            EXPECT_NE(error.find(c.says), std::string::npos) << error;
        }
    }
    unlink(path.c_str());
    rmdir(folder);
}

}  // namespace
}  // namespace rds
