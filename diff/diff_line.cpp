/*
 * Turns kolbex-diff's arguments into a DiffArguments. ReadDiffLine ties each option to a field of
 * the caller's struct or to a callback that fills one, lets the command line parse, and then makes
 * the checks that need the whole line read. A callback answers with an empty string to accept its
 * value, or with the message that refuses it.
 */
#include "diff/diff_line.h"

#include <cerrno>
#include <cstdlib>

namespace {

const char* const ABOUT =
    "Compares sysex dumps saved in files, as kolbex compares those it receives. One file: "
    "each message with the last one before it of its length (with --map, of its type and header "
    "too). Two or more: message k of each file with message k "
    "of the file before, as for a bank dumped before and after one edit. Changed bytes that "
    "are checksums, halves of nibble-split bytes or packed eight into seven are explained.\n"
    "A directory is read as one file holding the dumps kolbex saved into it (KOLBEX_SAVE), "
    "0001.syx, 0002.syx, ... in number order.\n"
    "With --series, every message of the files in order, grouped by length: per group the "
    "positions that change, their values in each dump, and what they are where a rule shows "
    "it (moves with the order, a 14-bit value, nibbles, a bit field, text, a checksum, "
    "packed).";

// Reads the whole of `text` as a decimal number from -1073741824 to 1073741824, a range that the
// cast to int cannot cut short. "12" gives 12; "12x" stops at the x and is refused. On failure
// `value` keeps what it had.
bool ParseOffset(const std::string& text, int& value) {
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol stops at the terminator at once and returns 0, which
    // the other tests would let through as a number.
    if (text.empty() || *end != '\0' || errno != 0 || parsed < -(1L << 30) || parsed > (1L << 30))
        return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

Reading ReadDiffLine(int argc, const char* const* argv, DiffArguments& a) {
    CommandLine line("kolbex-diff", "kolbex-diff [options] FILE.syx...|DIR", ABOUT);
    CLI::App& app = line.Root();
    line.Flag(app, "--series", a.options.series,
              "one table of every dump, per length, instead of pairs");
    line.Value(app, "--offset", "N",
               "subtract N from every position, to skip the sysex header (default 0)",
               [&a](const std::string& v) -> std::string {
                   if (!ParseOffset(v, a.options.dataOffset))
                       return "--offset '" + v + "': not a whole number";
                   // Tells an explicit --offset 0 from the default 0, since the map's data offset
                   // counts only when no offset was given.
                   a.offsetGiven = true;
                   return "";
               });
    line.Color(app,
               "highlight changed bytes: auto (on a terminal, unless NO_COLOR is set), always or "
               "never");
    line.Flag(app, "--json", a.options.json,
              "one JSON document for scripts: the changes, explanations and dumps");
    line.Value(app, "--map", "MAP",
               "name changed positions by the device map MAP (kolbex-map(5)), and mark those it "
               "does not cover as not in the map; positions count from its data offset unless "
               "--offset gives one",
               [&a](const std::string& v) -> std::string {
                   a.mapPath = v;
                   return v.empty() ? "--map needs a file name" : "";
               });
    line.Value(app, "--html", "OUT.html",
               "write the report as one page that opens in a browser, offline, instead of "
               "printing it; an existing file is left alone",
               [&a](const std::string& v) -> std::string {
                   a.html = v;
                   return v.empty() ? "--html needs a file name" : "";
               });
    line.Flag(app, "--force", a.force, "let --html replace an existing file");
    app.add_option("FILE", a.paths);

    Reading reading = line.Read(argc, argv);
    // Any other road returns before the checks below, so they refuse only a line that is meant to
    // run.
    if (reading.road != Road::Go)
        return reading;
    a.color = line.ColorWhen();
    // The callback refuses an empty --html, so a path that is not empty means the option was
    // given.
    if (!a.html.empty() && a.options.json)
        return Refusal("--html and --json: one report at a time");
    if (a.paths.empty())
        return Refusal("no files to compare (kolbex-diff --help tells how)");
    return reading;
}
