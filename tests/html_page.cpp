// Makes kolbex-diff's page from a document in a file, for the browser tests of documents
// that no dumps at hand produce: html_page DOC.json OUT.html
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "diff/html_report.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: html_page DOC.json OUT.html\n";
        return 1;
    }
    std::ifstream in(argv[1]);
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded()) {
        std::cerr << "html_page: " << argv[1] << ": not JSON\n";
        return 1;
    }
    std::ofstream(argv[2], std::ios::binary) << HtmlPage(doc);
    return 0;
}
