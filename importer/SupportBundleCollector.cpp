#include "importer/SupportBundleCollector.h"

#include "common/core/ConfigParams.h"
#include "common/core/EventAssembler.h"
#include "common/core/EventAssemblerFactory.h"
#include "common/core/Value.h"
#include "common/platform/Console.h"
#include "common/utils/EventStats.h"
#include "common/utils/HostInfo.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "importer/ConfigHelper.h"
#include "importer/SourceReaderManager.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>

#include <stdexcept>
#include <utility>

#include <time.h>

namespace {

namespace pt = boost::posix_time;

const wchar_t kNoFilelogSection[] =
    L"Cannot find any non-empty [filelog] section in the manifest file. Exiting importer.";
const wchar_t kNoUsableSection[] = L"Cannot find any [filelog] section in the manifest file. Exiting importer.";

const BoolKey kEnabledKey{L"enabled", true, ParamLogMode::Quiet};

// Logged and written to the console as a line of its own.
void Report(Logger::SeverityLevel severity, const std::wstring& message) {
    ORVA_LOG(severity) << message;
    ConsoleWriteLine(message);
}

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The file's folder and name in a full name whose elements are joined with "/" (archive member
// names included: the readers write them so).
void SplitFullName(const std::wstring& fullPath, std::wstring& folder, std::wstring& name) {
    const size_t slash = fullPath.rfind(L'/');
    if (slash == std::wstring::npos) {
        folder.clear();
        name = fullPath;
    } else {
        folder = fullPath.substr(0, slash);
        name = fullPath.substr(slash + 1);
    }
}

// The current UTC time to the microsecond, read for every entry: without the calendar
// conversion (and the time-zone lock) of the date library's clock.
pt::ptime UtcNow() {
    static const pt::ptime epoch(boost::gregorian::date(1970, 1, 1));
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return epoch + pt::seconds(now.tv_sec) + pt::microseconds(now.tv_nsec / 1000);
}

std::wstring RelativeName(const std::wstring& fullPath, const std::wstring& sourcePath) {
    return PathToWString(MakeRelativePath(ToPath(fullPath), ToPath(sourcePath)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Session

SupportBundleCollector::Session::Settings::Settings(const std::wstring& name, const Config::Tree& section,
                                                    bool honorTimestamp, std::wstring sourcePath, std::wstring hostName)
    : FLogConfig(name, section),
      _honorTimestamp(honorTimestamp ? 1 : 0),
      _sourcePath(std::move(sourcePath)),
      _hostName(std::move(hostName)) {}

SupportBundleCollector::Session::Session(const Settings& settings, std::unique_ptr<EventAssembler> assembler,
                                         EventQueueBase& queue, const std::atomic<bool>* stop)
    : _settings(settings),
      _assembler(std::move(assembler)),
      _extractor(_settings.GetEventMarker(), [](LogExtractor::EntryList&) {}),
      _fileNameFilter(_settings.GetInclude().empty() ? std::wstring(L"*") : _settings.GetInclude(),
                      _settings.GetExclude()),
      _directoryFilter(_settings.GetDirectory()),
      _queue(queue),
      _stop(stop) {
    // A read that delivers nothing ends the file at once: the sources are files, not growing
    // logs that are worth waiting for.
    _extractor.SetRetryCount(0);
    _extractor.SetStopFlag(stop);
    _batch.reserve(LogExtractor::kHandOverCount);
}

SupportBundleCollector::Session::~Session() = default;

bool SupportBundleCollector::Session::Matches(const std::wstring& fullPath) const {
    std::wstring folder;
    std::wstring name;
    SplitFullName(fullPath, folder, name);
    return _fileNameFilter.Matches(name) && _directoryFilter.Matches(folder);
}

bool SupportBundleCollector::Session::ReadsBytes() const {
    // Any charset but the two UTF-16 ones reads as UTF-8.
    const std::wstring& charset = _settings.GetCharset();
    return charset != L"UTF-16LE" && charset != L"UTF-16BE" && _extractor.MatchesLineByLine();
}

bool SupportBundleCollector::Session::ExtractLogs(SourceReaderInterface::FileInterface& file) {
    const std::wstring relative = RelativeName(file.GetFileName(), _settings.GetSourcePath());
    const std::string relativeUtf8 = wstring_to_utf8(relative);
    try {
        _previousTime = file.GetModificationTime();
        const bool bytes = ReadsBytes();
        std::istream* byteStream = nullptr;
        std::wistream* textStream = nullptr;
        if (bytes) {
            _extractor.SetUtf8Consumer(
                [this, &relativeUtf8](LogExtractor::Utf8EntryList& entries) { PushEvents(entries, relativeUtf8); });
            byteStream = file.OpenByteStream();
            if (byteStream == nullptr) return false;
        } else {
            _extractor.SetConsumer(
                [this, &relativeUtf8](LogExtractor::EntryList& entries) { PushEvents(entries, relativeUtf8); });
            textStream = file.OpenTextStream(_settings.GetCharset());
            if (textStream == nullptr) return false;
        }
        const std::wstring message = L"Extracting log entries from \"" + relative + L"\"";
        LOG_TRACE << message;
        ConsoleWriteLine(message);
        if (bytes) {
            _extractor.ExtractUtf8(*byteStream);
        } else {
            _extractor.Extract(*textStream);
        }
        return true;
    } catch (const std::exception& error) {
        const std::wstring message = L"Failed to extract logs from \"" + relative + L"\", skipping it.";
        ConsoleWriteLine(message);
        LOG_ERROR << message << L" Error: " << utf8_to_wstring(error.what());
        return false;
    }
}

void SupportBundleCollector::Session::PushEvents(LogExtractor::EntryList& entries, const std::string& relativePath) {
    PushEntries(entries, relativePath);
}

void SupportBundleCollector::Session::PushEvents(LogExtractor::Utf8EntryList& entries,
                                                 const std::string& relativePath) {
    PushEntries(entries, relativePath);
}

template <class Entries>
void SupportBundleCollector::Session::PushEntries(Entries& entries, const std::string& relativePath) {
    if (_interrupted.load(std::memory_order_acquire) != 0) return;
    _batch.clear();
    try {
        const bool honor = _settings.HonorTimestamp();
        for (auto& entry : entries) {
            const pt::ptime provisional = honor ? _previousTime : UtcNow();
            std::shared_ptr<Event> event = MakeEvent(std::move(entry), relativePath, provisional);
            if (!event) continue;
            if (honor) _previousTime = event->GetTimestamp().GetTime();
            _batch.push_back(std::move(event));
        }
        // Checked before every hand-over besides the queue's own interruption point: an
        // interruption that something on the way swallowed must not leave the thread waiting on
        // a full queue that nobody drains any more.
        if (StopRequested()) throw boost::thread_interrupted();
        if (!_batch.empty()) _queue.AddEvents(_batch);
        _batch.clear();
    } catch (const boost::thread_interrupted&) {
        _batch.clear();
        _interrupted.exchange(1);
        throw;
    } catch (...) {
        _batch.clear();
        throw;
    }
}

std::shared_ptr<Event> SupportBundleCollector::Session::MakeEvent(const std::wstring& entry,
                                                                  const std::string& relativePath,
                                                                  const pt::ptime& provisionalTime) {
    return CreateFLogEvent(entry, relativePath, HostNameUtf8(), provisionalTime, *_assembler);
}

std::shared_ptr<Event> SupportBundleCollector::Session::MakeEvent(std::string&& entry, const std::string& relativePath,
                                                                  const pt::ptime& provisionalTime) {
    return CreateFLogEvent(std::move(entry), relativePath, HostNameUtf8(), provisionalTime, *_assembler);
}

const std::string& SupportBundleCollector::Session::HostNameUtf8() {
    if (!_hostNameConverted) {
        _hostNameUtf8 = wstring_to_utf8(_settings.GetHostName());
        _hostNameConverted = true;
    }
    return _hostNameUtf8;
}

// ---------------------------------------------------------------------------------------------
// Collector

SupportBundleCollector::SupportBundleCollector(std::wstring sourcePath, const Config& manifest, EventQueueBase& queue,
                                               std::shared_ptr<EventStats> stats)
    : _stats(std::move(stats)),
      _queue(queue),
      _sourcePath(std::move(sourcePath)),
      _assemblerFactory(std::make_unique<EventAssemblerFactory>()) {
    const bool honorTimestamp = manifest.GetBool(kServerHonorTimestamp);
    const Config::Tree* filelog = Config::FindChild(manifest.GetTree(), L"filelog");
    if (filelog == nullptr) {
        LOG_ERROR << kNoFilelogSection;
        throw std::runtime_error(wstring_to_utf8(kNoFilelogSection));
    }
    for (const auto& section : *filelog) {
        AddSession(section.first, section.second, honorTimestamp);
    }
    if (_sessions.empty()) {
        LOG_ERROR << kNoUsableSection;
        throw std::runtime_error(wstring_to_utf8(kNoUsableSection));
    }
}

SupportBundleCollector::~SupportBundleCollector() {
    // The thread reads the sessions: it must not outlive them, whatever the owner forgot.
    try {
        Stop();
    } catch (...) {
    }
}

void SupportBundleCollector::AddSession(const std::wstring& name, const Config::Tree& section, bool honorTimestamp) {
    const std::wstring fullName = L"filelog|" + name;
    try {
        if (!Config::ReadBool(kEnabledKey, section, fullName, false)) return;
        const Config::Tree* directory = Config::FindChild(section, L"directory");
        if (directory == nullptr) {
            Report(Logger::Warning,
                   L"Section [" + fullName + L"] does not contain \"directory\" key. Section will be skipped.");
            return;
        }
        std::wstring pattern;
        if (!NormalizeDirectory(directory->data(), pattern)) {
            const std::wstring message =
                L"Value of the directory key of section [" + fullName +
                L"] is an absolute path which does not reside in source. Section will be skipped.";
            LOG_WARNING << message;
            ConsoleWriteLine(L"WARNING: " + message);
            return;
        }
        Config::Tree copy = section;
        Config::FindChild(copy, L"directory")->data() = pattern;

        std::wstring hostName;
        ReadTagsAndHostName(name, copy, hostName);
        if (hostName.empty()) hostName = utf8_to_wstring(GetHostName());

        Session::Settings settings(name, copy, honorTimestamp, _sourcePath, hostName);
        settings.Normalize();
        settings.Validate();
        std::unique_ptr<EventAssembler> assembler = _assemblerFactory->CreateEventAssembler(copy, fullName);
        _sessions.push_back(std::make_unique<Session>(settings, std::move(assembler), _queue, &_stopRequested));
    } catch (const std::exception& error) {
        Report(Logger::Error, utf8_to_wstring(error.what()));
        Report(Logger::Error, L"Invalid settings were obtained for section '" + name + L"'.  Section [" + fullName +
                                  L"] will be skipped.");
    }
}

bool SupportBundleCollector::NormalizeDirectory(std::wstring directory, std::wstring& pattern) const {
    while (!directory.empty() && IsSeparator(directory.back())) directory.pop_back();

    std::wstring root = WithoutLongPathPrefix(_sourcePath);
    const boost::filesystem::path rootPath = ToPath(root);
    boost::system::error_code error;
    if (!boost::filesystem::is_directory(rootPath, error) && !SourceReaderManager::IsArchive(root) &&
        SourceReaderManager::IsLogOrTextFile(root)) {
        root = PathToWString(rootPath.parent_path());
    }
    while (root.size() > 1 && root.back() == L'/') root.pop_back();

    // Only a leading "/" makes a directory absolute here. A leading backslash names no drive,
    // so it keeps the directory inside the source, as it does where manifests are written.
    const bool absolute = !directory.empty() && directory.front() == L'/';
    ToSlashes(directory);
    if (absolute) {
        if (!IsPathUnder(ToPath(directory), ToPath(root))) return false;
        pattern = directory;
        return true;
    }
    const size_t start = directory.find_first_not_of(L'/');
    directory.erase(0, start == std::wstring::npos ? directory.size() : start);
    if (directory.empty()) {
        pattern = root;
    } else {
        pattern = root == L"/" ? root + directory : root + L"/" + directory;
    }
    return true;
}

void SupportBundleCollector::ReadTagsAndHostName(const std::wstring& name, Config::Tree& section,
                                                 std::wstring& hostName) const {
    Config::Tree* tagsNode = Config::FindChild(section, L"tags");
    const std::wstring tags = tagsNode != nullptr ? tagsNode->data() : std::wstring();
    try {
        ConfigHelper::ParseTags(tags);
        ConfigHelper::TagList list;
        ConfigHelper::ValidateTags(list, tags, L"section tags", true);
        // The assembler never sees a "hostname" tag: it names the host of the section's events.
        std::wstring rebuilt = L"{ ";
        for (const auto& tag : list) {
            if (tag.first == kFieldHostname) {
                hostName = tag.second.ToWString();
                continue;
            }
            if (rebuilt.size() > 2) rebuilt += L" , ";
            rebuilt += L"\"" + ConfigHelper::JsonEscape(utf8_to_wstring(tag.first)) + L"\" : ";
            rebuilt += ConfigHelper::TagValueText(tag.second);
        }
        rebuilt += L" }";
        if (rebuilt != tags) {
            if (tagsNode != nullptr) {
                tagsNode->data() = rebuilt;
            } else {
                section.push_back(Config::Tree::value_type(L"tags", Config::Tree(rebuilt)));
            }
        }
    } catch (const std::exception& error) {
        LOG_WARNING << L"Error when parsing tags of [filelog|" << name << L"] section: " << tags << L" : "
                    << utf8_to_wstring(error.what());
    }
}

void SupportBundleCollector::Start(ReportExceptionFunctionType reportException) {
    _reportException = std::move(reportException);
    _thread = std::make_unique<boost::thread>([this] { ControlThreadFunc(); });
    LOG_TRACE << L"Collector started.";
}

void SupportBundleCollector::Stop() {
    if (!_thread) return;
    _stopRequested.store(true, std::memory_order_release);
    _thread->interrupt();
    _thread->join();
    _thread.reset();
}

void SupportBundleCollector::ControlThreadFunc() {
    try {
        std::unique_ptr<SourceReaderInterface> reader = SourceReaderManager::CreateReader(_sourcePath);
        if (!reader) {
            throw std::runtime_error("\"" + wstring_to_utf8(_sourcePath) +
                                     "\" is not a directory, a valid zip/gzip/tar archive or a log/txt file.");
        }
        uint32_t checked = 0;
        uint32_t processed = 0;
        while (SourceReaderInterface::FileInterface* file = NextFile(*reader)) {
            boost::this_thread::interruption_point();
            if (_stopRequested.load(std::memory_order_acquire)) throw boost::thread_interrupted();
            ++checked;
            ProcessFile(*file, processed);
        }
        LOG_TRACE << L"Total number of checked files: " << checked;
        const std::wstring total = L"Total number of processed files: " + std::to_wstring(processed);
        LOG_TRACE << total;
        ConsoleWriteLine(total);
    } catch (const boost::thread_interrupted&) {
        LOG_DEBUG << L"SupportBundleCollector Control thread interrupted.";
    } catch (...) {
        // Reported before the collector counts as finished: a run that failed must never look
        // like one that ended with an empty queue.
        if (_reportException) _reportException(std::current_exception());
    }
    _finished.exchange(1);
}

SourceReaderInterface::FileInterface* SupportBundleCollector::NextFile(SourceReaderInterface& reader) const {
    for (;;) {
        try {
            return reader.GetNextFile();
        } catch (const std::exception& error) {
            // Only a folder's reader lets the error of one file through (a file that went away
            // while the walk was on its way to it); its walk goes on with the next file.
            const std::wstring message = L"Failed to read a file from \"" + _sourcePath + L"\", skipping it.";
            ConsoleWriteLine(message);
            LOG_ERROR << message << L" Error: " << utf8_to_wstring(error.what());
        }
    }
}

void SupportBundleCollector::ProcessFile(SourceReaderInterface::FileInterface& file, uint32_t& processed) {
    std::wstring relative;
    try {
        const std::wstring fullName = file.GetFileName();
        relative = RelativeName(fullName, _sourcePath);
        LOG_DEBUG << L"Checking " << relative;
        const Session* first = nullptr;
        for (const std::unique_ptr<Session>& session : _sessions) {
            if (!session->Matches(fullName)) continue;
            if (first == nullptr) {
                first = session.get();
                const int64_t before = _stats->GetExtracted();
                if (session->ExtractLogs(file)) {
                    ++processed;
                    LOG_TRACE << L"Number of extracted logs from file: " << (_stats->GetExtracted() - before);
                }
            } else {
                LOG_WARNING << relative << L" was already processed using section " << first->GetName()
                            << L" but also matches section " << session->GetName()
                            << L". Only the first matching section is considered.";
            }
        }
    } catch (const std::exception& error) {
        // Whatever a reader throws for this one file (its name, its time, its size) costs only
        // this file.
        const std::wstring message = L"Failed to extract logs from \"" + relative + L"\", skipping it.";
        ConsoleWriteLine(message);
        LOG_ERROR << message << L" Error: " << utf8_to_wstring(error.what());
    }
}
