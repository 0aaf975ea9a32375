// Throughput of the collector's thread: a folder of 100 MB of typical log text (timestamped
// key=value lines, 5% of the entries with a stack trace under them) read by one section with
// the automatic parser and a black list, into a queue that a second thread drains without
// doing anything with the events. Only the walk is timed, from Start until the collector has
// finished; building the collector from the manifest is not.
#include "common/core/Config.h"
#include "common/parsers/BuiltInParsers.h"
#include "common/parsers/ParserManager.h"
#include "common/platform/Console.h"
#include "common/utils/EventStats.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "importer/EventQueueInMemory.h"
#include "importer/SupportBundleCollector.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <time.h>

namespace {

constexpr size_t kFiles = 20;
constexpr size_t kBytesPerFile = 5u * 1000 * 1000;

const char kManifest[] =
    "[filelog|app]\n"
    "directory=**\n"
    "include=*.log\n"
    "event_marker=^\\d{4}-\\d\\d-\\d\\d \n"
    "parser=auto\n"
    "blacklist=status == 404 or user == \"healthcheck\"\n";

// The same section without parser and filters: the collector's own share of the time.
const char kManifestWithoutParser[] =
    "[filelog|app]\n"
    "directory=**\n"
    "include=*.log\n"
    "event_marker=^\\d{4}-\\d\\d-\\d\\d \n";

struct FileText {
    std::string text;
    size_t entries = 0;
};

FileText MakeFileText(unsigned seed) {
    static const char* const kLevels[] = {"INFO", "INFO", "INFO", "DEBUG", "WARN", "INFO", "ERROR", "INFO"};
    static const char* const kMethods[] = {"GET", "GET", "POST", "PUT", "GET", "DELETE"};
    FileText file;
    file.text.reserve(kBytesPerFile + 1000);
    unsigned value = seed;
    char line[512];
    for (size_t i = 0; file.text.size() < kBytesPerFile; ++i) {
        value = value * 1103515245u + 12345u;
        const unsigned r = value >> 8;
        const unsigned status = r % 100 < 3 ? 404 : (r % 100 < 6 ? 500 : 200);
        const char* user = r % 50 == 0 ? "healthcheck" : (r % 3 == 0 ? "alice" : "bob.smith");
        const int length = std::snprintf(
            line, sizeof line,
            "2024-03-15 10:%02zu:%02zu.%03u %-5s [worker-%u] web.RequestLog - method=%s path=/api/v1/items/%u "
            "status=%u user=%s latency_ms=%u bytes=%u msg=\"request completed\"\n",
            i / 60 % 60, i % 60, r % 1000, kLevels[r % 8], r % 16, kMethods[r % 6], r % 100000, status, user,
            r % 900 + 3, r % 65536);
        file.text.append(line, static_cast<size_t>(length));
        ++file.entries;
        if (r % 20 == 7) {  // 5% of the entries run over several lines
            file.text +=
                "java.lang.IllegalStateException: item store not ready\n"
                "\tat com.example.items.ItemStore.fetch(ItemStore.java:214)\n"
                "\tat com.example.web.ItemsController.get(ItemsController.java:88)\n";
        }
    }
    return file;
}

// The bundle folder, written once for the program's life.
class Bundle {
public:
    Bundle()
        : _root(boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("bench-collector-%%%%-%%%%")) {
        boost::filesystem::create_directories(_root / "logs");
        for (size_t i = 0; i < kFiles; ++i) {
            const FileText file = MakeFileText(static_cast<unsigned>(i + 1));
            char name[32];
            std::snprintf(name, sizeof name, "app-%02zu.log", i);
            std::ofstream((_root / "logs" / name).string(), std::ios::binary) << file.text;
            _bytes += file.text.size();
            _entries += file.entries;
        }
    }
    ~Bundle() {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(_root, ignored);
    }

