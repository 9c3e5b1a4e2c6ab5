#pragma once
// What the event log tests share: the message boxes shown, kept instead of shown, and a folder
// of the test's own for traces and header files, removed afterwards.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/eventlog/message_box.h"

namespace trace_test {

// 31 January 2024, 14:05:09: the clock of the trace names.
inline std::tm FixedTime() {
    std::tm when{};
    when.tm_year = 124;
    when.tm_mon = 0;
    when.tm_mday = 31;
    when.tm_hour = 14;
    when.tm_min = 5;
    when.tm_sec = 9;
    return when;
}

class TraceScene {
public:
    TraceScene() {
        previous_ = platform::SetMessageBoxSink(
            [this](const platform::MessageBoxRequest& request) {
                boxes.push_back(request.text);
                return platform::IDOK;
            },
            false);
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tarn-trace-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        folder = pattern;
    }
    ~TraceScene() {
        platform::SetMessageBoxSink(previous_, false);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    TraceScene(const TraceScene&) = delete;
    TraceScene& operator=(const TraceScene&) = delete;

    std::vector<std::u16string> boxes;
    std::filesystem::path folder;

private:
    platform::MessageBoxSink previous_;
};

}  // namespace trace_test
