/*
 * Reads a program's arguments through CLI11 and turns the outcome into a Reading, a road with the
 * text to print. Commands and options are registered first, then Read parses; Finish prints the
 * text and gives the exit status. Callbacks that refuse a value leave their message in problem_,
 * where the first one stays, and Read looks at it only when parsing has ended. Help is laid out
 * here from the CLI11 objects and from texts_, which keeps the usage and about text under each
 * object's address.
 */
#include "common/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr size_t WIDTH = 80;
// Option names and their values in --help fill this many columns after the indent of two;
// a longer one has its text on the lines below.
constexpr size_t LABEL = 20;
// 2 + 20 + 2 = 24, which leaves 56 columns for the text of an entry.
constexpr size_t TEXT_COLUMN = 2 + LABEL + 2;

// `text` in lines of at most `width` columns, broken at spaces; a longer word keeps a line
// of its own.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(start, end - start);
        start = end + 1;
        // Two spaces in a row give an empty word, so runs of spaces shrink to one.
        if (word.empty())
            continue;
        // The 1 is the space that would join the word to the line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // Empty text still gives one empty line: Entry takes the first line without asking, and blank
    // lines of an about text survive.
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}

// One entry of a list in --help: the name in the first columns, the text wrapped beside it.
std::string Entry(const std::string& name, const std::string& text) {
    std::vector<std::string> lines = Wrap(text, WIDTH - TEXT_COLUMN);
    std::string out = "  " + name;
    size_t line = 0;
    // A name of 6 characters is followed by 24 - 2 - 6 = 16 spaces; one of 20 still gets two.
    if (name.size() <= LABEL)
        out += std::string(TEXT_COLUMN - 2 - name.size(), ' ') + lines[line++];
    out += "\n";
    for (; line < lines.size(); ++line)
        out += std::string(TEXT_COLUMN, ' ') + lines[line] + "\n";
    return out;
}

// The option must have a long name, as the first of them is taken. A value text that starts with
// '=' is joined to the name, as in --color=WHEN; others follow after a space.
std::string Label(const CLI::Option& option) {
    std::string label = "--" + option.get_lnames().front();
    const std::string& value = option.get_option_text();
    if (!value.empty())
        label += (value[0] == '=' ? "" : " ") + value;
    return label;
}

std::string Lines(const std::string& text) {
    return text.empty() || text.back() == '\n' ? text : text + "\n";
}

// The command whose options were read last: the program, or the command given.
const CLI::App* Innermost(const CLI::App& app) {
    // Without an argument get_subcommands lists the commands that were given, not those that
    // exist.
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty())
        at = at->get_subcommands().front();
    return at;
}

// The refusal that says what CLI11 found wrong, in the companions' words.
std::string Refused(const CLI::App& root, const CLI::App& at, const CLI::ParseError& e,
                    const std::string& program) {
    std::string what = e.what();
    // An argument left over is the program's own or its command's.
    const CLI::App* owner = root.remaining(false).empty() ? &at : &root;
    std::vector<std::string> left = owner->remaining(false);
    std::string asked = program + (owner == &root ? "" : " " + owner->get_name());
    std::string hint = " (" + asked + " --help tells how)";
    // A missing command is looked at here too, so that an unknown option left over is named before
    // the command is asked for. A lone "-" counts as an ordinary argument.
    bool leftOver = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr ||
                    dynamic_cast<const CLI::RequiredError*>(&e) != nullptr;
    if (leftOver && !left.empty() && left.front().size() > 1 && left.front()[0] == '-')
        return "unknown option " + left.front();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && !left.empty())
        return "unexpected argument '" + left.front() + "'" + hint;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // It names the option first, with its dashes or, for a flag given a value, without.
        std::string name = what.substr(0, what.find_first_of(": "));
        const CLI::Option* option = nullptr;
        // The name is tried as it stands and then with dashes, in the command before the program;
        // the first hit is kept.
        for (const std::string& n : {name, "--" + name}) {
            for (const CLI::App* app : {&at, &root}) {
                if (option == nullptr)
                    option = app->get_option_no_throw(n);
            }
        }
        if (option != nullptr && !option->get_lnames().empty())
            return "--" + option->get_lnames().front() +
                   (option->get_expected_max() == 0 ? " takes no value" : " needs a value");
    }
    // With an empty filter CLI11 lists all registered commands, given or not.
    std::vector<const CLI::App*> commands = at.get_subcommands({});
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && !commands.empty() &&
        at.get_subcommands().empty()) {
        std::string names;
        // Three names read as "a, b or c".
        for (size_t i = 0; i < commands.size(); ++i)
            names += (i == 0                     ? ""
                      : i + 1 == commands.size() ? " or "
                                                 : ", ") +
                     commands[i]->get_name();
        if (!left.empty())
            return "no command '" + left.front() + "': give " + names + hint;
        return "give a command: " + names + hint;
    }
    return what + " (" + program + (&at == &root ? "" : " " + at.get_name()) + " --help tells how)";
}

