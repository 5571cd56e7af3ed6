#include "common/OptionParser.h"

#include <sstream>

namespace rds {

namespace {

// These two need no table entry. Their apply is null, so parse must recognise them by address
// before it reaches the call.
const OptionSpec kHelp{"help", 'h', nullptr, "show this help and exit", nullptr};
const OptionSpec kVersion{"version", 0, nullptr, "show the version and exit", nullptr};

std::string spelling(const OptionSpec& o) {
    return std::string("--") + o.name;
}

}  // namespace

OptionParser::OptionParser(std::vector<OptionSpec> options) : mOptions(std::move(options)) {}

bool OptionParser::parseInto(
        const std::vector<std::string>& args, std::vector<std::string>* operands,
        std::string* error, bool* help, bool* version,
        const std::function<bool(const OptionSpec&, const std::vector<std::string>&, std::string*)>&
                allowed) const {
    // *help and *version are only ever set to true here, so the caller must initialise them.
    switch (parse(args, operands, error, allowed)) {
        case Outcome::kError:
            return false;
        case Outcome::kHelp:
            *help = true;
            break;
        case Outcome::kVersion:
            *version = true;
            break;
        case Outcome::kRun:
            break;
    }
    return true;
}

// The table comes before the built-in pair, so an entry named 'help' would win over kHelp. The
// pointer may lead into mOptions and lasts no longer than the parser.
const OptionSpec* OptionParser::find(const std::string& longName) const {
    for (const OptionSpec& o : mOptions) {
        if (longName == o.name) return &o;
    }
    if (longName == kHelp.name) return &kHelp;
    if (longName == kVersion.name) return &kVersion;
    return nullptr;
}

OptionParser::Outcome OptionParser::parse(
        const std::vector<std::string>& args, std::vector<std::string>* operands,
        std::string* error,
        const std::function<bool(const OptionSpec&, const std::vector<std::string>&, std::string*)>&
                allowed) const {
    operands->clear();
    bool help = false;
    bool version = false;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone '-' and an empty argument are operands too, as is anything after '--'.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            operands->push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }

        const OptionSpec* option = nullptr;
        std::string value;
        bool haveValue = false;
        std::string given;  // as the user spelt the option, for the messages
        if (arg[1] == '-') {
            // Only the first '=' splits: '--output=a=b' gives the value 'a=b', and '--output='
            // gives an empty value, which is not the same as none.
            const size_t eq = arg.find('=');
            given = arg.substr(0, eq);
            option = find(given.substr(2));
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                haveValue = true;
            }
        } else {
            given = arg.substr(0, 2);
            for (const OptionSpec& o : mOptions) {
                if (o.shortName == arg[1]) option = &o;
            }
            if (arg[1] == kHelp.shortName) option = &kHelp;
            // '-ofile' gives the value 'file'. Short flags cannot be bundled: in '-ab' the 'b' is
            // taken as a value, which a flag refuses.
            if (arg.size() > 2) {
                value = arg.substr(2);
                haveValue = true;
            }
        }
        if (option == nullptr) {
            *error = "unknown option '" + given + "'";
            return Outcome::kError;
        }
        if (option == &kHelp || option == &kVersion) {
            if (haveValue) {
                *error = "option " + spelling(*option) + " takes no value";
                return Outcome::kError;
            }
            (option == &kHelp ? help : version) = true;
            continue;
        }
        // Asked before a value is looked for, so an option that is out of place is reported as
        // such and not as lacking its value.
        if (allowed && !allowed(*option, *operands, error)) return Outcome::kError;
        if (option->argument == nullptr && haveValue) {
            *error = "option " + spelling(*option) + " takes no value";
            return Outcome::kError;
        }
        if (option->argument != nullptr && !haveValue) {
            if (i + 1 >= args.size()) {
                *error = "option " + spelling(*option) + " needs " + option->argument;
                return Outcome::kError;
            }
            // The next argument is taken whatever it looks like, so '--output --help' gives the
            // value '--help'.
            value = args[++i];
        }
        std::string detail;
        if (!option->apply(value, &detail)) {
            *error = option->argument != nullptr
                             ? "bad value '" + value + "' for " + spelling(*option) + " " +
                                       option->argument
                             : "option " + spelling(*option) + " cannot be used here";
            if (!detail.empty()) *error += ": " + detail;
            return Outcome::kError;
        }
    }
    // Reached only when the whole line was good, so a bad option after --help is still an error.
    // With both given, help wins.
    if (help) return Outcome::kHelp;
    if (version) return Outcome::kVersion;
    return Outcome::kRun;
}

std::string OptionParser::helpLine(const OptionSpec& o) {
    constexpr size_t kIndent = 28;
    constexpr size_t kWidth = 100;
    std::string flag = o.shortName != 0 ? std::string("-") + o.shortName + ", " : "    ";
    flag += spelling(o);
    if (o.argument != nullptr) flag += std::string(" ") + o.argument;
    std::string text = "  " + flag;
    // Keeps at least two blanks before the help: a text of 26 characters is padded by two, one of
    // 27 sends the help to the next line.
    if (text.size() + 1 >= kIndent) {
        text += "\n" + std::string(kIndent, ' ');
    } else {
        text += std::string(kIndent - text.size(), ' ');
    }
    size_t column = kIndent;
    std::istringstream words(o.help);
    bool first = true;
    for (std::string word; words >> word; first = false) {
        // The 1 is the blank before the word. A word too long for a line is not cut.
        if (!first && column + 1 + word.size() > kWidth) {
            text += "\n" + std::string(kIndent, ' ');
            column = kIndent;
        } else if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
    }
    return text + "\n";
}

std::string OptionParser::helpText() const {
    std::string text;
    for (const OptionSpec& o : mOptions) text += helpLine(o);
    return text + helpLine(kHelp) + helpLine(kVersion);
}

std::function<bool(const std::string& value, std::string* detail)> textOption(std::string* field) {
    // The pointer is captured, so the field must outlive the option.
    return [field](const std::string& v, std::string*) {
        *field = v;
        return !v.empty();
    };
}

std::string versionLine(const std::string& program) {
    return program + " " + toolsVersion() + "\n";
}

std::string toolsVersion() {
    return RDS_TOOLS_VERSION;
}

std::string usageError(const std::string& program, const std::string& error) {
    return program + ": " + error + "\nRun '" + program + " --help' for usage.\n";
}

}  // namespace rds
