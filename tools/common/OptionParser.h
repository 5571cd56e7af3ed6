// The one way the tools take their options: long options as "--name value" or "--name=value",
// short ones as "-n value" or "-nvalue", flags alone, "--" ending the options, and operands
// (a command, a file) anywhere among them. Every tool words its errors the same way, and the
// table that parses an option also writes its line of the help.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace rds {

struct OptionSpec {
    const char* name;      // the long name without its dashes, "output"
    char shortName;        // 'o', or 0 for none
    const char* argument;  // what the value is called in the help ("FILE"); null for a flag
    const char* help;
    // Takes the value (empty for a flag). False rejects it; *detail may then say why.
    std::function<bool(const std::string& value, std::string* detail)> apply;
};

class OptionParser {
  public:
    enum class Outcome {
        kRun,      // the options were taken; go on
        kHelp,     // --help or -h was given
        kVersion,  // --version was given
        kError,    // a bad command line; *error says why
    };

    explicit OptionParser(std::vector<OptionSpec> options);

    // Parses args (args[0] is the program). Operands go to *operands in their order. Options
    // are applied as they come, so a later one overrides an earlier one. allowed, when set,
    // tells whether an option may appear after the operands seen so far (a command's own
    // options); its refusal is the error's text.
    Outcome parse(const std::vector<std::string>& args, std::vector<std::string>* operands,
                  std::string* error,
                  const std::function<bool(const OptionSpec& option,
                                           const std::vector<std::string>& operands,
                                           std::string* error)>& allowed = nullptr) const;

    // parse() for a tool that acts on --help and --version after parsing: they set *help and
    // *version. False for a bad command line.
    bool parseInto(const std::vector<std::string>& args, std::vector<std::string>* operands,
                   std::string* error, bool* help, bool* version,
                   const std::function<bool(const OptionSpec& option,
                                            const std::vector<std::string>& operands,
                                            std::string* error)>& allowed = nullptr) const;

    const OptionSpec* find(const std::string& longName) const;

    // One option's help: its spellings and value, then what it does, wrapped at 100 columns.
    static std::string helpLine(const OptionSpec& option);
    // The lines of every option, --help and --version last.
    std::string helpText() const;

  private:
    std::vector<OptionSpec> mOptions;
};

// The apply of an option whose value is a name or a path, taken as given into *field; an empty
// one is refused.
std::function<bool(const std::string& value, std::string* detail)> textOption(std::string* field);

// The version every tool prints for --version: "PROGRAM VERSION".
std::string versionLine(const std::string& program);
// The tools' version alone, as versionLine gives it.
std::string toolsVersion();

// The line a tool prints after a command-line error, before it exits with status 2.
std::string usageError(const std::string& program, const std::string& error);

}  // namespace rds
