#include "diff/html_report.h"

#include <string_view>

#include "page_template.h"

namespace {

std::string_view Text(const unsigned char* bytes, size_t size) {
    return {reinterpret_cast<const char*>(bytes), size};
}

// The document inside a <script> element: nothing in it may read as markup ("</script>",
// "<!--") and no line separator may end a line of script. The writer never splits a
// character between pieces, so each piece is escaped on its own.
void Embed(std::string_view json, const JsonWriter::Sink& sink) {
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
    sink(out);
}

}  // namespace

void WritePage(const std::function<void(JsonWriter&)>& write, const JsonWriter::Sink& sink) {
    sink(Text(PAGE_HEAD, sizeof PAGE_HEAD));
    JsonWriter json([&sink](std::string_view piece) { Embed(piece, sink); }, -1);
    write(json);
    json.Finish();
    sink(Text(PAGE_TAIL, sizeof PAGE_TAIL));
}

std::string HtmlPage(const nlohmann::json& doc) {
    std::string page;
    WritePage([&doc](JsonWriter& json) { json.Value(doc); },
              [&page](std::string_view piece) { page += piece; });
    return page;
}
