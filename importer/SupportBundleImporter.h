// One import run: the run's statistics, event queue, collector and transport, started in order
// on a starter thread (transport first; the collector only once the first connection, with its
// login, is ready, so no file is read before the server is reachable), polled by the main
// thread until the whole source is read and every queued event is settled, and stopped in a
// fixed order before the totals are printed and logged.
//
// Contract:
// - The constructor builds everything (the manifest's named parsers included) and throws what
//   the parts throw, such as the collector's error for a manifest without a usable filelog
//   section. It takes its own copies of the manifest and the options tree.
// - An error that ends a worker thread (starter, collector, transport) is kept and rethrown on
//   the main thread by the next Start or IsFinished, oldest first.
// - IsFinished is true once the collector has walked the whole source and the queue is empty:
//   sent events stay queued until the server has settled them.
// - Stop stops the starter thread, the collector and the transport, in this order, and prints
//   "Total number of extracted log messages: N", "Total number of sent log messages: N" (what
//   the server reported as ingested) and "Total run time: H:MM:SS.ffffff"; then, only when
//   extracted events were neither sent nor dropped (a run ended by an error or an interrupt),
//   "Total number of unsent log messages: N"; then an "ERROR: " line when the server rejected
//   the importer's version and a "WARNING: " line when it marked a call as deprecated. It runs
//   once; the destructor calls it and never throws.
//
// Usage (the entry point's Run):
//     SupportBundleImporter importer(dataFolder, source, manifest, options);  // may throw
//     importer.GetTransport()._acceptCertificate = &AskAcceptCertificate<CertX509>;
//     importer.Start();
//     while (!importer.IsFinished() && !interrupted) sleep(100 ms);        // IsFinished may throw
//     importer.Stop();
#pragma once

#include "common/core/Config.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

class EventStats;
class EventQueueInMemory;
class ImporterApiTransport;
class SupportBundleCollector;

class SupportBundleImporter {
public:
    // The transport keeps the server certificates in the "cert" folder of `dataFolder`.
    SupportBundleImporter(const std::wstring& dataFolder, const std::wstring& sourcePath, const Config& manifest,
                          const Config& options);
    ~SupportBundleImporter();
    SupportBundleImporter(const SupportBundleImporter&) = delete;
    SupportBundleImporter& operator=(const SupportBundleImporter&) = delete;

    // Starts the starter thread; rethrows the oldest pending worker error.
    void Start();
    // Rethrows the oldest pending worker error; then whether the run is over.
    bool IsFinished();
    void Stop();
    // The error-report function of the worker threads.
    void ReportException(std::exception_ptr error);

    // For the certificate-acceptance and password re-entry functions, set before Start.
    ImporterApiTransport& GetTransport() { return *_transport; }

private:
    // Called with _mutex held.
    void RethrowPendingException();
    void StarterThreadFunc();
    void LogRunSummary();

    std::wstring _sourcePath;
    Config _manifest;
    Config _options;
    std::shared_ptr<EventStats> _stats;
    std::unique_ptr<EventQueueInMemory> _queue;
    std::unique_ptr<SupportBundleCollector> _collector;
    std::unique_ptr<ImporterApiTransport> _transport;
    std::unique_ptr<boost::thread> _starterThread;
    std::deque<std::exception_ptr> _pendingExceptions;
    std::mutex _mutex;
    std::atomic<std::uint8_t> _stopped{0};
    // Written by the starter thread, read by Stop after that thread has ended.
    boost::posix_time::ptime _startTime;
    boost::posix_time::ptime _stopTime;
};
