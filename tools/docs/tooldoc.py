#!/usr/bin/env python3
"""Writes a tool's man page or its bash completion from the tool's own --help.

Every tool prints its help from the option table that also parses its command line
(tools/common/OptionParser), so the help is the one source: an option added to a table appears
in the man page and the completion at the next build. The help's layout is OptionParser's:

    Usage: TOOL SYNOPSIS

    Description, one paragraph.

    Commands:                       (rdsctl only; each command has its own --help)
      NAME      summary
    Options:
      -o, --output FILE.png     text, continued on lines
                                indented to the text's column
    Other paragraphs, such as "Exit status: 0 done, 1 ..., 2 ...".
"""

import argparse
import re
import subprocess
import sys

OPTION_LINE = re.compile(r"^  (?:-(?P<short>\w), |    )--(?P<long>[\w-]+)(?: (?P<arg>\S+))?(?:\s+(?P<text>.*))?$")
COMMAND_LINE = re.compile(r"^  (?P<name>[a-z][\w-]*)\s{2,}(?P<text>.*)$")
# An argument that names something on disk: the shell completes file names for it.
FILE_ARGUMENT = re.compile(r"^(FILE|PATH|DIR)")


class Option:
    def __init__(self, long, short, argument, text):
        self.long = long
        self.short = short
        self.argument = argument
        self.text = text


class Help:
    """A tool's help, taken apart."""

    def __init__(self, text):
        self.synopsis = ""
        self.description = []
        self.commands = []  # (name, summary)
        self.options = []
        self.paragraphs = []  # the paragraphs after the options: each a list of its lines
        self.parse(text.splitlines())

    def parse(self, lines):
        if not lines or not lines[0].startswith("Usage: "):
            raise ValueError("the help does not start with a 'Usage:' line")
        self.program, _, self.synopsis = lines[0][len("Usage: "):].partition(" ")
        blocks = []
        block = []
        for line in lines[1:] + [""]:
            if line.strip():
                block.append(line)
            elif block:
                blocks.append(block)
                block = []
        section = None
        for block in blocks:
            head = block[0]
            if head in ("Commands:", "Options:"):
                section = head
                block = block[1:]
            elif not head.startswith("  "):
                section = None
            if section == "Commands:":
                for line in block:
                    m = COMMAND_LINE.match(line)
                    if not m:
                        raise ValueError("not a command line: " + line)
                    self.commands.append((m["name"], m["text"]))
            elif section == "Options:":
                self.parse_options(block)
            elif not self.description and not self.options and not self.commands:
                self.description = [" ".join(line.strip() for line in block)]
            else:
                self.paragraphs.append([line.strip() for line in block])

    def parse_options(self, block):
        for line in block:
            m = OPTION_LINE.match(line)
            if m:
                self.options.append(Option(m["long"], m["short"], m["arg"], m["text"] or ""))
            elif line.startswith(" " * 8) and self.options:
                option = self.options[-1]
                option.text = (option.text + " " + line.strip()).strip()
            else:
                raise ValueError("not an option line: " + line)


