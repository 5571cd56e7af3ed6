// logcat's filter specs as the tools' --log-filter takes them: which priority each tag is
// written from, over the tool's --log-level.
#include <gtest/gtest.h>

#include <android/log.h>

#include "client/ClientCli.h"
#include "common/LogFilter.h"
#include "daemon/DaemonOptions.h"
#include "vnc/VncOptions.h"

namespace rds {
namespace {

constexpr int V = ANDROID_LOG_VERBOSE, D = ANDROID_LOG_DEBUG, I = ANDROID_LOG_INFO,
              W = ANDROID_LOG_WARN, E = ANDROID_LOG_ERROR, F = ANDROID_LOG_FATAL,
              S = ANDROID_LOG_SILENT;

TEST(LogFilterTest, GivesEachTagItsPriority) {
    struct Case {
        std::vector<std::string> specs;  // one --log-filter each
        int service, binder, other;      // with --log-level warn
        int lowest;
    };
    const Case cases[] = {
            {{}, W, W, W, W},
            {{"RemoteDesktopService:F"}, F, W, W, W},
            {{"RemoteDesktopService:S"}, S, W, W, W},
            // ANDROID_LOG_TAGS's form: one string, blank-separated; commas as well.
            {{"*:S binder:W"}, S, W, S, W},
            {{"*:s\tbinder:w,RemoteDesktopService:v"}, V, W, S, V},
            {{"  binder:E  "}, W, E, W, W},
            // A tag alone admits all of it, "*" alone debug and up.
            {{"binder"}, W, V, W, V},
            {{"*"}, D, D, D, D},
            // Later specs win, within one option and across options.
            {{"binder:I binder:F"}, W, F, W, W},
            {{"*:E", "*:I", "binder:D"}, I, D, I, D},
            // Tags are matched whole and in their case.
            {{"Binder:S", "RemoteDesktop:S"}, W, W, W, W},
            {{"a:b:E"}, W, W, W, W},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.specs));
        LogFilter filter;
        std::string why;
        for (const std::string& spec : c.specs) ASSERT_TRUE(filter.add(spec, &why)) << why;
        EXPECT_EQ(filter.priorityFor("RemoteDesktopService", W), c.service);
        EXPECT_EQ(filter.priorityFor("binder", W), c.binder);
        EXPECT_EQ(filter.priorityFor("remotedesktopd", W), c.other);
        EXPECT_EQ(filter.priorityFor(nullptr, W), c.other);
        EXPECT_EQ(filter.lowestPriority(W), c.lowest);
    }
    LogFilter colon;
    std::string why;
    ASSERT_TRUE(colon.add("a:b:E", &why));
    EXPECT_EQ(colon.priorityFor("a:b", W), E);
}

TEST(LogFilterTest, RefusesABadSpecWhole) {
    const char* const bad[] = {"",   " , ",         "binder:",           "binder:X", "binder:WE",
                               ":W", "binder:W :E", "binder:W rds:warn", "*:1"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        LogFilter filter;
        std::string why;
        EXPECT_FALSE(filter.add(text, &why));
        EXPECT_FALSE(why.empty());
        // Nothing of a refused option is kept, not even its good specs.
        EXPECT_EQ(filter.priorityFor("binder", W), W);
    }
}

// The daemon and both tools take the option, and it reaches their log set-up.
TEST(LogFilterTest, EveryToolTakesIt) {
    DaemonOptions daemon;
    std::string error;
    ASSERT_TRUE(parseDaemonArguments(
            {"remotedesktopd", "--log-level", "warn", "--log-filter", "RemoteDesktopService:F"},
            &daemon, &error))
            << error;
    EXPECT_EQ(daemon.logFilter.priorityFor("RemoteDesktopService", daemon.logPriority), F);
    EXPECT_EQ(daemon.logFilter.priorityFor("binder", daemon.logPriority), W);

    ClientOptions client;
    ASSERT_TRUE(parseArguments({"rdsctl", "--log-filter=*:S", "info", "--log-filter", "binder:I"},
                               &client, &error))
            << error;
    EXPECT_EQ(client.logFilter.priorityFor("binder", client.logPriority), I);
    EXPECT_EQ(client.logFilter.priorityFor("rdsctl", client.logPriority), S);

    const VncCommandLine vnc = parseVncArguments({"rdsvnc", "--log-filter", "rdsvnc:E"}, "/web");
    ASSERT_EQ(vnc.outcome, OptionParser::Outcome::kRun) << vnc.error;
    EXPECT_EQ(vnc.logFilter.priorityFor("rdsvnc", vnc.bridge.logPriority), E);
}

}  // namespace
}  // namespace rds
