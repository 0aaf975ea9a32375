#include "common/utils/Logger.h"

#include "common/platform/Console.h"
#include "common/platform/PrivateFiles.h"
#include "common/platform/ThreadId.h"
#include "common/utils/StringConv.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>
#include <boost/log/attributes/attribute.hpp>
#include <boost/log/attributes/attribute_value_impl.hpp>
#include <boost/log/attributes/clock.hpp>
#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_file_backend.hpp>
#include <boost/log/utility/exception_handler.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdio>

std::atomic<uint32_t> g_debugLevel{0};
int64_t g_repeatSuppressSeconds = 30;

namespace {

namespace logging = boost::log;
namespace sinks = boost::log::sinks;
namespace attrs = boost::log::attributes;
namespace keywords = boost::log::keywords;

// The text-file backend opens each log file, the first and every one after a rotation, inside
// consume, with no say over its mode; the log is kept private by the umask of that call.
class PrivateTextFileBackend : public sinks::text_file_backend {
public:
    using sinks::text_file_backend::text_file_backend;

    void consume(const logging::record_view& record, const string_type& message) {
        const platform::PrivateCreationScope privateFiles;
        sinks::text_file_backend::consume(record, message);
    }
};

using FileSink = sinks::synchronous_sink<PrivateTextFileBackend>;

constexpr size_t LocationWidth = 21;

std::atomic<Logger::MonotonicClock> g_testClock{nullptr};

const logging::attribute_name& SuffixName() {
    static const logging::attribute_name name("Suffix");
    return name;
}

// The location prefix into a buffer of at least LocationWidth characters (not terminated).
void WriteLocation(char* out, int line, const char* path) {
    const char* base = path != nullptr ? path : "";
    for (const char* p = base; *p != '\0'; ++p) {
        if (*p == '\\' || *p == '/') base = p + 1;
    }
    size_t baseLength = 0;
    while (base[baseLength] != '\0' && base[baseLength] != '.') ++baseLength;

    char number[16];
    const int digits = std::snprintf(number, sizeof number, "%d", line);
    const size_t room = digits < 18 ? static_cast<size_t>(18 - digits) : 0;
    if (baseLength > room) baseLength = room;

    size_t at = 0;
    for (size_t i = 0; i < baseLength; ++i) out[at++] = base[i];
    out[at++] = ':';
    for (int i = 0; i < digits; ++i) out[at++] = number[i];
    while (at < 19) out[at++] = ' ';
    out[19] = '|';
    out[20] = ' ';
}

// "ThreadID": the operating system's id of the thread that makes the record.
class OsThreadIdAttribute : public logging::attribute {
    class Impl : public logging::attribute::impl {
    public:
        logging::attribute_value get_value() override {
            thread_local const logging::attribute_value value = attrs::make_attribute_value(CurrentThreadId());
            return value;
        }
    };

public:
    OsThreadIdAttribute() : logging::attribute(new Impl) {}
};

const char* SeverityLabel(int severity) {
    static const char* const labels[] = {"debg2", "debug", "trace", "warng", "error", "fatal"};
    return severity >= 0 && severity <= Logger::Fatal ? labels[severity] : nullptr;
}

// One record as one line, without its line end: time, thread id, <label>, message, suffix.
void ComposeLine(const logging::record_view& record, std::string& line) {
    namespace pt = boost::posix_time;
    const auto& values = record.attribute_values();
    pt::ptime time;
    if (auto stamp = logging::extract<pt::ptime>("TimeStamp", values)) {
        time = *stamp;
    } else {
        time = pt::microsec_clock::local_time();
    }
    const auto thread = logging::extract<uint32_t>("ThreadID", values);
    const auto severity = logging::extract<Logger::SeverityLevel>("Severity", values);

    const auto date = time.date().year_month_day();
    const auto day = time.time_of_day();
    const long long micros =
        static_cast<long long>(day.fractional_seconds()) * 1000000 / pt::time_duration::ticks_per_second();
    char header[96];
    int length = std::snprintf(header, sizeof header, "%04d-%02d-%02d %02d:%02d:%02d.%06lld 0x%08x <",
                               static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day),
                               static_cast<int>(day.hours()), static_cast<int>(day.minutes()),
                               static_cast<int>(day.seconds()), micros, thread ? *thread : CurrentThreadId());
    const int level = severity ? static_cast<int>(*severity) : static_cast<int>(Logger::Trace);
    if (const char* label = SeverityLabel(level)) {
        length += std::snprintf(header + length, sizeof header - length, "%s> ", label);
    } else {
        length += std::snprintf(header + length, sizeof header - length, "%d> ", level);
    }
    line.assign(header, static_cast<size_t>(length));
    if (auto message = logging::extract<std::wstring>("Message", values)) line += wstring_to_utf8(*message);
    if (auto suffix = logging::extract<std::wstring>(SuffixName(), values)) line += wstring_to_utf8(*suffix);
}

