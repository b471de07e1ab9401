/*
 * Declares four commands with their options, has the arguments parsed and leaves the result in one
 * MapArguments. The option callbacks write into its fields by reference, and the commands share
 * several of them, such as the paths, the output and force, which works because one command is
 * accepted per run. The declarations have to stand before the parse, and the command is worked out
 * after it. A last check makes sure that an export names its format.
 */
#include "map/map_line.h"

namespace {

// A file name's option: its value may not be empty.
Take Path(const std::string& name, std::string& path) {
    // The name is copied into the callback, while path is held by reference and must live until
    // the parse is over. An empty return accepts the value, a text refuses it.
    return [name, &path](const std::string& v) -> std::string {
        path = v;
        return v.empty() ? name + " needs a file name" : "";
    };
}

}  // namespace

Reading ReadMapLine(int argc, const char* const* argv, MapArguments& a) {
    CommandLine line("kolbex-map", "kolbex-map [options] COMMAND ...",
                     "Drafts a map of a device's sysex dumps, decodes and checks dumps by it, "
                     "and exports it as a document, a Kaitai Struct description or a librarian's "
                     "adaptation. Each command tells more with --help after it.");
    CLI::App& app = line.Root();
    // Exactly one command is accepted; the choice after the parse relies on this when it takes
    // Export for whatever is left.
    app.require_subcommand(1);
    app.fallthrough();  // --color after the command too
    line.Color(app,
               "highlight the faults of check: auto (on a terminal, unless NO_COLOR is set), "
               "always or never");

    CLI::App* draft = line.Command(
        "draft", "a map of what the series' rules find in the dumps",
        "kolbex-map draft [options] FILE.syx...|DIR",
        "Writes a map of what the series' rules find in the dumps: every claimed field with a "
        "placeholder name, its encoding and the evidence, the checksum, packing and records. "
        "Name the fields in an editor afterwards.");
    // The refusal quotes the value as typed, so 70000 gives: --offset '70000': not 0 to 65536.
    line.Value(
        *draft, "--offset", "N", "the data offset, where positions count from (default 0)",
        [&a](const std::string& v) -> std::string {
            return ParseCount(v, 0, 65536, a.offset) ? "" : "--offset '" + v + "': not 0 to 65536";
        });
    CLI::Option* output = line.Value(*draft, "--output", "FILE",
                                     "write the map to FILE, whole or not at all, not to "
                                     "standard output",
                                     Path("--output", a.output));
    // The exclusion holds in whichever order the two options are given, so a draft has a new file
    // or a map to update, not both.
    line.Value(*draft, "--update", "MAP",
               "add what the dumps show to MAP, keeping every name and comment in it",
               Path("--update", a.update))
        ->excludes(output);
    line.Flag(*draft, "--force", a.force, "let --output replace an existing file");
    // Required of a list means at least one entry, so a draft without paths is refused by the
    // parser.
    draft->add_option("FILE", a.paths)->required();

    CLI::App* decode = line.Command(
        "decode", "each dump's fields by name and decoded",
        "kolbex-map decode [options] MAP FILE.syx...|DIR",
        "Shows each dump's fields by name and decoded, one column per dump. Exit status 1 when "
        "a dump matches no message type of the map.");
    line.Flag(*decode, "--json", a.json, "one JSON document for scripts");
    // Positionals fill in the order they are declared: my.map a.syx b.syx gives the map path and
    // then two files.
    decode->add_option("MAP", a.mapPath)->required();
    decode->add_option("FILE", a.paths)->required();

    CLI::App* check = line.Command(
        "check", "whether the dumps hold to the map",
        "kolbex-map check [options] MAP FILE.syx...|DIR",
        "Checks whether the dumps hold to the map: checksums, text, ranges and the bits outside "
        "fields; then what changes and no field covers. Exit status 1 on a fault.");
    check->add_option("MAP", a.mapPath)->required();
    check->add_option("FILE", a.paths)->required();

    CLI::App* exporter = line.Command(
        "export", "the map as a document, a Kaitai Struct description or an adaptation",
        "kolbex-map export --markdown|--ksy|--knobkraft [options] MAP",
        "Writes the map as a Markdown document, a Kaitai Struct description (.ksy) or an "
        "adaptation for the KnobKraft Orm librarian (.py), from the map's [device] table.");
    CLI::Option* markdown = line.Flag(*exporter, "--markdown", a.markdown, "a Markdown document");
    CLI::Option* ksy =
        line.Flag(*exporter, "--ksy", a.ksy, "a Kaitai Struct description")->excludes(markdown);
    // Together with the exclusion above, this rules out each pair of the three formats. That one
    // is given at all is checked after the parse.
    CLI::Option* knobkraft = line.Flag(*exporter, "--knobkraft", a.knobkraft,
                                       "a KnobKraft Orm adaptation, one Python module")
                                 ->excludes(markdown)
                                 ->excludes(ksy);
    // The parser refuses this option without --knobkraft, so a sample's path implies that format.
    line.Value(*exporter, "--test-data", "FILE",
               "with --knobkraft: the sample of dumps its make_test_data names, with the names "
               "and numbers decode reads",
               Path("--test-data", a.testData))
        ->needs(knobkraft);
    line.Value(*exporter, "--output", "FILE",
               "write to FILE, whole or not at all, not to "
               "standard output",
               Path("--output", a.output));
    line.Flag(*exporter, "--force", a.force, "let --output replace an existing file");
    exporter->add_option("MAP", a.mapPath)->required();

    Reading reading = line.Read(argc, argv);
    // Any other road returns before the color and the command are set, so a caller may rely on
    // those only after Road::Go.
    if (reading.road != Road::Go)
        return reading;
    a.color = line.ColorWhen();
    a.command = draft->parsed()    ? MapCommand::Draft
                : decode->parsed() ? MapCommand::Decode
                : check->parsed()  ? MapCommand::Check
                                   : MapCommand::Export;
    // Two formats at once were refused by the parser, so having none is the one case left to catch
    // here.
    if (a.command == MapCommand::Export && !a.markdown && !a.ksy && !a.knobkraft)
        return Refusal("export: give --markdown, --ksy or --knobkraft");
    return reading;
}
