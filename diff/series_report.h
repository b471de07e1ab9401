// kolbex-diff --series: the text and the JSON of a series of dumps.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "diff/diff_report.h"

// The whole series as one document: the files, the offset, per length group its dumps (each
// message whole in hex), the rows of changing positions, the claims, the unexplained
// positions and a summary, and the notes. --json prints it; the HTML page draws it.
nlohmann::json SeriesJson(const std::vector<DumpFile>& files, const DiffOptions& options);

// The report: per group a heading, the claims each over the rows they explain, the
// unexplained rows, and a count line; or, with options.json, SeriesJson.
void PrintSeries(const std::vector<DumpFile>& files, const DiffOptions& options, FILE* out);
