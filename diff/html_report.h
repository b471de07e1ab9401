// kolbex-diff --html: a report's document as one page that holds its data, style and script.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// The page for DiffJson's document or SeriesJson's. It loads nothing from outside itself.
std::string HtmlPage(const nlohmann::json& doc);