void FormatFileRecord(const logging::record_view& record, logging::formatting_ostream& out) {
    thread_local std::string line;
    ComposeLine(record, line);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

// Where records go while no log file is open: standard output, through the console writer.
// The logging library's own default sink cannot print wide text on a narrow stream.
class ConsoleBackend : public sinks::basic_sink_backend<sinks::synchronized_feeding> {
public:
    void consume(const logging::record_view& record) {
        std::string line;
        ComposeLine(record, line);
        ConsoleWriteLine(line);
    }
};

// Plain globals with constant initialisation, so that records made while static objects are
// destroyed still find them.
std::mutex g_stateMutex;
// Sinks other than the console one; while there are any, the console sink stays quiet.
std::atomic<int> g_otherSinks{0};

struct State {
    boost::shared_ptr<logging::core> core;  // keeps the core alive as long as this object
    boost::shared_ptr<FileSink> fileSink;

    void RemoveFileSink() {
        if (!fileSink) return;
        try {
            core->remove_sink(fileSink);
            fileSink->flush();
        } catch (...) {
            // a log file that cannot be written must not end the program
        }
        fileSink.reset();
        --g_otherSinks;
    }

    // Releases the log file at process exit when Shutdown was not called.
    ~State() {
        std::lock_guard<std::mutex> lock(g_stateMutex);
        RemoveFileSink();
    }
};

State& GetState() {
    static State state;
    return state;
}

// Done once, before the first record: errors of logging are swallowed, and records go to
// standard output until a log file is open.
void SetUpCore() {
    static std::once_flag once;
    std::call_once(once, [] {
        State& state = GetState();
        state.core = logging::core::get();
        state.core->set_exception_handler(logging::make_exception_suppressor());
        auto console = boost::make_shared<sinks::synchronous_sink<ConsoleBackend>>();
        console->set_filter(
            [](const logging::attribute_value_set&) { return g_otherSinks.load(std::memory_order_relaxed) == 0; });
        console->set_exception_handler(logging::make_exception_suppressor());
        state.core->add_sink(console);
    });
}

}  // namespace

BOOST_LOG_GLOBAL_LOGGER_INIT(sOrvaLogger, logging::sources::wseverity_logger_mt<Logger::SeverityLevel>) {
    SetUpCore();
    return logging::sources::wseverity_logger_mt<Logger::SeverityLevel>();
}

