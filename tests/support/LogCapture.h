// Captures the log records made while it lives, for tests to assert exact message texts:
//     LogCapture log;                  // or LogCapture log(1) to run at debug level 1
//     DoSomething();
//     EXPECT_THAT(log.Messages(), ElementsAre("Read 3 files"));
// Works with and without Logger::Init; the debug level gates records as usual. On destruction
// the capture is removed and the debug level restored.
#pragma once

#include "common/utils/Logger.h"

#include <boost/smart_ptr/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct CapturedRecord {
    Logger::SeverityLevel severity;
    std::string message;  // UTF-8, with its 21-character location prefix
    std::string text;     // the message without the location prefix
    std::string suffix;   // the "Suffix" text; empty when the record has none
};

class LogCapture {
public:
    LogCapture();
    // Sets g_debugLevel to `debugLevel` for the lifetime of the capture.
    explicit LogCapture(uint32_t debugLevel);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedRecord> Records() const;
    // The messages without location prefix (and without suffix), in order.
    std::vector<std::string> Messages() const;
    std::vector<std::string> Messages(Logger::SeverityLevel severity) const;
    // Whether any record's message or suffix contains `part` / how many do.
    bool Contains(std::string_view part) const;
    size_t Count(std::string_view part) const;
    void Clear();

private:
    class Backend;

    uint32_t _savedDebugLevel;
    boost::shared_ptr<Backend> _backend;
    boost::shared_ptr<boost::log::sinks::sink> _sink;
};
