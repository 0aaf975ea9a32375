#include "importer/SupportBundleImporter.h"

#include "common/parsers/ParserManager.h"
#include "common/platform/Console.h"
#include "common/platform/SystemInfo.h"
#include "common/utils/EventStats.h"
#include "common/utils/HostInfo.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "importer/EventQueueInMemory.h"
#include "importer/ImporterApiTransport.h"
#include "importer/SupportBundleCollector.h"

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>
#include <utility>

namespace {

namespace pt = boost::posix_time;

constexpr int64_t kStatsWindowMs = 60000;
constexpr int64_t kStatsSlotMs = 5000;
constexpr auto kReadyPollInterval = boost::chrono::milliseconds(100);

const wchar_t kVersionNotSupported[] =
    L"Importer version is not supported by the specified server. Please move to a version of the importer the "
    L"server supports.";
const wchar_t kDeprecated[] =
    L"Importer uses deprecated API calls. Please consider moving to a newer version of importer.";

// Date and time of day as the run summary writes them: "2024-Jan-05 13:04:05.123456".
std::wstring DateTimeText(const pt::ptime& time) {
    if (time.is_special()) return utf8_to_wstring(pt::to_simple_string(time));
    return utf8_to_wstring(boost::gregorian::to_simple_string(time.date()) + " " +
                           pt::to_simple_string(time.time_of_day()));
}

void PrintAndLog(const std::wstring& line) {
    LOG_TRACE << line;
    ConsoleWriteLine(line);
}

}  // namespace

SupportBundleImporter::SupportBundleImporter(const std::wstring& dataFolder, const std::wstring& sourcePath,
                                             const Config& manifest, const Config& options)
    : _sourcePath(sourcePath),
      _manifest(manifest),
      _options(options),
      _stats(std::make_shared<EventStats>(kStatsWindowMs, kStatsSlotMs)),
      _queue(std::make_unique<EventQueueInMemory>(_stats)) {
    // Named parsers are built once, before any section asks for its parser; one whose
    // configuration failed stays disabled, and the section using it says so.
    ParserManager::ConfigureParsers(_manifest);
    _collector = std::make_unique<SupportBundleCollector>(_sourcePath, _manifest, *_queue, _stats);
    _transport = std::make_unique<ImporterApiTransport>(_stats, PathToWString(ToPath(dataFolder) / "cert"));
}

SupportBundleImporter::~SupportBundleImporter() {
    try {
        LOG_TRACE << L"Finishing work with SupportBundleImporter.";
        Stop();
        LOG_DEBUG << L"Deleting queue.";
        _queue.reset();
        LOG_DEBUG << L"Releasing stats.";
        _stats.reset();
    } catch (...) {
        // A destructor never throws; what Stop could not finish is released below.
    }
}

void SupportBundleImporter::Start() {
    _starterThread.reset();
    _starterThread = std::make_unique<boost::thread>([this] { StarterThreadFunc(); });
    std::lock_guard<std::mutex> lock(_mutex);
    RethrowPendingException();
}

bool SupportBundleImporter::IsFinished() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        RethrowPendingException();
    }
    if (!_collector->IsFinished() || !_queue->IsEmpty()) return false;
    // The collector reports an error that ends its walk before it says it has finished: look
    // again, or a walk that failed between the first look and now would pass for a finished one.
    std::lock_guard<std::mutex> lock(_mutex);
    RethrowPendingException();
    return true;
}

void SupportBundleImporter::ReportException(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(_mutex);
    _pendingExceptions.push_back(std::move(error));
}

void SupportBundleImporter::RethrowPendingException() {
    if (_pendingExceptions.empty()) return;
    std::exception_ptr error = std::move(_pendingExceptions.front());
    _pendingExceptions.pop_front();
    std::rethrow_exception(error);
}