namespace Logger {

void Init(const std::wstring& logFolder, const std::wstring& baseName) { Init(logFolder, baseName, FileLimits{}); }

void Init(const std::wstring& logFolder, const std::wstring& baseName, const FileLimits& limits) {
    namespace fs = boost::filesystem;
    SetUpCore();
    State& state = GetState();
    std::lock_guard<std::mutex> lock(g_stateMutex);
    state.RemoveFileSink();

    const fs::path folder(wstring_to_utf8(logFolder));
    platform::CreatePrivateFolders(folder);

    auto backend = boost::make_shared<PrivateTextFileBackend>(
        keywords::file_name = folder / (wstring_to_utf8(baseName) + "_%Y-%m-%d_%2N.log"),
        keywords::rotation_size = limits.rotationSize, keywords::auto_newline_mode = sinks::always_insert);
    backend->set_file_collector(
        sinks::file::make_collector(keywords::target = folder, keywords::max_size = limits.maxTotalSize));
    backend->scan_for_files();
    backend->auto_flush(true);

    auto sink = boost::make_shared<FileSink>(backend);
    sink->set_formatter(&FormatFileRecord);
    sink->imbue(boost::locale::generator()("C.UTF-8"));
    sink->set_exception_handler(logging::make_exception_suppressor());

    state.core->add_global_attribute("TimeStamp", attrs::local_clock());
    state.core->add_global_attribute("ThreadID", OsThreadIdAttribute());
    ++g_otherSinks;
    state.fileSink = sink;
    state.core->add_sink(sink);
}

void Shutdown() {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(g_stateMutex);
    state.RemoveFileSink();
}

void AddTestSink(const boost::shared_ptr<sinks::sink>& sink) {
    SetUpCore();
    ++g_otherSinks;
    GetState().core->add_sink(sink);
}

void RemoveTestSink(const boost::shared_ptr<sinks::sink>& sink) {
    GetState().core->remove_sink(sink);
    --g_otherSinks;
}

std::string FormatLocation(int line, const char* path) {
    std::string prefix(LocationWidth, ' ');
    WriteLocation(prefix.data(), line, path);
    return prefix;
}

void LogThreadId(const char* threadName, unsigned threadId) {
    char id[16];
    std::snprintf(id, sizeof id, "%08x", threadId);
    LOG_TRACE << "Thread \"" << threadName << "\" has id 0x" << id;
}

int64_t MonotonicNanoseconds() {
    if (MonotonicClock clock = g_testClock.load()) return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetMonotonicClockForTesting(MonotonicClock clock) { g_testClock.store(clock); }

Record::Record(SeverityLevel severity, RepeatedMessageSuppressor& suppressor) {
    if (!IsEnabled(severity)) return;
    std::wstring suffix;
    if (!suppressor.ShouldLog(suffix)) return;
    Open(severity, &suffix);
}

void Record::Open(SeverityLevel severity, const std::wstring* suffix) {
    _record = sOrvaLogger::get().open_record(keywords::severity = severity);
    if (_record && suffix != nullptr && !suffix->empty()) {
        _record.attribute_values().insert(SuffixName(), attrs::make_attribute_value(*suffix));
    }
}

RecordStream Record::Stream(int line, const char* path) {
    _stream.emplace(_record);
    char prefix[LocationWidth];
    WriteLocation(prefix, line, path);
    std::wostream& out = _stream->stream();
    for (char c : prefix) out.put(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return RecordStream(out);
}

void Record::Push() {
    if (_stream) {
        _stream->flush();
        _stream.reset();
    }
    sOrvaLogger::get().push_record(std::move(_record));
    _record.reset();
}

}  // namespace Logger

RepeatedMessageSuppressor::RepeatedMessageSuppressor()
    : _deadline(Logger::MonotonicNanoseconds() + g_repeatSuppressSeconds * 1000000000) {}

bool RepeatedMessageSuppressor::ShouldLog(std::wstring& suffix) {
    if (g_debugLevel.load(std::memory_order_relaxed) != 0) return true;
    const int64_t now = Logger::MonotonicNanoseconds();
    const int64_t window = g_repeatSuppressSeconds * 1000000000;
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_suppressing) {
        if (now > _deadline) {
            _count = 0;
            _deadline = now + window;
        }
        if (++_count >= 2) {
            suffix += L" \t[Suppressing further messages like this]";
            _count = 0;
            _suppressing = true;
        }
        return true;
    }
    if (now <= _deadline) {
        ++_count;
        return false;
    }
    if (_count == 0) {
        _suppressing = false;
        _count = 1;
        _deadline = now + window;
        return true;
    }
    suffix += L" \t[" + std::to_wstring(_count) + L" messages like this suppressed since last output]";
    _count = 0;
    _deadline = now + window;
    return true;
}
