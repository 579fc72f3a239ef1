// Helpers shared by the JSON suites: parse a text, catch the reader's
// message, and capture what goes to the debugger output.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Platform.h"
#include "frame/Json.h"

namespace json_test {

inline JsonValue Parse(std::u16string_view text) {
    return JsonParser(std::u16string(text)).Parse();
}

// The reader's message for a text that fails, "" for one that parses.
inline std::string ParseError(std::u16string_view text) {
    try {
        Parse(text);
    } catch (const std::invalid_argument& failure) {
        return failure.what();
    }
    return "";
}

inline std::u16string Dump(const JsonValue& value) {
    std::u16string out;
    value.Dump(out);
    return out;
}

// Narrow form of a wide text for readable failure output.
inline std::string N(const std::u16string& text) {
    return WideToUtf8(text);
}

// Collects the debugger output while it lives.
class DebugOutputCapture {
public:
    DebugOutputCapture() {
        m_previous = SetDebugOutputSink(&Collect);
        Lines().clear();
    }
    ~DebugOutputCapture() { SetDebugOutputSink(m_previous); }
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static void Collect(const char* text) { Lines().push_back(text); }
    PFN_DebugOutputSink m_previous;
};

}  // namespace json_test
