// The argument road: any two argument strings end on one of the three roads, as "%d" reads
// them, and nothing crashes.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/arguments.h"

namespace {

// What "%d" makes of `text`, written apart from the program: blanks, a sign, digits.
bool ReadsAsNumber(const std::string& text, long long& value) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    size_t digits = 0;
    value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
        if (value < 1000000000000LL)
            value = value * 10 + (text[i] - '0');
    }
    if (negative)
        value = -value;
    return digits > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the argument count; the rest splits at the first NUL.
    if (size == 0)
        return 0;
    int argc = 1 + data[0] % 4;
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t split = rest.find('\0');
    std::string first = rest.substr(0, split);
    std::string second = split == std::string::npos ? "" : rest.substr(split + 1);
    second = second.substr(0, second.find('\0'));
    std::string program = "kolbex", extra = "extra";
    char* argv[] = {program.data(), first.data(), second.data(), extra.data(), nullptr};

    int deviceId = 12345, dataOffset = 67890;
    Road road = ChooseRoad(argc, argv, deviceId, dataOffset);
    long long device = 0, offset = 0;
    Road expected = argc < 3                         ? Road::Usage
                    : !ReadsAsNumber(first, device)  ? Road::BadDevice
                    : !ReadsAsNumber(second, offset) ? Road::BadOffset
                                                     : Road::Watch;
    if (road != expected)
        std::abort();
    // Values in range read exactly; out-of-range ones are the C runtime's business.
    if (road == Road::Watch && std::llabs(device) < 1000000000 && deviceId != device)
        std::abort();
    if (road == Road::Watch && std::llabs(offset) < 1000000000 && dataOffset != offset)
        std::abort();
    return 0;
}
