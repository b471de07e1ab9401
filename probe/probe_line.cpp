/*
 * Registers the options of the probe's command line, reads the arguments through them and fills a
 * ProbeArguments. A callback answers with an empty string when it takes its value, or with the
 * message to show when it does not. Rules that join two options wait until the reading is over,
 * because options may come in any order. The callbacks hold references to `a` and to locals here,
 * so registering, reading and checking belong to one call.
 */
#include "probe/probe_line.h"

#include <vector>

#include "probe/probe_plan.h"

namespace {

// `name` is captured by copy since the callback outlives this call, and `ms` by reference, so the
// field behind it has to live until the line is read. A refused value leaves the field at its
// default, and 600000, ten minutes, fits an int, so the cast loses nothing.
Take Ms(const std::string& name, int& ms) {
    return [name, &ms](const std::string& v) -> std::string {
        long value = 0;
        if (!ParseCount(v, 0, 600000, value))
            return name + " '" + v + "': not 0 to 600000 ms";
        ms = static_cast<int>(value);
        return "";
    };
}

// Takes any text, even an empty one, without a check of its own. An empty --change thus counts as
// none in the checks at the end, and an empty --values gets the default.
Take Text(std::string& text) {
    return [&text](const std::string& v) -> std::string {
        text = v;
        return "";
    };
}

}  // namespace