    std::wstring Source() const { return PathToWString(_root / "logs"); }
    std::wstring LogFolder() const { return PathToWString(_root / "log"); }
    size_t Bytes() const { return _bytes; }
    size_t Entries() const { return _entries; }

private:
    boost::filesystem::path _root;
    size_t _bytes = 0;
    size_t _entries = 0;
};

const Bundle& TheBundle() {
    static const Bundle bundle;
    return bundle;
}

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }
double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

// Takes every event as it arrives and confirms it at once, as a transport that never waits
// for a server would; like the transport it sleeps until the queue's not-empty notifier wakes it.
class Drainer {
public:
    explicit Drainer(EventQueueInMemory& queue) : _queue(queue) {
        _queue.RegisterNotEmptyNotifier([this] {
            std::lock_guard<std::mutex> lock(_mutex);
            _woken = true;
            _wake.notify_one();
        });
        _thread = std::thread([this] { Run(); });
    }
    ~Drainer() { Stop(); }

    // Its own CPU time, once stopped.
    double Stop() {
        if (_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _stop = true;
                _wake.notify_one();
            }
            _thread.join();
            _queue.UnregisterNotEmptyNotifier();
        }
        return _cpuSeconds;
    }

private:
    void Run() {
        const double start = ThreadCpuSeconds();
        Drain();
        _cpuSeconds = ThreadCpuSeconds() - start;
    }

    void Drain() {
        int64_t last = 0;
        for (;;) {
            size_t taken = 0;
            while (std::shared_ptr<Event> event = _queue.GetEvent()) {
                last = event->id;
                if (++taken % 512 == 0) _queue.RemoveEventsUpTo(last);
            }
            if (taken != 0) _queue.RemoveEventsUpTo(last);
            std::unique_lock<std::mutex> lock(_mutex);
            if (_stop) return;
            _wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return _woken || _stop; });
            _woken = false;
        }
    }

    EventQueueInMemory& _queue;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _woken = false;
    bool _stop = false;
    double _cpuSeconds = 0;
    std::thread _thread;
};

void CollectFolder(benchmark::State& state, const char* manifestText) {
    const Bundle& bundle = TheBundle();
    static std::ostringstream console;
    SetConsoleOutputForTesting(&console);
    Logger::Init(bundle.LogFolder(), L"bench-collector");
    RegisterBuiltInParsers();
    const Config manifest(manifestText);
    ParserManager::ConfigureParsers(manifest);

    int64_t kept = 0;
    double collectorCpu = 0;
    for (auto _ : state) {
        console.str("");
        auto stats = std::make_shared<EventStats>(60000, 1000);
        EventQueueInMemory queue(stats);
        Drainer drainer(queue);
        SupportBundleCollector collector(bundle.Source(), manifest, queue, stats);
        std::exception_ptr failure;
        // On a busy machine the wall time counts the waits for a core; the collector thread's
        // CPU time is what the process spent less what the drainer and this thread spent.
        const double processStart = ProcessCpuSeconds();
        const double mainStart = ThreadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        collector.Start([&failure](std::exception_ptr error) { failure = error; });
        while (!collector.IsFinished()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        collector.Stop();
        const double mainCpu = ThreadCpuSeconds() - mainStart;
        const double drainerCpu = drainer.Stop();
        collectorCpu += ProcessCpuSeconds() - processStart - mainCpu - drainerCpu;
        if (failure) std::rethrow_exception(failure);
        kept = stats->GetExtracted();
    }
    state.SetBytesProcessed(static_cast<int64_t>(bundle.Bytes()) * state.iterations());
    state.counters["entries/s"] =
        benchmark::Counter(static_cast<double>(bundle.Entries()) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["collector_cpu_MB/s"] =
        static_cast<double>(bundle.Bytes()) * static_cast<double>(state.iterations()) / collectorCpu / 1e6;
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["entries"] = static_cast<double>(bundle.Entries());
    Logger::Shutdown();
    SetConsoleOutputForTesting(nullptr);
}
BENCHMARK_CAPTURE(CollectFolder, AutoParserBlackList, kManifest)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CollectFolder, NoParser, kManifestWithoutParser)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
