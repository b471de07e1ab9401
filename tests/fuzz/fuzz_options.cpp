// The companions' command lines over any arguments: the first byte picks the program, the
// rest are its arguments, split at NUL bytes. Every reading ends on one road without
// throwing: help within 80 columns, the version, a refusal, or options that hold what the
// program goes on to need; and --help in front of a line that reads always gives the help.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "diff/diff_line.h"
#include "map/map_line.h"
#include "probe/probe_line.h"
#include "send/send_line.h"

namespace {

// Aborts rather than using assert, so the checks also hold in builds with NDEBUG, and libFuzzer
// reports the abort as a crash with its input.
void Check(bool condition) {
    if (!condition)
        std::abort();
}

// Indexed by the program number that Holds and Read also switch on, so the order here, their cases
// and the modulus in the entry point must change together.
const char* const PROGRAMS[] = {"kolbex-diff", "kolbex-send", "kolbex-probe", "kolbex-map"};

// Only the options of the chosen program are looked at, and only on the Go road; after any other
// road their contents are not judged.
bool Holds(size_t program, const Reading& r, const DiffArguments& diff, const SendArguments& send,
           const ProbeArguments& probe, const MapArguments& map) {
    if (r.road != Road::Go)
        return true;
    switch (program) {
        case 0:
            return !diff.paths.empty() && !(diff.options.json && !diff.html.empty());
        case 1:
            if (send.inputs.empty())
                return !send.usage.empty();
            // Without a map path there must be at least one edit per set: two sets with one edit
            // fail here, while with a map path the counts are not compared.
            return send.gapMs >= 0 && send.gapMs <= 60000 && send.message >= 0 &&
                   (send.output.empty() || send.virtualName.empty()) &&
                   (!send.mapPath.empty() || send.edits.size() >= send.sets.size());
        case 2:
            if (probe.out.empty())
                return !probe.usage.empty();
            return !probe.in.empty() && !probe.request.empty() && !probe.valuesText.empty() &&
                   probe.channel >= 1 && probe.channel <= 16 &&
                   (probe.eachCc ? probe.firstCc <= probe.lastCc && probe.lastCc <= 127
                                 : !probe.change.empty());
        default:
            if (map.command == MapCommand::Export)
                return map.markdown != map.ksy;
            return !map.paths.empty() && (map.output.empty() || map.update.empty());
    }
}

Reading Read(size_t program, const std::vector<std::string>& args) {
    // The pointers borrow the strings in args, which must stay unchanged during the reading. No
    // null pointer closes the list, so argc is its only bound.
    std::vector<const char*> argv = {PROGRAMS[program]};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    int argc = static_cast<int>(argv.size());
    DiffArguments diff;
    SendArguments send;
    ProbeArguments probe;
    MapArguments map;
    Reading r = program == 0   ? ReadDiffLine(argc, argv.data(), diff)
                : program == 1 ? ReadSendLine(argc, argv.data(), send)
                : program == 2 ? ReadProbeLine(argc, argv.data(), probe)
                               : ReadMapLine(argc, argv.data(), map);
    Check(Holds(program, r, diff, send, probe, map));
    return r;
}

void CheckRoad(size_t program, const Reading& r) {
    std::string name = PROGRAMS[program];
    switch (r.road) {
        case Road::Help: {
            // The prefix test comes first, so back() never meets an empty text. The closing
            // newline matters to the loop below, which measures only lines that end in one.
            Check(r.text.rfind("Usage: " + name + " ", 0) == 0 && r.text.back() == '\n');
            size_t start = 0;
            for (size_t end; (end = r.text.find('\n', start)) != std::string::npos; start = end + 1)
                Check(end - start <= 80);
            break;
        }
        case Road::Version:
            // The first newline must also be the last character, so the version is exactly one
            // line.
            Check(r.text.rfind(name + " ", 0) == 0 && r.text.find('\n') == r.text.size() - 1);
            break;
        case Road::Refused:
            Check(!r.text.empty());
            break;
        case Road::Go:
            Check(r.text.empty());
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    size_t program = data[0] % 4;
    std::vector<std::string> args;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // Allowing start to equal the size keeps a trailing empty argument: "a", NUL gives "a" and "".
    // Whatever follows the 24th argument is dropped.
    for (size_t start = 0; start <= rest.size() && args.size() < 24;) {
        size_t end = rest.find('\0', start);
        if (end == std::string::npos)
            end = rest.size();
        args.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    // The loop turns an empty rest into one empty argument; clearing it lets a bare command line
    // be tested.
    if (rest.empty())
        args.clear();
    Reading r = Read(program, args);
    CheckRoad(program, r);
    // Nothing is kept between readings.
    Reading again = Read(program, args);
    Check(again.road == r.road && again.text == r.text);
    if (r.road == Road::Go) {
        args.insert(args.begin(), "--help");
        Reading help = Read(program, args);
        Check(help.road == Road::Help);
        CheckRoad(program, help);
    }
    return 0;
}
