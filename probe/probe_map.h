// What a sweep found, written into a device map: a field for each thing the change moved,
// with the change that sets it and the evidence. No MIDI and no files here, for the unit
// tests.
#pragma once

#include <string>
#include <vector>

#include "analysis/series.h"
#include "common/change_template.h"
#include "map/map_model.h"
#include "probe/probe_plan.h"

// What `t` sets, as a field is named by default: "CC 74" for a controller, "NRPN 01 05" for
// a non-registered parameter (its number's two bytes), otherwise the template's text.
std::string ChangeName(const ChangeTemplate& t);

// A field of one sweep, and which message of the answers it lies in.
struct ProbeField {
    MapField field;
    size_t message = 0;
};

// The fields of one sweep of `t` (its CS rule as `checksum` gives it): each move of `moved`
// a map can say, named `name` (NAME_2, ... for the next ones of the same change), with the
// change, the range that its reading gives over the values `t` carries, and above it the
// evidence: `sent`, the value of each of `answers`, and the bytes seen at its positions.
std::vector<ProbeField> SweepFields(const std::vector<Moved>& moved, const std::string& name,
                                    const ChangeTemplate& t, const std::string& checksum,
                                    const std::vector<DumpFile>& answers,
                                    const std::vector<int>& sent);

// The map at `path` with `fields` in it: drafted from `answers` (header, checksum, packing,
// as kolbex-map draft does) where `existing` is null, otherwise the map of that text updated
// as kolbex-map draft --update does, a field already there left alone. `text` gets the
// whole file, `lines` what to print: a line per field left alone, then what was written.
// False, with the one line in `error`, when the map cannot be read or would not read back.
bool ProbeMapText(const std::string& path, const std::string* existing,
                  const std::vector<DumpFile>& answers, const std::vector<ProbeField>& fields,
                  int dataOffset, std::string& text, std::vector<std::string>& lines,
                  std::string& error);
