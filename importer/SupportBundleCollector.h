// The collector: turns the manifest's filelog sections into sessions and, on its own control
// thread, walks every file of the bundle, gives each file to the first session whose patterns
// match it, splits the file into log entries and appends one event per kept entry to the queue.
//
// Contract:
// - The constructor builds one session per usable filelog section, in manifest order; a section
//   that cannot be used is reported and skipped. It throws std::runtime_error "Cannot find any
//   non-empty [filelog] section in the manifest file. Exiting importer." when the manifest has
//   no filelog section, and "Cannot find any [filelog] section in the manifest file. Exiting
//   importer." when every section was skipped.
// - Start runs the walk once on a thread of its own. One file's failure is reported ("Failed to
//   extract logs from \"<name>\", skipping it.", or "Failed to read a file from \"<source>\",
//   skipping it." when a folder's reader fails on it) and the walk goes on; an error that ends the
//   walk (a source that cannot be read) goes to the error-report function before IsFinished
//   turns true, so a failed run is never seen as a finished one.
// - Stop interrupts the walk and waits for it; it never waits on a full queue. Events already
//   queued stay there. The destructor stops a walk that is still running.
// - The queue is not owned and must outlive the collector. The statistics are shared with the
//   queue, which counts the extracted events there; the collector only reads them.
//
// Usage (as the importer runs it):
//     SupportBundleCollector collector(source, manifest, queue, stats);  // may throw
//     collector.Start([&](std::exception_ptr error) { ReportException(error); });
//     while (!collector.IsFinished()) ...;                              // poll
//     collector.Stop();
#pragma once

#include "common/core/Config.h"
#include "common/core/LogExtractor.h"
#include "common/flatlog/FLogConfig.h"
#include "importer/EventQueueBase.h"
#include "importer/SourceReaderInterface.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class EventAssembler;
class EventAssemblerFactory;
class EventStats;

// How a worker thread hands over the error that ends it.
using ReportExceptionFunctionType = std::function<void(std::exception_ptr)>;

class SupportBundleCollector {
public:
    // One usable filelog section: its patterns, its decoding and marker, its assembler, and the
    // provisional timestamps of the file it is reading.
    class Session {
    public:
        class Settings : public FLogConfig {
        public:
            // `section` is the section with its directory already made absolute.
            Settings(const std::wstring& name, const Config::Tree& section, bool honorTimestamp,
                     std::wstring sourcePath, std::wstring hostName);

            bool HonorTimestamp() const { return _honorTimestamp != 0; }
            const std::wstring& GetSourcePath() const { return _sourcePath; }
            const std::wstring& GetHostName() const { return _hostName; }

        private:
            int _honorTimestamp;
            std::wstring _sourcePath;
            std::wstring _hostName;
        };

        // `stop`, when set, is the collector's stop flag: once it is true no batch reaches the
        // queue any more and the extraction ends as interrupted.
        Session(const Settings& settings, std::unique_ptr<EventAssembler> assembler, EventQueueBase& queue,
                const std::atomic<bool>* stop = nullptr);
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        std::wstring GetName() const { return _settings.GetName(); }
        const Settings& GetSettings() const { return _settings; }

        // Whether the file name (the last element of the full path) passes the include and
        // exclude lists and its folder passes the directory pattern.
        bool Matches(const std::wstring& fullPath) const;
        // Reads the file to its end into the queue; false when it could not be opened or failed
        // on the way (reported; events of earlier batches stay queued). Thread interruption
        // passes through. A UTF-8 file whose marker the extractor matches line by line is read
        // from its bytes, with the same entries.
        bool ExtractLogs(SourceReaderInterface::FileInterface& file);
        // Whether ExtractLogs reads the files from their bytes.
        bool ReadsBytes() const;
        // The extractor's consumer: makes the batch's events and queues the kept ones in one
        // hand-over. Drops the batch once the session has been interrupted. UTF-8 entries are
        // moved into their events.
        void PushEvents(LogExtractor::EntryList& entries, const std::string& relativePath);
        void PushEvents(LogExtractor::Utf8EntryList& entries, const std::string& relativePath);
        // The event of one entry, or null when the assembler dropped it.
        std::shared_ptr<Event> MakeEvent(const std::wstring& entry, const std::string& relativePath,
                                         const boost::posix_time::ptime& provisionalTime);
        std::shared_ptr<Event> MakeEvent(std::string&& entry, const std::string& relativePath,
                                         const boost::posix_time::ptime& provisionalTime);

    private:
        template <class Entries>
        void PushEntries(Entries& entries, const std::string& relativePath);
        bool StopRequested() const { return _stop != nullptr && _stop->load(std::memory_order_acquire); }
        const std::string& HostNameUtf8();

        Settings _settings;
        std::unique_ptr<EventAssembler> _assembler;
        LogExtractor _extractor;
        FileNameFilter _fileNameFilter;
        DirectoryFilter _directoryFilter;
        EventQueueBase& _queue;
        const std::atomic<bool>* _stop;
        boost::posix_time::ptime _previousTime;
        std::string _hostNameUtf8;
        bool _hostNameConverted = false;
        std::atomic<uint8_t> _interrupted{0};
        EventQueueBase::EventList _batch;  // reused between hand-overs to spare the allocation
    };

    // `sourcePath` is absolute. Throws std::runtime_error when no session can be built.
    SupportBundleCollector(std::wstring sourcePath, const Config& manifest, EventQueueBase& queue,
                           std::shared_ptr<EventStats> stats);
    ~SupportBundleCollector();
    SupportBundleCollector(const SupportBundleCollector&) = delete;
    SupportBundleCollector& operator=(const SupportBundleCollector&) = delete;

    // Called once.
    void Start(ReportExceptionFunctionType reportException);
    // Interrupts the walk and waits for it to end; nothing when it was never started.
    void Stop();
    // The walk has ended: the whole source was read, it was interrupted, or it failed (the
    // error was reported first).
    bool IsFinished() const { return _finished.load(std::memory_order_acquire) != 0; }

    const std::vector<std::unique_ptr<Session>>& GetSessions() const { return _sessions; }

private:
    void AddSession(const std::wstring& name, const Config::Tree& section, bool honorTimestamp);
    // The absolute directory pattern of a section, or false when the section's absolute
    // directory lies outside the source.
    bool NormalizeDirectory(std::wstring directory, std::wstring& pattern) const;
    // Rewrites the section's tags without a "hostname" tag, whose value becomes `hostName`.
    void ReadTagsAndHostName(const std::wstring& name, Config::Tree& section, std::wstring& hostName) const;
    void ControlThreadFunc();
    // The reader's next file, or null at the end of the source; a file the reader fails on is
    // reported and skipped.
    SourceReaderInterface::FileInterface* NextFile(SourceReaderInterface& reader) const;
    void ProcessFile(SourceReaderInterface::FileInterface& file, uint32_t& processed);

    std::shared_ptr<EventStats> _stats;
    EventQueueBase& _queue;
    std::wstring _sourcePath;
    std::unique_ptr<EventAssemblerFactory> _assemblerFactory;
    std::vector<std::unique_ptr<Session>> _sessions;
    ReportExceptionFunctionType _reportException;
    std::atomic<bool> _stopRequested{false};
    std::atomic<uint8_t> _finished{0};
    std::unique_ptr<boost::thread> _thread;
};