void SupportBundleImporter::StarterThreadFunc() {
    try {
        LOG_TRACE << L"Starting SupportBundleImporter.";
        _startTime = pt::microsec_clock::local_time();
        LogRunSummary();

        auto report = [this](std::exception_ptr error) { ReportException(std::move(error)); };
        LOG_TRACE << L"Configure transport.";
        _transport->Configure(_options);
        LOG_TRACE << L"Starting transport.";
        _transport->Start(_queue.get(), report);

        while (!_transport->IsReadyToSend()) boost::this_thread::sleep_for(kReadyPollInterval);

        LOG_TRACE << L"Starting collector.";
        _collector->Start(report);
    } catch (const boost::thread_interrupted&) {
        LOG_DEBUG << L"SupportBundleImporter starter thread interrupted.";
    } catch (...) {
        ReportException(std::current_exception());
    }
}

void SupportBundleImporter::LogRunSummary() {
    std::wstring os = utf8_to_wstring(GetOsCaption()) + L" " + GetOsVersion() + L" " + GetOsArchitecture();
    LOG_TRACE << L"\n\n"
              << L"    Importer Build  : " << utf8_to_wstring(GetVersionString()) << L"\n"
              << L"    Start Time      : " << DateTimeText(_startTime) << L"\n"
              << L"    Running as user : " << GetUserDomainPrefix() << GetCurrentUserName() << L"\n"
              << L"    Our Process ID  : " << platform::GetProcessId() << L"\n"
              << L"    Executable Path : " << GetExecutablePath() << L"\n"
              << L"    Operating System: " << os << L"\n";
}

void SupportBundleImporter::Stop() {
    if (_stopped.exchange(1) != 0) return;
    LOG_TRACE << L"Stopping SupportBundleImporter.";

    if (_starterThread) {
        LOG_DEBUG << L"Stopping starter thread.";
        _starterThread->interrupt();
        _starterThread->join();
        _starterThread.reset();
    }

    if (_collector) {
        LOG_DEBUG << L"Stopping and deleting collector.";
        _collector->Stop();
        _collector.reset();
    }
    LOG_TRACE << L"Collector stopped.";

    bool versionNotSupported = false;
    bool deprecated = false;
    std::string deprecationWarning;
    if (_transport) {
        LOG_DEBUG << L"Stopping and deleting transport.";
        _transport->Stop();
        versionNotSupported = _transport->IsVersionNotSupported();
        deprecated = _transport->IsDeprecated();
        deprecationWarning = _transport->GetDeprecationWarning();
        _transport.reset();
        LOG_TRACE << L"Transport stopped.";
    }

    const uint64_t extracted = static_cast<uint64_t>(_stats->GetExtracted());
    pt::ptime statsStart;
    uint64_t ingested = 0;
    int64_t dropped = 0;
    double rate = 0;
    _stats->GetStats(statsStart, ingested, dropped, rate);

    PrintAndLog(L"Total number of extracted log messages: " + std::to_wstring(extracted));
    PrintAndLog(L"Total number of sent log messages: " + std::to_wstring(ingested));
    LOG_TRACE << L"SupportBundleImporter stopped.";

    _stopTime = pt::microsec_clock::local_time();
    LOG_TRACE << L"SupportBundleImporter stop time: " << DateTimeText(_stopTime);
    PrintAndLog(L"Total run time: " + utf8_to_wstring(pt::to_simple_string(_stopTime - _startTime)));
    // A run cut short by an error or an interrupt leaves events in the queue that the two totals
    // above do not account for.
    const int64_t unsent = static_cast<int64_t>(extracted) - static_cast<int64_t>(ingested) - dropped;
    if (unsent > 0) {
        PrintAndLog(L"Total number of unsent log messages: " + std::to_wstring(unsent));
    }

    if (versionNotSupported) {
        LOG_ERROR << kVersionNotSupported;
        ConsoleWriteLine(std::wstring(L"ERROR: ") + kVersionNotSupported);
    }
    if (deprecated) {
        if (!deprecationWarning.empty()) {
            LOG_WARNING << L"Use of deprecated API call was detected: " << utf8_to_wstring(deprecationWarning);
        }
        LOG_WARNING << kDeprecated;
        ConsoleWriteLine(std::wstring(L"WARNING: ") + kDeprecated);
    }
}