Reading ReadProbeLine(int argc, const char* const* argv, ProbeArguments& a) {
    CommandLine line(
        "kolbex-probe",
        "kolbex-probe [options] OUT IN --request HEX --change TEMPLATE\n"
        "kolbex-probe [options] OUT IN --request HEX --each-cc FIRST-LAST",
        "Sweeps a control of a device: for each value it sends the change to MIDI output OUT, "
        "waits, sends the dump request and reads the answer from MIDI input IN (their numbers "
        "in the lists that kolbex-probe prints when run alone, as kolbex-send and kolbex list "
        "them). At the end it prints the series of the answers, as kolbex-diff --series does, "
        "and one line that says what the change moved; with --map it writes that into a "
        "device map as a field, with the change that sets it and the evidence.");
    CLI::App& app = line.Root();
    std::string eachCc;
    line.Value(app, "--request", "HEX", "the dump request, for example \"F0 43 20 7F 1C 00 F7\"",
               [&a](const std::string& v) { return ParseHexBytes(v, "--request", a.request); });
    line.Value(app, "--change", "TEMPLATE",
               "the message that sets the value: VV for a 7-bit value (\"B0 4A VV\"), VH VL for "
               "a 14-bit one, CS for a checksum",
               Text(a.change));
    line.Value(app, "--checksum", "RULE:FIRST-LAST",
               "the checksum that CS stands for, over template bytes FIRST to LAST (hex, from "
               "0000), as kolbex-send names rules (twos, sum, ...)",
               Text(a.checksum));
    line.Value(app, "--values", "LIST", "0,32,64,96,127, or FIRST-LAST/STEP (default 0-127/18)",
               Text(a.valuesText));
    line.Value(app, "--each-cc", "FIRST-LAST",
               "sweep every controller of the range (or one alone) on --channel; one table. "
               "120 to 127, the channel mode messages, only when named alone",
               [&a, &eachCc](const std::string& v) -> std::string {
                   eachCc = v;
                   // Set apart from the text, so that an empty FIRST-LAST still counts as
                   // --each-cc given and meets the range check below instead of passing for a
                   // missing option.
                   a.eachCc = true;
                   return "";
               });
    line.Value(app, "--channel", "N", "the MIDI channel of --each-cc, 1 to 16 (default 1)",
               [&a](const std::string& v) -> std::string {
                   long value = 0;
                   if (!ParseCount(v, 1, 16, value))
                       return "--channel '" + v + "': not 1 to 16";
                   a.channel = static_cast<int>(value);
                   return "";
               });
    line.Value(app, "--settle", "MS", "wait after each change (default 20)",
               Ms("--settle", a.settleMs));
    line.Value(app, "--timeout", "MS", "wait for an answer, asked again after none (default 1000)",
               Ms("--timeout", a.timeoutMs));
    line.Value(app, "--gap", "MS",
               "an answer of several messages ends after this quiet (default 100)",
               Ms("--gap", a.gapMs));
    line.Value(app, "--save", "DIR",
               "keep each answer as DIR/NNNN.syx, numbered on from those there",
               [&a](const std::string& v) -> std::string {
                   a.save = v;
                   return v.empty() ? "--save needs a directory" : "";
               });
    line.Value(app, "--map", "FILE",
               "write what moved into the device map FILE: a field for each, with its change; "
               "a new FILE is drafted from the answers, one there only gains fields",
               [&a](const std::string& v) -> std::string {
                   // An empty string is how the --name check below sees that there is no --map, so
                   // an empty FILE has to be refused here.
                   a.map = v;
                   return v.empty() ? "--map needs a file" : "";
               });
    line.Value(app, "--name", "NAME",
               "the field's name in --map (default: what moved it, as CC 74, NRPN 01 05 or "
               "the change)",
               [&a](const std::string& v) -> std::string {
                   a.name = v;
                   return v.empty() ? "--name needs a name" : "";
               });
    line.Flag(app, "--restore", a.restore,
              "take a dump before the first change and send it back at the end");
    line.Value(app, "--offset", "N", "count positions from N, as kolbex-diff does (default 0)",
               [&a](const std::string& v) -> std::string {
                   long value = 0;
                   if (!ParseCount(v, 0, 65535, value))
                       return "--offset '" + v + "': not 0 to 65535";
                   a.dataOffset = static_cast<int>(value);
                   return "";
               });
    line.Color(app,
               "highlight moved values: auto (on a terminal, unless NO_COLOR is set), always "
               "or never");
    std::vector<std::string> rest;
    app.add_option("PORT", rest);

    Reading reading = line.Read(argc, argv);
    // Any other road is passed on before the checks, so that a missing port or request does not
    // cover the result the reading already has.
    if (reading.road != Road::Go)
        return reading;
    a.color = line.ColorWhen();
    // Without ports the result is still Go, with `out` and `in` left empty and the help in
    // `usage`. The return comes before the other checks, so a mere listing is not refused for want
    // of a request.
    if (rest.empty()) {
        a.usage = line.Help(app);
        return reading;
    }
    if (rest.size() != 2)
        return Refusal("give OUT and IN, the port numbers (kolbex-probe alone lists them)");
    a.out = rest[0];
    a.in = rest[1];
    if (a.request.empty())
        return Refusal("--request: the dump request is needed");
    if (!a.name.empty() && a.map.empty())
        return Refusal("--name names the field that --map writes: no --name without --map");
    if (a.eachCc) {
        if (!a.name.empty())
            return Refusal("--each-cc names each field by its controller: no --name with it");
        if (!a.change.empty())
            return Refusal("--each-cc makes the change itself: no --change with it");
        // One controller alone ("121") is FIRST-LAST of one.
        size_t dash = eachCc.find('-');
        long first = -1, last = -1;
        // Without a dash, substr(0, npos) is the whole text and both ends read the same number:
        // "121" gives 121 and 121. "70-79" has its dash at 2 and gives 70 and 79, while "79-70"
        // parses but fails on first > last.
        if (!ParseCount(eachCc.substr(0, dash), 0, 127, first) ||
            !ParseCount(dash == std::string::npos ? eachCc : eachCc.substr(dash + 1), 0, 127,
                        last) ||
            first > last)
            return Refusal("--each-cc '" + eachCc + "': not FIRST-LAST, controllers 0 to 127");
        a.firstCc = static_cast<int>(first);
        a.lastCc = static_cast<int>(last);
        // Empty only when the range has two or more controllers and lies wholly in 120 to 127. A
        // range that merely reaches in there, such as 110-125, passes.
        if (EachCcControllers(a.firstCc, a.lastCc).empty())
            return Refusal("--each-cc '" + eachCc +
                           "': 120 to 127 are channel mode messages, swept only when named "
                           "alone (--each-cc 121)");
    } else if (a.change.empty()) {
        return Refusal("--change: the message that sets the value is needed (or --each-cc)");
    }
    // Filled in late, so that it covers both no --values and an empty one. It stands for 0, 18, 36
    // and so on up to 126, eight values.
    if (a.valuesText.empty())
        a.valuesText = "0-127/18";
    return reading;
}
