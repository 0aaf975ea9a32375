// Splits the decoded text of one log file into log entries: an entry begins where the event
// marker (a regular expression) matches and runs to the next match. Entries are trimmed, cut to
// a fixed length and handed to a consumer in small lists while the file is still being read.
//     LogExtractor extractor(L"^\\d{4}-\\d\\d-\\d\\d ", [&](LogExtractor::EntryList& entries) {
//         for (std::wstring& entry : entries) Assemble(std::move(entry));
//     });
//     extractor.SetStopFlag(&stopping);                // optional: stop between reads
//     extractor.Extract(*file->OpenTextStream(L"UTF-8"));  // throws what the stream throws
// A UTF-8 file read with a marker that MatchesLineByLine() can skip the wide text altogether:
// ExtractUtf8 over its bytes gives the same entries, as UTF-8, in the same lists.
//     extractor.SetUtf8Consumer([&](LogExtractor::Utf8EntryList& entries) { ... });
//     extractor.ExtractUtf8(*file->OpenByteStream());
#pragma once

#include "common/utils/SteadyClock.h"

#include <boost/regex_fwd.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class LogExtractor {
public:
    using EntryList = std::vector<std::wstring>;
    // Receives each list of entries; it may move the entries out of the list.
    using Consumer = std::function<void(EntryList& entries)>;
    using Utf8EntryList = std::vector<std::string>;
    using Utf8Consumer = std::function<void(Utf8EntryList& entries)>;
    // Waits between reads of a stream that ran dry; the default sleeps as an interruption point.
    using Pause = std::function<void(std::chrono::milliseconds)>;

    // The stream reported a failure without an exception of its own.
    class ReadError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Lengths are UTF-16 units: a character above U+FFFF counts two.
    static constexpr size_t kBufferUnits = 0x8000;
    static constexpr size_t kLongEntryUnits = 0x4000;
    static constexpr size_t kMaxEntryUnits = 0x4000;
    static constexpr size_t kHandOverCount = 32;
    static constexpr std::chrono::milliseconds kHandOverInterval{400};
    static constexpr std::chrono::milliseconds kRetryPause{200};

    // Compiles the marker (Boost.Regex default syntax, case-sensitive; character classes follow
    // the fixed text locale). Throws boost::regex_error for an invalid marker.
    LogExtractor(const std::wstring& marker, Consumer consumer);
    ~LogExtractor();
    LogExtractor(LogExtractor&&) noexcept;
    LogExtractor& operator=(LogExtractor&&) noexcept;

    void SetConsumer(Consumer consumer) { _consumer = std::move(consumer); }
    void SetUtf8Consumer(Utf8Consumer consumer) { _utf8Consumer = std::move(consumer); }
    // How many times a read that delivers nothing after a partial read is retried (1 at first).
    void SetRetryCount(int count) { _retryCount = count; }
    int GetRetryCount() const { return _retryCount; }
    // A flag the owner sets to stop extraction: Extract then throws boost::thread_interrupted at
    // its next pass, retry pause or hand-over and hands nothing more to the consumer. Null: none.
    void SetStopFlag(const std::atomic<bool>* stop) { _stop = stop; }
    // For tests: the monotonic clock of the hand-over interval, and the retry pause.
    void SetClock(SteadyClock clock) { _clock = std::move(clock); }
    void SetPause(Pause pause) { _pause = std::move(pause); }
    // Whether the marker is simple enough to be matched line by line without a regular-expression
    // search (the same entries either way; for tests).
    bool MatchesLineByLine() const { return _plainMarker != nullptr; }

    // Reads the stream to its end and hands every entry to the consumer before it returns. A
    // leading U+FEFF is not text. Errors of the stream, of the marker search and of the consumer
    // pass on as exceptions, after the stream has been moved back to the end of the text turned
    // into entries and the entries not yet handed over have been (unless the stop flag is set).
    // A list that the consumer has thrown on is never handed over again.
    void Extract(std::wistream& stream);

    // Extract for a UTF-8 file straight from its bytes, for a marker that MatchesLineByLine()
    // (std::logic_error otherwise): the entries, the lists, the replacement of ill-formed bytes,
    // the skipped byte-order marks, reads, retries, errors and where the stream is left after
    // one are those of Extract over the file's UTF-8 text stream (buffer sizes included), each
    // entry being the UTF-8 form of its wide counterpart. The entries go to the UTF-8 consumer.
    void ExtractUtf8(std::istream& bytes);

private:
    template <class Derived, class Unit, class Entry>
    class Splitter;  // the steps both runs share
    class Run;
    class Utf8Run;
    struct PlainMarker;

    std::unique_ptr<boost::wregex> _marker;
    std::unique_ptr<PlainMarker> _plainMarker;  // set when the marker is matched here, line by line
    Consumer _consumer;
    Utf8Consumer _utf8Consumer;
    int _retryCount = 1;
    const std::atomic<bool>* _stop = nullptr;
    SteadyClock _clock;
    Pause _pause;
    std::vector<wchar_t> _buffer;  // kept between calls only to spare the allocation
    std::vector<char> _textBytes;  // the same for ExtractUtf8: its text and the file's bytes
    std::vector<char> _rawBytes;
};
