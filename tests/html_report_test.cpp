/*
 * Checks the HTML page built around a JSON document, mainly that text from the document stays data
 * inside the page's script element. The tests cut that element's text out of the finished page and
 * parse it again, so both the escaping and the value read back are covered. A second test looks at
 * the frame: doctype, content policy, filled placeholders and the end.
 */
#include "diff/html_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char DATA_START[] = "<script type=\"application/json\" id=\"report-data\">";

// The page's data element's text.
std::string DataOf(const std::string& page) {
    size_t start = page.find(DATA_START);
    EXPECT_NE(start, std::string::npos);
    // DATA_START is an array, so sizeof counts its closing NUL, which is taken off here.
    start += sizeof DATA_START - 1;
    return page.substr(start, page.find("</script>", start) - start);
}

TEST(HtmlPage, TextsFromOutsideCannotEndTheDataOrBreakALineOfScript) {
    struct Case {
        std::string name;   // a file name as given
        std::string shown;  // as the page's script reads it back
    };
    const Case cases[] = {
        {"</script><script>alert(1)</script>.syx", "</script><script>alert(1)</script>.syx"},
        {"<!--<script>.syx", "<!--<script>.syx"},
        {"a&amp;b>c.syx", "a&amp;b>c.syx"},
        {"line\xE2\x80\xA8separator\xE2\x80\xA9.syx", "line\xE2\x80\xA8separator\xE2\x80\xA9.syx"},
        {"bad\xFF.syx", "bad\xEF\xBF\xBD.syx"},  // not UTF-8: U+FFFD, and no failure
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json doc = {{"files", {c.name}}, {"pairs", nlohmann::json::array()}};
        std::string data = DataOf(HtmlPage(doc));
        // An HTML parser ends a script element at its closing tag even inside a JSON string, so
        // these characters may appear only as JSON escapes, which the parse below turns back.
        for (const char* raw : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9"})
            EXPECT_EQ(data.find(raw), std::string::npos) << raw;
        EXPECT_EQ(nlohmann::json::parse(data)["files"][0], c.shown);
    }
}

TEST(HtmlPage, OnePageWithItsPolicyAndScriptAroundTheData) {
    std::string page = HtmlPage({{"files", {"a.syx"}}});
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
                        "'none'; script-src 'sha256-"),
              std::string::npos);
    EXPECT_EQ(page.find("unsafe"), std::string::npos);
    EXPECT_EQ(page.find('@'), std::string::npos);  // every placeholder filled
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

}  // namespace
