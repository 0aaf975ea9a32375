// The process-wide diagnostic log: one global wide severity logger, rotating UTF-8 log files,
// the debug level, suppression of repeated messages and the statement macros every component
// logs through:
//     LOG_TRACE << L"Read " << count << " files from " << utf8Path;
//     ORVA_LOG_SUPPRESSED(Logger::Warning) << "Field too long: " << name;
// Each record's message starts with the statement's 21-character location prefix. Narrow text
// is taken as UTF-8.
#pragma once

#include "common/utils/HintStream.h"
#include "common/utils/LogTextInsert.h"

#include <boost/log/sinks/sink.hpp>
#include <boost/log/sources/global_logger_storage.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace Logger {

enum SeverityLevel { Debug2 = 0, Debug, Trace, Warning, Error, Fatal };

// Opens the log files in `logFolder` (created with its parents when missing), named after
// `baseName`; before this and after Shutdown records go to standard output. The folders it
// creates (0700) and every log file (0600) are their owner's alone. Throws
// boost::filesystem::filesystem_error when the folder cannot be created.
void Init(const std::wstring& logFolder, const std::wstring& baseName);
void Shutdown();

// "<base name>:<line>" padded to 19 characters, then "| ". The base name is the file name
// without folders and extension, cut so that the line number always fits.
std::string FormatLocation(int line, const char* path);

// One Trace record: Thread "<name>" has id 0x<8 hex digits>.
void LogThreadId(const char* threadName, unsigned threadId);

}  // namespace Logger

// Process-wide debug level: 0 normal, 1 adds Debug records and ends suppression, 2 or more adds
// Debug2 records. Stored once at start-up; comparisons are unsigned.
extern std::atomic<uint32_t> g_debugLevel;
// Length of a suppression window.
extern int64_t g_repeatSuppressSeconds;

BOOST_LOG_GLOBAL_LOGGER(sOrvaLogger, boost::log::sources::wseverity_logger_mt<Logger::SeverityLevel>)

// The suppression state of one logging statement that may repeat in a loop: after two records
// in a window, further ones are dropped and counted, and the count is reported with the first
// record of a later window.
class RepeatedMessageSuppressor {
public:
    RepeatedMessageSuppressor();

    // True when the statement is to make its record; may append a note to `suffix`.
    bool ShouldLog(std::wstring& suffix);

private:
    std::mutex _mutex;
    bool _suppressing = false;
    unsigned _count = 0;
    int64_t _deadline;  // monotonic nanoseconds
};

namespace Logger {

// Nanoseconds of the monotonic clock the suppressors read.
int64_t MonotonicNanoseconds();
// Replaces that clock (nullptr: back to the real one). For tests.
using MonotonicClock = int64_t (*)();
void SetMonotonicClockForTesting(MonotonicClock clock);

// Smaller file limits than Init's 10 MiB per file and 50 MiB in total. For tests.
struct FileLimits {
    uintmax_t rotationSize = 10u * 1024 * 1024;
    uintmax_t maxTotalSize = 50u * 1024 * 1024;
};
void Init(const std::wstring& logFolder, const std::wstring& baseName, const FileLimits& limits);

// Adds or removes a sink of a test's own; while one is added, records do not go to standard
// output.
void AddTestSink(const boost::shared_ptr<boost::log::sinks::sink>& sink);
void RemoveTestSink(const boost::shared_ptr<boost::log::sinks::sink>& sink);

// Whether a statement at this severity makes its record at the current debug level.
inline bool IsEnabled(SeverityLevel severity) {
    if (severity == Debug) return g_debugLevel.load(std::memory_order_relaxed) != 0;
    if (severity == Debug2) return g_debugLevel.load(std::memory_order_relaxed) > 1;
    return true;
}

// The message stream of one record.
class RecordStream {
public:
    explicit RecordStream(std::wostream& out) : _out(out) {}

    template <class T>
    RecordStream& operator<<(const T& value) {
        InsertText(_out, value);
        return *this;
    }
    RecordStream& operator<<(std::wostream& (*manipulator)(std::wostream&)) {
        manipulator(_out);
        return *this;
    }
    RecordStream& operator<<(std::ios_base& (*manipulator)(std::ios_base&)) {
        manipulator(_out);
        return *this;
    }

private:
    std::wostream& _out;
};

// The record of one logging statement, open only when the debug level (and the statement's
// suppressor) let it through. Used by the statement macros below.
class Record {
public:
    explicit Record(SeverityLevel severity) {
        if (IsEnabled(severity)) Open(severity, nullptr);
    }
    Record(SeverityLevel severity, RepeatedMessageSuppressor& suppressor);
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    explicit operator bool() const noexcept { return static_cast<bool>(_record); }

    // The message stream, with the statement's location prefix already written.
    RecordStream Stream(int line, const char* path);
    // Hands the record to the logging core; the record is closed afterwards.
    void Push();

private:
    void Open(SeverityLevel severity, const std::wstring* suffix);

    boost::log::record _record;
    std::optional<boost::log::wrecord_ostream> _stream;
};

}  // namespace Logger

// Statement macros: `ORVA_LOG(Logger::Warning) << ...;`. The message is composed only when the
// record is made. Each macro is a single statement, safe in an unbraced if/else.
#define ORVA_LOG(severity)                                                                 \
    for (::Logger::Record orvaLogRecord_(severity); orvaLogRecord_; orvaLogRecord_.Push()) \
    orvaLogRecord_.Stream(__LINE__, __FILE__)

// As ORVA_LOG, with a suppressor of its own for this statement.
#define ORVA_LOG_SUPPRESSED(severity)                                                                \
    for (::Logger::Record orvaLogRecord_(severity,                                                   \
                                         []() -> ::RepeatedMessageSuppressor& {                      \
                                             static ::RepeatedMessageSuppressor statementSuppressor; \
                                             return statementSuppressor;                             \
                                         }());                                                       \
         orvaLogRecord_; orvaLogRecord_.Push())                                                      \
    orvaLogRecord_.Stream(__LINE__, __FILE__)

#define LOG_DEBUG2 ORVA_LOG(::Logger::Debug2)
#define LOG_DEBUG ORVA_LOG(::Logger::Debug)
#define LOG_TRACE ORVA_LOG(::Logger::Trace)
#define LOG_WARNING ORVA_LOG(::Logger::Warning)
#define LOG_ERROR ORVA_LOG(::Logger::Error)
#define LOG_FATAL ORVA_LOG(::Logger::Fatal)
