// A JSON document written as it goes, laid out byte for byte as the library's dump() lays it
// out, so that a report as large as a bank's is never held whole. Strings and small values go
// through the library, for its escaping; only whole numbers and hex digits, which need none,
// are written directly.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
  public:
    // Takes the text in pieces of about 64 KiB, each ending between two values or between
    // two hex digits, so that no character is ever split.
    using Sink = std::function<void(std::string_view)>;

    // `indent` as dump()'s: spaces a level, or -1 for one line.
    JsonWriter(Sink sink, int indent);

    // In an object, each value follows its Key.
    void BeginObject();
    void BeginArray();
    void End();
    void Key(std::string_view key);
    void Value(const nlohmann::json& value);
    void Number(long long value);
    // A string of the bytes as uppercase hex digits, two a byte (UppercaseHex's).
    void Hex(const std::vector<unsigned char>& bytes);
    // Gives the sink what is left; the document is then complete.
    void Finish();

  private:
    void Next();  // what comes before a value: a comma, a new line and its indentation
    void Indent(size_t levels);
    void Spill();

    struct Level {
        bool object;
        bool empty;
    };
    Sink sink_;
    int indent_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
    std::string text_;
};

// A sink that writes to `out`.
JsonWriter::Sink FileSink(FILE* out);
