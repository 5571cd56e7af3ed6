// The one option parser of remotedesktopd, rdsctl and rdsvnc: its spellings, and that the three
// tools word the same mistake the same way.
#include <gtest/gtest.h>

#include "client/ClientCli.h"
#include "common/OptionParser.h"
#include "daemon/DaemonOptions.h"
#include "vnc/VncOptions.h"

namespace rds {
namespace {

// The defaults double as the expected values of options a case leaves out.
struct Taken {
    std::string name;
    std::string value;
    int count = 0;
    bool flag = false;
};

// The handlers write through t, so it must outlive the parser. A handler returns false to refuse
// its value and may give the reason in why. The null placeholder marks an option without a value.
// --help and --version are not declared here; the parser answers to them by itself.
OptionParser sample(Taken* t) {
    return OptionParser({
            {"name", 'n', "TEXT", "a value",
             [t](const std::string& v, std::string*) {
                 t->name = v;
                 return true;
             }},
            {"count", 'c', "N", "a number",
             [t](const std::string& v, std::string* why) {
                 // Checked before std::stoi, which throws on an empty string or on one without a
                 // leading number, and would read "3x" as 3.
                 if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) {
                     *why = "digits only";
                     return false;
                 }
                 t->count = std::stoi(v);
                 return true;
             }},
            {"flag", 'f', nullptr, "a flag",
             [t](const std::string&, std::string*) {
                 t->flag = true;
                 return true;
             }},
    });
}

TEST(OptionParserTest, TakesEverySpelling) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
        int count;
        bool flag;
        std::vector<std::string> operands;
    };
    // The leading "p" stands for the program's name and never shows up among the operands.
    // "--name=a=b" is split at the first equals sign only, leaving "a=b". A lone dash is an
    // operand, and operands may stand between options.
    const Case cases[] = {
            {{"p", "--name", "a", "--count=3"}, "a", 3, false, {}},
            {{"p", "--name=a=b", "-c", "4", "-f"}, "a=b", 4, true, {}},
            {{"p", "-nx", "-c5"}, "x", 5, false, {}},
            {{"p", "one", "--flag", "two"}, "", 0, true, {"one", "two"}},
            // A value may start with a dash; after "--" everything is an operand.
            {{"p", "--name", "-f", "--", "--count=1", "-"}, "-f", 0, false, {"--count=1", "-"}},
            {{"p", "-", "--name="}, "", 0, false, {"-"}},
            // A later option overrides an earlier one.
            {{"p", "--count", "1", "--count", "2"}, "", 2, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // A fresh Taken for each case, since a value left from the case before would hide an
        // option that was not taken.
        Taken t;
        std::vector<std::string> operands;
        std::string error;
        ASSERT_EQ(sample(&t).parse(c.args, &operands, &error), OptionParser::Outcome::kRun)
                << error;
        EXPECT_EQ(t.name, c.name);
        EXPECT_EQ(t.count, c.count);
        EXPECT_EQ(t.flag, c.flag);
        EXPECT_EQ(operands, c.operands);
    }
}

