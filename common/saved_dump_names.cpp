#include "common/saved_dump_names.h"

#include <cstdio>

namespace {

constexpr const char WHOLE[] = ".syx";
constexpr const char CUT[] = "-cut.syx";

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string SavedDumpName(unsigned long number, bool cut) {
    char name[48];
    std::snprintf(name, sizeof name, "%04lu%s", number, cut ? CUT : WHOLE);
    return name;
}

bool ParseSavedDumpName(const std::string& name, unsigned long& number, bool& cut) {
    cut = EndsWith(name, CUT);
    if (!cut && !EndsWith(name, WHOLE)) {
        return false;
    }
    size_t digits = name.size() - (cut ? sizeof CUT : sizeof WHOLE) + 1;
    // At least four digits, and no more than fit: "123.syx" and "+0001.syx" are not ours.
    if (digits < 4 || digits > 9) {
        return false;
    }
    unsigned long value = 0;
    for (size_t i = 0; i < digits; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    // Only the one spelling we write: "00012.syx" would stand beside "0012.syx".
    if (SavedDumpName(value, cut) != name) {
        return false;
    }
    number = value;
    return true;
}
