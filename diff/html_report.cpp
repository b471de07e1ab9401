#include "diff/html_report.h"

#include <string_view>

#include "page_template.h"

namespace {

std::string_view Text(const unsigned char* bytes, size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// The document inside a <script> element: nothing in it may read as markup ("</script>",
// "<!--") and no line separator may end a line of script.
std::string Embedded(const nlohmann::json& doc) {
    std::string json = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (json.compare(i, 3, "\xE2\x80\xA8") == 0) {
            out += "\\u2028";
            i += 2;
        } else if (json.compare(i, 3, "\xE2\x80\xA9") == 0) {
            out += "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string HtmlPage(const nlohmann::json& doc) {
    std::string page(Text(PAGE_HEAD, sizeof PAGE_HEAD));
    page += Embedded(doc);
    page += Text(PAGE_TAIL, sizeof PAGE_TAIL);
    return page;
}
