// kolbex-diff --html: a report's document as one page that holds its data, style and script.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "diff/json_writer.h"

// The page, in pieces to `sink`, its data the document that `write` gives the writer (the
// series' document, or DiffJson's). It loads nothing from outside itself.
void WritePage(const std::function<void(JsonWriter&)>& write, const JsonWriter::Sink& sink);

// The page for a document at hand.
std::string HtmlPage(const nlohmann::json& doc);