TEST(OptionParserTest, SaysWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Messages name an option by its long form even when the short one was typed: "-c" is reported
    // as --count. An unknown option is quoted without its value, so "--colour=red" gives
    // '--colour'. The handler's own reason follows the colon at the end.
    const Case cases[] = {
            {{"p", "--colour"}, "unknown option '--colour'"},
            {{"p", "--colour=red"}, "unknown option '--colour'"},
            {{"p", "-x"}, "unknown option '-x'"},
            {{"p", "--name"}, "option --name needs TEXT"},
            {{"p", "-c"}, "option --count needs N"},
            {{"p", "--flag=yes"}, "option --flag takes no value"},
            {{"p", "--help=me"}, "option --help takes no value"},
            {{"p", "--count", "x1"}, "bad value 'x1' for --count N: digits only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        Taken t;
        std::vector<std::string> operands;
        std::string error;
        EXPECT_EQ(sample(&t).parse(c.args, &operands, &error), OptionParser::Outcome::kError);
        EXPECT_EQ(error, c.error);
    }
}

// Both outcomes come back even with other options or operands on the line, so a caller has to look
// at the outcome before it uses what was parsed.
TEST(OptionParserTest, HelpAndVersionWinOverTheRest) {
    Taken t;
    std::vector<std::string> operands;
    std::string error;
    EXPECT_EQ(sample(&t).parse({"p", "--count", "1", "--help"}, &operands, &error),
              OptionParser::Outcome::kHelp);
    EXPECT_EQ(sample(&t).parse({"p", "-h"}, &operands, &error), OptionParser::Outcome::kHelp);
    EXPECT_EQ(sample(&t).parse({"p", "--version", "x"}, &operands, &error),
              OptionParser::Outcome::kVersion);
    const std::string help = sample(&t).helpText();
    // --version has no short letter; its line is indented by six spaces so that the long names
    // stay in one column.
    for (const char* line :
         {"  -n, --name TEXT", "  -f, --flag", "  -h, --help", "      --version"}) {
        EXPECT_NE(help.find(line), std::string::npos) << line << "\n" << help;
    }
}

// The same mistakes, worded alike by the three tools.
TEST(OptionParserTest, EveryToolWordsMistakesAlike) {
    // Hides the tools' different parse functions behind one call: the arguments after the
    // program's name go in, the error message comes out.
    struct Tool {
        const char* name;
        std::function<std::string(std::vector<std::string>)> error;
    };
    const Tool tools[] = {
            {"remotedesktopd",
             [](std::vector<std::string> args) {
                 DaemonOptions o;
                 std::string error;
                 args.insert(args.begin(), "remotedesktopd");
                 EXPECT_FALSE(parseDaemonArguments(args, &o, &error));
                 return error;
             }},
            {"rdsctl",
             [](std::vector<std::string> args) {
                 ClientOptions o;
                 std::string error;
                 // rdsctl also gets a command, so that "surplus" is one argument too many and does
                 // not stand where the command belongs.
                 args.insert(args.begin(), {"rdsctl", "info"});
                 EXPECT_FALSE(parseArguments(args, &o, &error));
                 return error;
             }},
            {"rdsvnc",
             [](std::vector<std::string> args) {
                 args.insert(args.begin(), "rdsvnc");
                 // This parser returns its outcome and error in one struct, where the other two
                 // return a bool and fill in a string.
                 const VncCommandLine c = parseVncArguments(args, "/web");
                 EXPECT_EQ(c.outcome, OptionParser::Outcome::kError);
                 return c.error;
             }},
    };
    struct Mistake {
        std::vector<std::string> args;
        const char* error;
    };
    // Each entry runs against each tool, so it may use only options that all three know.
    // "--socket" has no value at all, while "--socket=" has an empty one that is then refused;
    // that refusal comes without a reason, so its message ends at the placeholder.
    const Mistake mistakes[] = {
            {{"--nonsense"}, "unknown option '--nonsense'"},
            {{"--socket"}, "option --socket needs PATH"},
            {{"--socket="}, "bad value '' for --socket PATH"},
            {{"--version=2"}, "option --version takes no value"},
            {{"surplus"}, "unexpected argument 'surplus'"},
            {{"--log-filter", "binder:X"},
             "bad value 'binder:X' for --log-filter SPECS: 'binder:X' is not TAG:PRIORITY with "
             "PRIORITY one of V D I W E F S"},
    };
    for (const Tool& tool : tools) {
        for (const Mistake& m : mistakes) {
            SCOPED_TRACE(std::string(tool.name) + " " + ::testing::PrintToString(m.args));
            EXPECT_EQ(tool.error(m.args), m.error);
        }
    }
    // Both lines end in a newline, so the text can be printed as it stands.
    EXPECT_EQ(usageError("rdsvnc", "unknown option '-q'"),
              "rdsvnc: unknown option '-q'\nRun 'rdsvnc --help' for usage.\n");
}

TEST(OptionParserTest, BridgeBeyondLoopbackNeedsAPassword) {
    struct Case {
        std::vector<std::string> args;
        bool accepted;
    };
    // Any loopback address will do, IPv6 included, not just the usual one. The wildcard addresses
    // count as beyond loopback because they also listen on the outside interfaces. The last two
    // cases differ only in the password file, which alone turns refusal into acceptance; nothing
    // here creates that file.
    const Case cases[] = {
            {{"rdsvnc"}, true},
            {{"rdsvnc", "--listen", "127.0.0.2"}, true},
            {{"rdsvnc", "--listen=::1"}, true},
            {{"rdsvnc", "--listen", "0.0.0.0"}, false},
            {{"rdsvnc", "--listen", "::"}, false},
            {{"rdsvnc", "--listen", "192.0.2.1"}, false},
            {{"rdsvnc", "--listen", "192.0.2.1", "--password-file", "/p"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const VncCommandLine line = parseVncArguments(c.args, "/web");
        EXPECT_EQ(line.outcome == OptionParser::Outcome::kRun, c.accepted) << line.error;
    }
}

}  // namespace
}  // namespace rds