// Whether `name` is an option of the program or a command of it that takes a value.
bool TakesValue(const CLI::App& root, const std::string& name) {
    // All commands are searched, because this runs before parsing, when the command in use is not
    // known yet.
    std::vector<const CLI::App*> apps = root.get_subcommands({});
    apps.push_back(&root);
    for (const CLI::App* app : apps) {
        const CLI::Option* option = app->get_option_no_throw(name);
        if (option != nullptr && option->get_expected_min() > 0)
            return true;
    }
    return false;
}

}  // namespace

// strtol stops at the first character it cannot use, so "12x" fails on *end. Empty text would pass
// that test and is refused by itself; errno catches numbers too large for a long. `value` is
// written even when the result is false.
bool ParseCount(const std::string& text, long min, long max, long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0 && value >= min && value <= max;
}

Reading Refusal(const std::string& message) {
    return {Road::Refused, message};
}

void Warn(const std::string& program, const std::string& message) {
    std::string line = program + ": " + message;
    // Control characters become '?', so a message that quotes an argument stays on one line. The
    // cast keeps bytes from 80h up, such as those of UTF-8 names: as a signed char they would be
    // negative and count as below 20h.
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

int Fail(const std::string& program, const std::string& message) {
    Warn(program, message);
    return 1;
}

int Finish(const std::string& program, const Reading& reading) {
    if (reading.road == Road::Refused)
        return Fail(program, reading.text);
    std::fwrite(reading.text.data(), 1, reading.text.size(), stdout);
    return 0;
}

CommandLine::CommandLine(const std::string& program, const std::string& usage,
                         const std::string& about)
    : program_(program), app_(about, program) {
    // A path such as /work/a.syx is a file on every system, not a Windows-style option.
    app_.allow_windows_style_options(false);
    app_.set_help_flag("-h,--help", "print this text and exit");
    app_.set_version_flag("--version", program + " " KOLBEX_VERSION, "print the version and exit");
    // The key is the address of app_, and the option callbacks hold `this`, so the object has to
    // stay where it was built.
    texts_[&app_] = {usage, about};
}

CLI::App* CommandLine::Command(const std::string& name, const std::string& summary,
                               const std::string& usage, const std::string& about) {
    CLI::App* command = app_.add_subcommand(name, summary);
    command->set_help_flag("-h,--help", "print this text and exit");
    // Help looks this entry up with at(), which throws for a command that has none.
    texts_[command] = {usage, about};
    return command;
}

CLI::Option* CommandLine::Flag(CLI::App& app, const std::string& name, bool& value,
                               const std::string& help) {
    // With the override disabled, --name=false is an error instead of a way to unset the flag.
    return app.add_flag(name, value, help)->disable_flag_override();
}

CLI::Option* CommandLine::Value(CLI::App& app, const std::string& name, const std::string& label,
                                const std::string& help, Take take) {
    // Refusals wait until every argument is read, so that --help still wins.
    auto taken = [this, take](const std::string& value) {
        // `take` runs for each value read, but only the first refusal is kept.
        if (std::string problem = take(value); !problem.empty() && problem_.empty())
            problem_ = problem;
    };
    return app.add_option_function<std::string>(name, taken, help)
        ->option_text(label)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

CLI::Option* CommandLine::Values(CLI::App& app, const std::string& name, const std::string& label,
                                 const std::string& help, Take take) {
    auto taken = [this, take](const std::vector<std::string>& values) {
        for (const std::string& value : values) {
            if (std::string problem = take(value); !problem.empty() && problem_.empty())
                problem_ = problem;
        }
    };
    // Each use of the option takes exactly one value; otherwise a list option would also swallow
    // the arguments after it. All uses are kept, where Value keeps the last.
    return app.add_option_function<std::vector<std::string>>(name, taken, help)
        ->option_text(label)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void CommandLine::Color(CLI::App& app, const std::string& help) {
    // A bare --color means auto. The word after '=' is checked in Read.
    app.add_flag("--color{auto}", color_, help)
        ->option_text("=WHEN")
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

Reading CommandLine::Read(int argc, const char* const* argv) {
    // CLI11 reads "--name=" as "--name" and takes the next argument for its value: here it
    // is the empty value it says. CLI11 takes the arguments last first.
    int end = 1;
    // From a "--" on, arguments are not options and must not be rewritten.
    while (end < argc && std::string(argv[end]) != "--")
        ++end;
    std::vector<std::string> args;
    for (int i = argc - 1; i >= 1; --i) {
        std::string arg = argv[i];
        // The first '=' must also be the last character, so --a=b= is left alone. The shortest
        // form that fits is --a=, four characters.
        if (i < end && arg.size() > 3 && arg.rfind("--", 0) == 0 &&
            arg.find('=') == arg.size() - 1 && TakesValue(app_, arg.substr(0, arg.size() - 1))) {
            // The list is built backwards, so the empty value goes in before its name and CLI11
            // meets the name first.
            args.push_back("");
            arg.pop_back();
        }
        args.push_back(arg);
    }
    try {
        // The help and version exceptions derive from ParseError, so their handlers have to come
        // before its own.
        app_.parse(args);
    } catch (const CLI::CallForHelp&) {
        return {Road::Help, Help(*Innermost(app_))};
    } catch (const CLI::CallForVersion& e) {
        return {Road::Version, Lines(e.what())};
    } catch (const CLI::ParseError& e) {
        // A callback's refusal says more about the value than CLI11's error, so it goes first.
        return Refusal(problem_.empty() ? Refused(app_, *Innermost(app_), e, program_) : problem_);
    }
    if (!problem_.empty())
        return Refusal(problem_);
    if (color_ != "auto" && color_ != "always" && color_ != "never")
        return Refusal("--color '" + color_ + "': not auto, always or never");
    return {};
}

std::string CommandLine::Help(const CLI::App& app) const {
    const Texts& texts = texts_.at(&app);
    std::string out;
    // Lines ends the text with a newline, without which the loop would miss the last line.
    std::string usage = Lines(texts.usage);
    for (size_t start = 0, end; (end = usage.find('\n', start)) != std::string::npos;
         start = end + 1)
        out += (start == 0 ? "Usage: " : "       ") + usage.substr(start, end - start) + "\n";
    std::string about = Lines(texts.about);
    out += "\n";
    for (size_t start = 0, end; (end = about.find('\n', start)) != std::string::npos;
         start = end + 1) {
        // Each line of the about text is wrapped by itself, so its own line breaks stay.
        for (const std::string& line : Wrap(about.substr(start, end - start), WIDTH))
            out += line + "\n";
    }
    std::vector<const CLI::App*> commands = app.get_subcommands({});
    if (!commands.empty()) {
        out += "\nCommands:\n";
        for (const CLI::App* command : commands)
            out += Entry(command->get_name(), command->get_description());
    }
    out += "\nOptions:\n";
    const CLI::Option* help = app.get_help_ptr();
    const CLI::Option* version = app.get_version_ptr();
    for (const CLI::Option* option : app.get_options()) {
        // Help and version are held back here and listed last.
        if (option->nonpositional() && option != help && option != version)
            out += Entry(Label(*option), option->get_description());
    }
    for (const CLI::Option* option : {help, version}) {
        // CLI11 gives null for a flag that was not set up.
        if (option != nullptr)
            out += Entry(Label(*option), option->get_description());
    }
    return out;
}

bool StdoutWritten() {
    // The flush brings out what is still buffered; ferror also remembers a write that failed
    // earlier.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int EndOutput(const char* program, int status) {
    // A status that already tells of a failure is passed on, and the output is not checked.
    if (status != 0 || StdoutWritten())
        return status;
    std::fprintf(stderr, "%s: cannot write the output\n", program);
    return 1;
}
