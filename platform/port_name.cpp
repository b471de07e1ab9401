/*
 * Shortens MIDI port names to a given width and strips them to what identifies a port. Split takes
 * a name apart into client, port and address; ShortPortName puts together as much of these as
 * fits, giving up client text before port text, and ShortPortNames runs it over a whole list and
 * numbers the changed names that came out alike. PortIdentity uses the same split but leaves the
 * address out. Nothing is kept between calls.
 */
#include "platform/port_name.h"

#include <algorithm>
#include <cstring>

namespace {

// Shorter than this, a cut client name tells nothing: drop it instead.
constexpr size_t MIN_CUT = 6;

struct PortParts {
    std::string client;  // empty when the name has no "client:" part
    std::string port;
    std::string address;  // ALSA "20:0", a2j "[20]", or empty
};

// Empty text is no number, so "20:" and ":0" are not taken for addresses.
bool IsDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// "20:0": an ALSA client and port number.
bool IsAlsaAddress(const std::string& text) {
    size_t colon = text.find(':');
    return colon != std::string::npos && IsDigits(text.substr(0, colon)) &&
           IsDigits(text.substr(colon + 1));
}

PortParts Split(const std::string& name) {
    PortParts parts;
    std::string rest = name;
    size_t space = rest.rfind(' ');
    if (space != std::string::npos && IsAlsaAddress(rest.substr(space + 1))) {
        parts.address = rest.substr(space + 1);
        rest.erase(space);
    }
    size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        parts.port = rest;
        return parts;
    }
    parts.client = rest.substr(0, colon);
    parts.port = rest.substr(colon + 1);
    // The JACK bridge of ALSA ports names them "a2j:Client [20] (capture): Port".
    if (parts.address.empty() && parts.client == "a2j") {
        for (const char* direction : {"] (capture): ", "] (playback): "}) {
            size_t close = parts.port.find(direction);
            size_t open = parts.port.rfind(" [", close);
            if (close == std::string::npos || open == std::string::npos ||
                !IsDigits(parts.port.substr(open + 2, close - open - 2))) {
                continue;
            }
            // Copied out first, since the address and client below are still cut from parts.port.
            // "Client [20] (capture): Port" has open at 6 and close at 10, which gives "[20]",
            // "Client" and "Port".
            std::string port = parts.port.substr(close + std::strlen(direction));
            parts.address = parts.port.substr(open + 1, close - open);
            parts.client = parts.port.substr(0, open);
            parts.port = port;
            break;
        }
    }
    return parts;
}

// Keeps both ends, which is where names differ ("... MIDI 1", "... 0-3").
std::string CutInTheMiddle(const std::string& text, size_t width) {
    if (text.size() <= width) {
        return text;
    }
    if (width < 4) {
        return text.substr(0, width);
    }
    // Two bytes go to "..": width 11 keeps 9, 5 from the front and 4 from the back.
    size_t keep = width - 2;
    size_t head = (keep + 1) / 2;
    return text.substr(0, head) + ".." + text.substr(text.size() - (keep - head));
}

std::string Printable(std::string text) {
    for (char& c : text) {
        unsigned char b = static_cast<unsigned char>(c);
        // One '?' per byte keeps the length, so a name cut to the width still fits.
        if (b < 0x20 || b > 0x7E) {
            c = '?';
        }
    }
    return text;
}

}  // namespace

std::string ShortPortName(const std::string& name, size_t width) {
    if (name.size() <= width) {
        return name;
    }
    PortParts parts = Split(name);
    if (parts.client.empty()) {
        return CutInTheMiddle(name, width);
    }
    std::string tail = parts.address.empty() ? "" : " " + parts.address;
    bool repeated = parts.port.compare(0, parts.client.size(), parts.client) == 0;
    if (!repeated) {
        std::string whole = parts.client + ":" + parts.port + tail;
        if (whole.size() <= width) {
            return whole;
        }
        // What must stay whole beside the client: with a port of 12 bytes and the tail " 20:0" it
        // is 18, so at width 31 the client may have 13.
        size_t fixed = 1 + parts.port.size() + tail.size();
        if (fixed + MIN_CUT <= width) {
            return CutInTheMiddle(parts.client, width - fixed) + ":" + parts.port + tail;
        }
    }
    if (tail.size() + MIN_CUT > width) {
        return CutInTheMiddle(parts.port + tail, width);
    }
    return CutInTheMiddle(parts.port, width - tail.size()) + tail;
}

std::vector<std::string> ShortPortNames(const std::vector<std::string>& names, size_t width) {
    std::vector<std::string> shown;
    for (const std::string& name : names) {
        shown.push_back(Printable(ShortPortName(name, width)));
    }
    // Doubles are counted in shown, which stays as it is: numbering one name must not make its
    // double look unique.
    std::vector<std::string> result = shown;
    for (size_t i = 0; i < names.size(); ++i) {
        bool alike = std::count(shown.begin(), shown.end(), shown[i]) > 1;
        if (alike && names[i] != shown[i]) {
            // The number takes its room from the width: " #12" leaves 27 of 31 bytes for the name.
            std::string number = " #" + std::to_string(i);
            result[i] = Printable(ShortPortName(names[i], width - number.size())) + number;
        }
    }
    return result;
}

std::string PortIdentity(const std::string& name) {
    PortParts parts = Split(name);
    return parts.client.empty() ? parts.port : parts.client + ":" + parts.port;
}
