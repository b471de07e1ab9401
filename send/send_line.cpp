/*
 * Turns kolbex-send's arguments into a SendArguments in two stages. First, options are declared
 * with callbacks that store into the struct and answer with a refusal text, or an empty string to
 * accept. Once the line has been read, the checks that need several options at once run, and the
 * positional arguments are split into port and inputs. Empty strings, a zero message number and a
 * null checksum rule stand for options not given, so the later checks rely on the callbacks
 * keeping those values out.
 */
#include "send/send_line.h"

namespace {

// A count's option: its value in [min, max], or `refusal` after "--name 'VALUE': ".
template <typename T>
Take Count(const std::string& name, long min, long max, const std::string& refusal, T& count,
           bool* given = nullptr) {
    // The callback runs after Count has returned, so the texts, limits and `given` pointer are
    // captured by copy. `count` is captured by reference and must outlive the reading of the line.
    return [=, &count](const std::string& v) -> std::string {
        long value = 0;
        // A refused value leaves `count` at its default: --gap 70000 gives "--gap '70000': not 0
        // to 60000 ms" and the gap stays 150.
        if (!ParseCount(v, min, max, value))
            return name + " '" + v + "': " + refusal;
        count = static_cast<T>(value);
        if (given != nullptr)
            *given = true;
        return "";
    };
}

}  // namespace

Reading ReadSendLine(int argc, const char* const* argv, SendArguments& a) {
    CommandLine line("kolbex-send",
                     "kolbex-send [options] PORT FILE.syx...\n"
                     "kolbex-send [options] PORT HEX...\n"
                     "kolbex-send [options] --virtual NAME FILE.syx... | HEX...\n"
                     "kolbex-send --set POS=VALUE... [options] --output OUT.syx FILE.syx...",
                     "Sends every sysex message of the files, in order, or the hex bytes given "
                     "(for example a dump request: F0 43 20 7F 1C 00 F7), to MIDI output PORT, "
                     "its number in the list that kolbex-send prints when run alone.");
    CLI::App& app = line.Root();
    line.Value(app, "--virtual", "NAME",
               "open a virtual output port NAME instead, for kolbex to open; the first message "
               "goes when Enter is pressed (not on Windows)",
               [&a](const std::string& v) -> std::string {
                   a.virtualName = v;
                   // An empty name would look like no --virtual at all to the checks below, and
                   // the first argument would be taken as PORT.
                   return v.empty() ? "--virtual needs a port name" : "";
               });
    line.Flag(app, "--wait", a.wait, "send each message only when Enter is pressed");
    line.Value(app, "--gap", "MS",
               "pause between messages, and between the pieces of --chunk (default 150)",
               Count("--gap", 0, 60000, "not 0 to 60000 ms", a.gapMs));
    // The minimum of 1 keeps 0 free to mean whole messages.
    line.Value(app, "--chunk", "BYTES",
               "write long messages in pieces of BYTES, for small input buffers; on JACK a long "
               "message always goes in pieces of at most 8192",
               Count("--chunk", 1, 1 << 24, "not a byte count", a.chunk));
    line.Values(app, "--set", "POS=VALUE[,POS=VALUE...]",
                "set data bytes first: POS in hex as kolbex prints positions, VALUE as 52h, 0x52 "
                "or 82; one --set for each edit, or several in one list",
                [&a](const std::string& v) -> std::string {
                    // Kept unparsed because --map may come later on the line and changes how the
                    // text is read.
                    a.sets.push_back(v);
                    return "";
                });
    // `offsetGiven` tells an explicit --offset 0 from the default 0.
    line.Value(app, "--offset", "N", "the data offset POS is counted from (default 0)",
               Count("--offset", 0, 65535, "not 0 to 65535", a.dataOffset, &a.offsetGiven));
    line.Value(app, "--message", "K", "edit message K of several (from 1); the others go unchanged",
               Count("--message", 1, 1 << 24, "not a message number (from 1)", a.message));
    line.Value(app, "--map", "MAP",
               "--set NAME=VALUE sets the field NAME of the device map MAP (kolbex-map(5)) in "
               "its encoding, and the map's checksum is stored; a text field's value may hold "
               "commas: what follows one and is no NAME=VALUE stays in it",
               [&a](const std::string& v) -> std::string {
                   a.mapPath = v;
                   return v.empty() ? "--map needs a file name" : "";
               });
    line.Value(app, "--packed", "FIRST-LAST[:reversed]",
               "the range of data packed eight into seven, as kolbex-diff names it: --set then "
               "takes values up to FFh there, the top bit going into its group's first byte",
               [&a](const std::string& v) { return ParsePackedEdit(v, a.packed); });
    line.Value(app, "--checksum", "RULE:FIRST-LAST[@POS]",
               "store the checksum of the edited range, as kolbex-diff names it (twos, sum, "
               "ones, sum-a5, xor, sum14-high, sum14-low), right before the F7 or at POS",
               [&a](const std::string& v) { return ParseChecksumEdit(v, a.checksum); });
    line.Flag(app, "--force", a.force,
              "edit even where the checksum does not hold; replace OUT.syx");
    line.Value(app, "--output", "OUT.syx", "write the messages to OUT.syx instead of sending them",
               [&a](const std::string& v) -> std::string {
                   a.output = v;
                   return v.empty() ? "--output needs a file name" : "";
               });
    line.Color(app, "auto, always or never (nothing it prints is coloured)");
    std::vector<std::string> rest;
    // Bound by reference, so `rest` has to stay alive until the line has been read.
    app.add_option("ARGUMENT", rest);

    Reading reading = line.Read(argc, argv);
    if (reading.road != Road::Go)
        return reading;
    // Edits are appended in the order given, and the first bad text ends the reading.
    for (const std::string& text : a.sets) {
        // With --map, MapEdits reads them once the map is read.
        if (std::string problem = a.mapPath.empty() ? ParseByteEdits(text, a.edits) : "";
            !problem.empty())
            return Refusal(problem);
    }
    if (!a.output.empty() && !a.virtualName.empty())
        return Refusal("--output writes a file: no --virtual with it");
    // PORT is expected only when neither option names a destination: "2 a.syx" gives port 2 and
    // one input, while with --virtual or --output every argument is an input.
    if (a.virtualName.empty() && a.output.empty()) {
        if (rest.empty()) {
            // Not a refusal: the road stays Go with `inputs` empty, which tells the caller to list
            // the ports. Options without arguments, such as --wait alone, end here too.
            a.usage = line.Help(app);
            return reading;
        }
        a.port = rest.front();
        rest.erase(rest.begin());
    }
    // Catches a PORT with nothing after it, so empty inputs with Go can only mean the listing
    // above.
    if (rest.empty())
        return Refusal("nothing to send: name .syx files or hex bytes");
    // Tests `sets`, not `edits`, which is still empty here when a map is used.
    if (a.message != 0 && a.sets.empty() && a.checksum.rule == nullptr)
        return Refusal("--message picks the message to edit: give --set or --checksum with it");
    a.inputs = rest;
    return reading;
}
