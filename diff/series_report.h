// kolbex-diff --series: the text and the JSON of a series of dumps.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "analysis/series.h"
#include "diff/diff_report.h"
#include "diff/json_writer.h"

// The whole series as one document, written as it goes: the files, the offset, per length
// group its dumps (each message whole in hex), the rows of changing positions, the claims
// (each with the message positions it covers, and where it has them the indices into
// unpacked data and the records' span), the unexplained positions and a summary, and the
// notes. --json prints it; the HTML page draws it.
void WriteSeriesJson(const std::vector<DumpFile>& files, const DiffOptions& options,
                     JsonWriter& out);
// The same for a series already read.
void WriteSeriesJson(const Series& series, const std::vector<DumpFile>& files,
                     const DiffOptions& options, JsonWriter& out);
// The document as a value, for a small series.
nlohmann::json SeriesJson(const std::vector<DumpFile>& files, const DiffOptions& options);

// The report: per group a heading, the claims each over the rows they explain, the
// unexplained rows, and a count line; or, with options.json, the document.
void PrintSeries(const std::vector<DumpFile>& files, const DiffOptions& options, FILE* out);
