#include "tests/support/LogCapture.h"

#include "common/utils/StringConv.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <mutex>

namespace {
constexpr size_t LocationWidth = 21;
}

class LogCapture::Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
public:
    void consume(const boost::log::record_view& record) {
        namespace logging = boost::log;
        const auto& values = record.attribute_values();
        CapturedRecord captured;
        const auto severity = logging::extract<Logger::SeverityLevel>("Severity", values);
        captured.severity = severity ? *severity : Logger::Trace;
        if (auto message = logging::extract<std::wstring>("Message", values)) {
            captured.message = wstring_to_utf8(*message);
            const bool prefixed =
                message->size() >= LocationWidth && message->compare(LocationWidth - 2, 2, L"| ") == 0;
            captured.text = prefixed ? wstring_to_utf8(message->substr(LocationWidth)) : captured.message;
        }
        if (auto suffix = logging::extract<std::wstring>("Suffix", values)) {
            captured.suffix = wstring_to_utf8(*suffix);
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _records.push_back(std::move(captured));
    }

    std::vector<CapturedRecord> Records() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _records;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(_mutex);
        _records.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<CapturedRecord> _records;
};

LogCapture::LogCapture() : LogCapture(g_debugLevel.load()) {}

LogCapture::LogCapture(uint32_t debugLevel)
    : _savedDebugLevel(g_debugLevel.load()), _backend(boost::make_shared<Backend>()) {
    g_debugLevel.store(debugLevel);
    _sink = boost::make_shared<boost::log::sinks::synchronous_sink<Backend>>(_backend);
    Logger::AddTestSink(_sink);
}

LogCapture::~LogCapture() {
    Logger::RemoveTestSink(_sink);
    g_debugLevel.store(_savedDebugLevel);
}

std::vector<CapturedRecord> LogCapture::Records() const { return _backend->Records(); }

std::vector<std::string> LogCapture::Messages() const {
    std::vector<std::string> texts;
    for (auto& record : _backend->Records()) texts.push_back(std::move(record.text));
    return texts;
}

std::vector<std::string> LogCapture::Messages(Logger::SeverityLevel severity) const {
    std::vector<std::string> texts;
    for (auto& record : _backend->Records()) {
        if (record.severity == severity) texts.push_back(std::move(record.text));
    }
    return texts;
}

bool LogCapture::Contains(std::string_view part) const { return Count(part) != 0; }

size_t LogCapture::Count(std::string_view part) const {
    size_t count = 0;
    for (const auto& record : _backend->Records()) {
        if (record.message.find(part) != std::string::npos || record.suffix.find(part) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

void LogCapture::Clear() { _backend->Clear(); }
