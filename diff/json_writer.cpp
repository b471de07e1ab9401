#include "diff/json_writer.h"

#include <charconv>
#include <cstdio>

#include "diff/diff_report.h"

namespace {

constexpr size_t PIECE = 1 << 16;
// Hex digits are made this many bytes at a time, so that a long dump is never copied whole.
constexpr size_t HEX_BYTES = 1 << 14;

}  // namespace

JsonWriter::JsonWriter(Sink sink, int indent) : sink_(std::move(sink)), indent_(indent) {}

void JsonWriter::Indent(size_t levels) {
    if (indent_ >= 0) {
        text_ += '\n';
        text_.append(levels * static_cast<size_t>(indent_), ' ');
    }
}

void JsonWriter::Next() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty())
        return;
    if (!levels_.back().empty)
        text_ += ',';
    levels_.back().empty = false;
    Indent(levels_.size());
}

void JsonWriter::Spill() {
    if (text_.size() >= PIECE) {
        sink_(text_);
        text_.clear();
    }
}

void JsonWriter::BeginObject() {
    Next();
    text_ += '{';
    levels_.push_back({true, true});
}

void JsonWriter::BeginArray() {
    Next();
    text_ += '[';
    levels_.push_back({false, true});
}

void JsonWriter::End() {
    Level level = levels_.back();
    levels_.pop_back();
    if (!level.empty)
        Indent(levels_.size());
    text_ += level.object ? '}' : ']';
    Spill();
}

void JsonWriter::Key(std::string_view key) {
    Next();
    text_ += nlohmann::json(key).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text_ += indent_ >= 0 ? ": " : ":";
    afterKey_ = true;
}

void JsonWriter::Value(const nlohmann::json& value) {
    Next();
    // Paths and texts are whatever bytes the user has; never fail on them.
    std::string text = value.dump(indent_, ' ', false, nlohmann::json::error_handler_t::replace);
    if (indent_ < 0 || levels_.empty() || text.find('\n') == std::string::npos) {
        text_ += text;
    } else {
        // The library's lines start at the left; a new line inside a value is always one of
        // its own, as strings escape theirs.
        const std::string margin(levels_.size() * static_cast<size_t>(indent_), ' ');
        for (char c : text) {
            text_ += c;
            if (c == '\n')
                text_ += margin;
        }
    }
    Spill();
}

void JsonWriter::Number(long long value) {
    Next();
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text_.append(digits, end);
    Spill();
}

void JsonWriter::Hex(const std::vector<unsigned char>& bytes) {
    Next();
    text_ += '"';
    for (size_t start = 0; start < bytes.size(); start += HEX_BYTES) {
        size_t end = std::min(bytes.size(), start + HEX_BYTES);
        text_ += UppercaseHex(
            {bytes.begin() + static_cast<long>(start), bytes.begin() + static_cast<long>(end)});
        Spill();
    }
    text_ += '"';
    Spill();
}

void JsonWriter::Finish() {
    sink_(text_);
    text_.clear();
}

JsonWriter::Sink FileSink(FILE* out) {
    return [out](std::string_view text) { std::fwrite(text.data(), 1, text.size(), out); };
}