def read_help(tool, *args):
    result = subprocess.run([tool, *args, "--help"], capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError(f"{tool} {' '.join(args)} --help exited with {result.returncode}: "
                           + result.stderr)
    return Help(result.stdout)


def tool_helps(tool):
    """The tool's help and, for a tool with commands, each command's."""
    main = read_help(tool)
    return main, [(name, read_help(tool, name)) for name, _ in main.commands]


# ---- roff

def dashes(word):
    """An option's dashes as minus signs, which a terminal shows as the '-' to type."""
    return word.replace("-", "\\-")


def roff_text(text):
    """Plain text for a line of roff: backslashes escaped, options' dashes as minus signs, and no
    line taken for a request."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?<![\w-])--?\w[\w-]*", lambda m: dashes(m[0]), text)
    text = text.replace("'-'", "'\\-'").replace(" - ", " \\- ")
    # A path or a file name is not to be broken at a hyphen: groff's man macros turn hyphenation
    # back on at every paragraph, so .nh alone does not hold.
    text = re.sub(r"(?<!\S)(?=\S*[/$])", r"\\%", text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def roff_option(option):
    spelling = f"\\fB{dashes('--' + option.long)}\\fR"
    if option.argument:
        spelling += f" \\fI{roff_text(option.argument)}\\fR"
    if option.short:
        spelling = f"\\fB\\-{option.short}\\fR, " + spelling
    return spelling


def roff_synopsis(program, synopsis):
    words = []
    for word in synopsis.split(" "):
        bare = word.strip("[]")
        if bare.startswith("-") or bare.islower():
            words.append(word.replace(bare, f"\\fB{roff_text(bare)}\\fR"))
        else:
            words.append(word.replace(bare, f"\\fI{roff_text(bare)}\\fR"))
    return f".SY {program}\n" + " ".join(words) + "\n.YS\n"


def exit_statuses(lines):
    """[(status, meaning)] from "Exit status: 0 done, 1 refused ..., 8 the ... ended." or from
    "Exit status:" followed by a line for each status; None for anything else."""
    if not lines[0].startswith("Exit status:"):
        return None
    head = lines[0][len("Exit status:"):].strip()
    if not head and len(lines) > 1:
        items = lines[1:]
    else:
        items = re.split(r",\s+(?=\d+ )", " ".join([head] + lines[1:]).rstrip("."))
    statuses = []
    for item in items:
        status, _, meaning = item.partition(" ")
        if not status.isdigit():
            return None
        statuses.append((status, meaning.strip().rstrip(".,;")))
    return statuses


# A paragraph that starts with a heading of a few words and a colon: "Log filters: ...".
SECTION_HEAD = re.compile(r"^([A-Z][a-z]+(?: [a-z]+){0,3}):\s+")


def man_page(tool, version, date, section, see_also):
    main, commands = tool_helps(tool)
    program = main.program
    summary = main.description[0] if main.description else ""
    first_sentence = re.split(r"(?<=[.:])\s", summary)[0].rstrip(".:")
    name_line = first_sentence[0].lower() + first_sentence[1:]
    out = [
        f'.TH {program.upper()} {section} "{date}" "{roff_text(version)}" "Remote desktop service"',
        ".ad l",
        ".SH NAME",
        f"{program} \\- {roff_text(name_line)}",
        ".SH SYNOPSIS",
    ]
    out.append(roff_synopsis(program, main.synopsis).rstrip("\n"))
    for name, help in commands:
        out.append(roff_synopsis(program, help.synopsis).rstrip("\n"))
    out += [".SH DESCRIPTION", roff_text(summary)]
    if commands:
        out.append(".SH COMMANDS")
        for name, help in commands:
            out.append(".TP")
            out.append(f"\\fB{name}\\fR")
            out.append(roff_text(" ".join(help.description)))
            if help.options:
                names = ", ".join(f"\\fB{dashes('--' + o.long)}\\fR" for o in help.options)
                out += [".br", f"Options: {names}."]
    out.append(".SH OPTIONS")
    for option in main.options:
        out += [".TP", roff_option(option), roff_text(option.text)]
    for lines in main.paragraphs:
        paragraph = " ".join(lines)
        statuses = exit_statuses(lines)
        if statuses:
            out.append(".SH EXIT STATUS")
            for status, meaning in statuses:
                out += [".TP", f"\\fB{status}\\fR", roff_text(meaning)]
        elif paragraph.startswith("Run '"):
            continue  # the pointer to each command's help: the man page has them all
        elif heading := SECTION_HEAD.match(paragraph):
            # "Log filters: ..." gets a section of its own.
            out += [f".SH {heading[1].upper()}", roff_text(paragraph[heading.end():])]
        else:
            out += [".PP", roff_text(paragraph)]
    variables = []
    for option in main.options:
        for variable in re.findall(r"\$([A-Z][A-Z0-9_]*)", option.text):
            if variable not in [v for v, _ in variables]:
                variables.append((variable, option))
    if variables:
        out.append(".SH ENVIRONMENT")
        for variable, option in variables:
            out += [".TP", f"\\fB{variable}\\fR",
                    f"read for the default of {roff_option(option)}; see there."]
    others = [name for name in see_also if name != program]
    if others:
        out.append(".SH SEE ALSO")
        out.append(",\n".join(f".BR {name} (1)" for name in others))
    return "\n".join(out) + "\n"


# ---- bash completion

def shell_word_list(words):
    return " ".join(words)


# The values an option's help names, read with its remarks in parentheses left out: a closed
# list, "verbose, debug, info, warn, error, fatal or silent", "0, 90, 180 or 270"; two that
# open the help or follow its colon, "card or gradient", "encoder: x264 or openh264"; the named
# ones of an open list, "rgba8888, bgra8888, rgb565 or a format code", whose others are typed.
CHOICES = re.compile(r"(?<![\w-])((?:[\w-]+, )+[\w-]+ or [\w-]+)(?=$|[ ]\(|[;,)])")
PAIR = re.compile(r"(?:^|^[^:]*: )([\w-]+ or [\w-]+)(?=$|[;,)])")
OPEN_LIST = re.compile(r"(?<![\w-])((?:[\w-]+, )+[\w-]+),? or an? ")


def choices(option):
    if not re.fullmatch(r"[A-Z]+", option.argument or ""):
        return []  # a compound value (UID[:PERMS], WxH) is more than one of a list
    text = re.sub(r" \([^()]*\)", "", option.text)
    m = CHOICES.search(text) or PAIR.search(text)
    if m:
        return re.split(r", | or ", m[1])
    m = OPEN_LIST.search(text)
    return m[1].split(", ") if m else []


def completion(tool):
    main, commands = tool_helps(tool)
    program = main.program
    function = "_" + re.sub(r"\W", "_", program)
    valued = [o for o in main.options if o.argument]
    files = [o for o in valued if FILE_ARGUMENT.match(o.argument)]
    dirs = [o for o in files if o.argument.startswith("DIR")]

    def spellings(options):
        words = []
        for o in options:
            words.append("--" + o.long)
            if o.short:
                words.append("-" + o.short)
        return words

    lines = [
        f"# bash completion for {program}, generated from '{program} --help'.",
        f"{function}() {{",
        '    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"',
        '    case "$prev" in',
    ]
    if dirs:
        lines.append(f"        {'|'.join(spellings(dirs))})")
        lines.append('            COMPREPLY=($(compgen -d -- "$cur")); return ;;')
    plain_files = [o for o in files if o not in dirs]
    if plain_files:
        lines.append(f"        {'|'.join(spellings(plain_files))})")
        lines.append('            COMPREPLY=($(compgen -f -- "$cur")); return ;;')
    others = [o for o in valued if o not in files]
    for o in others:
        values = choices(o)
        if values:
            lines.append(f"        {'|'.join(spellings([o]))})")
            lines.append(f'            COMPREPLY=($(compgen -W "{" ".join(values)}" -- "$cur")); return ;;')
    others = [o for o in others if not choices(o)]
    if others:
        lines.append(f"        {'|'.join(spellings(others))})")
        lines.append("            COMPREPLY=(); return ;;")
    lines.append("    esac")
    if commands:
        taken = {o.long for _, help in commands for o in help.options}
        global_options = [o for o in main.options if o.long not in taken]
        valued_words = shell_word_list(spellings(valued))
        lines += [
            '    local word command="" i',
            "    for ((i = 1; i < COMP_CWORD; i++)); do",
            '        word="${COMP_WORDS[i]}"',
            '        case " ' + valued_words + ' " in',
            '            *" $word "*) ((i++)); continue ;;',
            "        esac",
            '        case "$word" in',
            "            -*) ;;",
            '            *) command="$word"; break ;;',
            "        esac",
            "    done",
            '    local options="' + shell_word_list(spellings(global_options)) + '"',
            '    case "$command" in',
        ]
        for name, help in commands:
            if help.options:
                lines.append(f'        {name}) options+=" {shell_word_list(spellings(help.options))}" ;;')
        lines += [
            '        "")',
            '            if [[ "$cur" != -* ]]; then',
            '                COMPREPLY=($(compgen -W "' + " ".join(n for n, _ in commands)
            + '" -- "$cur")); return',
            "            fi ;;",
            "    esac",
            '    COMPREPLY=($(compgen -W "$options" -- "$cur"))',
        ]
    else:
        lines.append('    COMPREPLY=($(compgen -W "' + shell_word_list(spellings(main.options))
                     + '" -- "$cur"))')
    lines += ["}", f"complete -F {function} {program}"]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=["man", "completion"])
    parser.add_argument("tool", help="the tool's executable")
    parser.add_argument("output", help="the file to write")
    parser.add_argument("--version", default="", help="the version for the man page's footer")
    parser.add_argument("--date", default="", help="the man page's date, YYYY-MM-DD")
    parser.add_argument("--section", default="1")
    parser.add_argument("--see-also", default="", help="other tools' names, comma-separated")
    args = parser.parse_args()
    try:
        if args.what == "man":
            text = man_page(args.tool, args.version, args.date, args.section,
                            [n for n in args.see_also.split(",") if n])
        else:
            text = completion(args.tool)
    except (ValueError, RuntimeError, subprocess.TimeoutExpired) as error:
        print(f"tooldoc: {args.tool}: {error}", file=sys.stderr)
        return 1
    with open(args.output, "w") as out:
        out.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
