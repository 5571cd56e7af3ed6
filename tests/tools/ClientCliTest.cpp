#include <gtest/gtest.h>
#include <remotedesktop/RemoteDesktopTypes.h>

#include <set>

#include "client/ClientCli.h"

namespace rds {
namespace {

// Puts the program's name in front, as main receives it, so the first given word lands at index 1.
std::vector<std::string> argv(std::initializer_list<const char*> words) {
    std::vector<std::string> args = {"rdsctl"};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

// One long line sets many options at once, mixing "--name value" with "--name=value" and placing
// --socket ahead of the command.
TEST(ClientCliTest, ParsesWhatEachCommandTakes) {
    ClientOptions o;
    std::string error;
    ASSERT_TRUE(parseArguments(argv({"--socket", "/run/x.sock", "capture", "-o", "out.png",
                                     "--size", "540x960", "--format", "rgb565", "--prefer-fb0",
                                     "--region", "10,20,30,40", "--timeout=250", "--continuous"}),
                               &o, &error))
            << error;
    EXPECT_EQ(o.command, "capture");
    EXPECT_EQ(o.socketPath, "/run/x.sock");
    EXPECT_EQ(o.output, "out.png");
    EXPECT_EQ(o.width, 540);
    EXPECT_EQ(o.height, 960);
    EXPECT_EQ(o.format, android::SCREEN_FORMAT_RGB_565);
    EXPECT_TRUE(o.preferFb0);
    EXPECT_TRUE(o.continuous);
    ASSERT_TRUE(o.haveRegion);
    // The option gives x, y, width and height, while Rect takes its edges: 10 + 30 = 40 on the
    // right and 20 + 40 = 60 at the bottom.
    EXPECT_EQ(o.region, android::Rect(10, 20, 40, 60));
    EXPECT_EQ(o.timeoutMillis, 250);

    // The same options object is parsed into again on purpose: the 540 and RGB 565 of the first
    // line must not survive, so the parser has to start from defaults each time.
    ASSERT_TRUE(parseArguments(argv({"watch", "--seconds", "3", "--socket=/s"}), &o, &error))
            << error;
    EXPECT_EQ(o.seconds, 3);
    EXPECT_EQ(o.socketPath, "/s");
    // Unset, the service chooses: size -1 and format 0 are what it takes as "no preference".
    EXPECT_EQ(o.width, -1);
    EXPECT_EQ(o.format, android::SCREEN_FORMAT_UNKNOWN);

    // A recording's encoder follows its container unless one is named.
    const struct {
        std::vector<std::string> args;
        const char* encoder;
    } records[] = {{argv({"record", "-o", "a.mkv"}), "x264"},
                   {argv({"record", "-o", "a.mp4", "--encoder", "openh264"}), "openh264"},
                   {argv({"record", "-o", "a.webm"}), "vp8"},
                   {argv({"record", "-o", "a.webm", "--encoder", "vp9", "--fps", "12"}), "vp9"}};
    for (const auto& r : records) {
        ClientOptions ro;
        ASSERT_TRUE(parseArguments(r.args, &ro, &error)) << error;
        // args[3] is the file name, after "rdsctl", "record" and "-o", so a failure says which
        // container was wrong.
        EXPECT_EQ(ro.encoder, r.encoder) << r.args[3];
    }
    // The fourth record is the one with --fps 12.
    ASSERT_TRUE(parseArguments(records[3].args, &o, &error));
    EXPECT_EQ(o.fps, 12);
}

// Names match in either case and with "_", "-" or nothing between the letters and digits, and a
// plain number is taken as the code itself.
TEST(ClientCliTest, FormatsByNameOrCode) {
    struct Case {
        const char* text;
        int code;
    };
    // "-1" must be read as the value of --format although it begins with a dash like an option.
    for (const Case& c : {Case{"rgba8888", 3}, Case{"RGBA_8888", 3}, Case{"bgra-8888", 2},
                          Case{"rgb565", 1}, Case{"0", 0}, Case{"7", 7}, Case{"-1", -1}}) {
        ClientOptions o;
        std::string error;
        ASSERT_TRUE(
                parseArguments(argv({"capture", "-o", "x.png", "--format", c.text}), &o, &error))
                << c.text << ": " << error;
        EXPECT_EQ(o.format, c.code) << c.text;
    }
}

TEST(ClientCliTest, RefusesBadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    const Case cases[] = {
            {argv({}), "no command"},
            {argv({"paint"}), "unknown command 'paint'"},
            {argv({"capture"}), "-o FILE.png"},
            {argv({"capture", "-o"}), "needs FILE.png"},
            {argv({"info", "--size", "10x10"}), "not taken by info"},
            {argv({"--size", "10x10", "info"}), "needs a command"},
            {argv({"capture", "-o", "x.png", "--size", "0x10"}), "'0x10'"},
            {argv({"capture", "-o", "x.png", "--size", "10"}), "'10'"},
            {argv({"capture", "-o", "x.png", "--size", "10x10x"}), "'10x10x'"},
            {argv({"capture", "-o", "x.png", "--format", "yuv"}), "'yuv'"},
            {argv({"capture", "-o", "x.png", "--region", "1,2,3"}), "'1,2,3'"},
            {argv({"capture", "-o", "x.png", "--region", "1,2,0,4"}), "'1,2,0,4'"},
            {argv({"capture", "-o", "x.png", "--region", "-1,2,3,4"}), "'-1,2,3,4'"},
            {argv({"capture", "-o", "x.png", "--timeout", "5s"}), "'5s'"},
            {argv({"capture", "-o", "x.png", "--prefer-fb0=yes"}), "takes no value"},
            {argv({"watch", "--seconds", "0"}), "'0'"},
            {argv({"stop", "now"}), "unexpected argument 'now'"},
            {argv({"record"}), "-o FILE.mp4, FILE.mkv or FILE.webm"},
            {argv({"record", "-o", "x.png"}), "-o FILE.mp4, FILE.mkv or FILE.webm"},
            {argv({"record", "-o", "x.avi"}),
             "none of .png, .jpg and .jpeg (a picture) nor .mp4, "
             ".mkv and .webm (a recording)"},
            {argv({"capture", "-o", "x.mkv"}), "-o FILE.png"},
            {argv({"record", "-o", "x.webm", "--encoder", "x264"}), "WebM file cannot hold H.264"},
            {argv({"record", "-o", "x.mp4", "--encoder", "vp9"}), "MP4 file cannot hold VP9"},
            {argv({"record", "-o", "x.mkv", "--encoder", "h265"}), "'h265'"},
            {argv({"record", "-o", "x.mkv", "--fps", "0"}), "'0'"},
            {argv({"watch", "--fps", "10"}), "not taken by watch"},
            {argv({"info", "--verbose"}), "unknown option '--verbose'"},
            {argv({"--socket", "", "info"}), "bad value"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        ClientOptions o;
        std::string error;
        EXPECT_FALSE(parseArguments(c.args, &o, &error));
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

// "capture --help" passes without the -o that capture otherwise requires, so asking for help has
// to waive the checks for missing arguments.
TEST(ClientCliTest, HelpNeedsNoCommand) {
    for (const auto& args :
         {argv({"--help"}), argv({"-h"}), argv({"help"}), argv({"capture", "--help"})}) {
        ClientOptions o;
        std::string error;
        ASSERT_TRUE(parseArguments(args, &o, &error)) << error;
        EXPECT_TRUE(o.help);
    }
}

// The help is made from the tables: every command and each of its options appears, so a new
// command cannot be added without being documented.
TEST(ClientCliTest, HelpComesFromTheCommandTable) {
    const std::string text = usage("rdsctl");
    std::set<std::string> names;
    for (const Command& c : commands()) {
        EXPECT_TRUE(names.insert(c.name).second) << "duplicate command " << c.name;
        // The two spaces before the name and the one after match its own entry in the list, not a
        // mention inside another sentence or a longer name.
        EXPECT_NE(text.find(std::string("  ") + c.name + " "), std::string::npos) << c.name;
        const std::string own = commandHelp("rdsctl", c);
        for (const char* option : c.options) {
            EXPECT_NE(own.find(option), std::string::npos) << c.name << " " << option;
            EXPECT_NE(text.find(option), std::string::npos) << option;
        }
        // Addresses are compared, not contents, so the lookup must return the entry of the table
        // itself; commands() therefore has to hand out the same lasting table on every call.
        EXPECT_EQ(findCommand(c.name), &c);
    }
    // The full set is spelled out, so adding or removing a command means changing this line too.
    EXPECT_EQ(names, (std::set<std::string>{"info", "capture", "watch", "record", "stop"}));
    // Scripts can act on exit codes, so the help must list each of these with its meaning.
    for (const char* code : {"3 daemon not", "4 permission denied", "5 a session", "6 no frame"}) {
        EXPECT_NE(text.find(code), std::string::npos) << code;
    }
}

}  // namespace
}  // namespace rds
