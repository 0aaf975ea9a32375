#include "common/cfapi/CFApiTransportBase.h"

#include "common/core/Config.h"
#include "common/utils/Logger.h"
#include "common/utils/SteadyClock.h"
#include "common/utils/StringConv.h"
#include "importer/EventQueueBase.h"

#include <boost/chrono/duration.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

namespace {

constexpr const char* kDeprecatedDefaultText =
    "This API will be removed in a future release. Please consider upgrading.";

// Read once per event packed: the coarse clock is plenty for limits of seconds.
int64_t SteadyNowMs() { return SteadyCoarseNowNs() / 1'000'000; }

// The factor after a failed send without an answer or with a server error: the connect job
// turns it into a wait of 5 to 14 seconds.
int32_t FailedSendBackoff() { return std::rand() % 6 + 10; }

}  // namespace

CFApiTransportBase::CFApiTransportBase(std::shared_ptr<EventStats> stats, const std::wstring& certificateFolder)
    : TransportBase(std::move(stats)), _certificateFolder(certificateFolder) {}

CFApiTransportBase::~CFApiTransportBase() {
    // The connection's last state change calls back into this object: close it while every
    // member is still there.
    _cfapiConnection.reset();
}

std::wstring CFApiTransportBase::GetType() const { return L"cfapi"; }

bool CFApiTransportBase::Configure(const Config& config) {
    {
        boost::lock_guard<boost::mutex> lock(_optionsMutex);
        _options = ConnectionOptions::Load(config, false);
    }
    Reconnect();
    return true;
}

bool CFApiTransportBase::Reconfigure(const Config& config) {
    boost::lock_guard<boost::mutex> lock(_optionsMutex);
    ConnectionOptions loaded = ConnectionOptions::Load(config, false);
    _options._reconnect = loaded._reconnect;
    return loaded == _options;
}

std::string CFApiTransportBase::GetHostname() const { return GetOptions()._host; }

void CFApiTransportBase::SetTimings(const TransportTimings& timings) {
    _timings = timings;
    if (_cfapiConnection) {
        _cfapiConnection->SetRequestTimeouts(_timings.request);
        _cfapiConnection->SetDefaultRetryAfterMs(_timings.defaultRetryAfterMs);
    }
}

int64_t CFApiTransportBase::NowMs() const { return _timings.nowMs ? _timings.nowMs() : SteadyNowMs(); }

ConnectionOptions CFApiTransportBase::GetOptions() const {
    boost::lock_guard<boost::mutex> lock(_optionsMutex);
    return _options;
}

void CFApiTransportBase::KeepDeprecation(const CurlConnection& connection) {
    if (!connection.IsDeprecated()) return;
    _deprecated = true;
    // The first notice is the one reported, as a connection keeps its first.
    if (_deprecationWarning.empty()) _deprecationWarning = connection.GetDeprecationWarning();
}

void CFApiTransportBase::Reconnect() {
    if (_cfapiConnection) {
        if (_cfapiConnection->IsDeprecated()) {
            const std::string warning = _cfapiConnection->GetDeprecationWarning();
            ORVA_LOG_SUPPRESSED(Logger::Warning)
                << "Use of deprecated API call was detected. "
                << (warning.empty() ? utf8_to_wstring(kDeprecatedDefaultText) : ServerTextForLog(warning));
        }
        KeepDeprecation(*_cfapiConnection);
        _cfapiConnection.reset();
    }
    const ConnectionOptions options = GetOptions();
    if (g_debugLevel != 0) LOG_DEBUG << "Host to connect: " << options._host << ":" << options._port;
    auto connection = std::make_unique<CurlConnection>(
        options, [this] { return GetAgentId(); },
        [this](CurlConnection::State state) { OnConnectionStateChanged(state); },
        [this](int64_t lastId, int32_t sent, int32_t ingested) { OnEventsIngested(lastId, sent, ingested); },
        _certificateFolder,
        [accept = _acceptCertificate](const CertX509& certificate, const std::string& reason) {
            // Nobody is asked while the transport is being stopped, and a question that is
            // interrupted counts as refused.
            if (!accept || boost::this_thread::interruption_requested()) return false;
            try {
                return accept(certificate, reason);
            } catch (const boost::thread_interrupted&) {
                return false;
            }
        });
    connection->SetRequestTimeouts(_timings.request);
    connection->SetDefaultRetryAfterMs(_timings.defaultRetryAfterMs);
    _cfapiConnection = std::move(connection);
    SetName(GetType() + (options._ssl ? L"-ssl" : L"") + L"://" + utf8_to_wstring(options._host) + L":" +
            std::to_wstring(options._port));
}

void CFApiTransportBase::OnConnectionStateChanged(CurlConnection::State state) {
    if (state != CurlConnection::Disconnected) return;
    _connectionLost.store(1);
    if (_connected.exchange(0) != 0) LOG_TRACE << "Connection was lost";
}

void CFApiTransportBase::OnEventsIngested(int64_t lastId, int32_t sent, int32_t ingested) {
    _queue->RemoveEventsUpTo(lastId);
    _stats->AddIngested(static_cast<uint32_t>(std::max(ingested, 0)));
    const int64_t dropped = int64_t(sent) - ingested;
    if (dropped > 0) {
        _stats->AddDropped(dropped);
        // A batch dropped as a whole is named where it is dropped; here only what the server
        // left out of a batch it took.
        if (ingested > 0) {
            ORVA_LOG_SUPPRESSED(Logger::Warning)
                << "The server ingested " << ingested << " of " << sent << " events; " << dropped << " dropped.";
        }
    }
}

void CFApiTransportBase::DecreaseBatchSize(uint32_t size) {
    _batchFillCount = 0;
    const uint32_t limit = std::max(size / 3, kMinBatchSize);
    if (limit != _batchSize) {
        LOG_TRACE << "Decreasing events ingestion batch size to " << limit;
        _batchSize = limit;
    }
}

void CFApiTransportBase::IncreaseBatchSize(uint32_t size) {
    if (_batchSize == _maxBatchSize) return;
    const uint32_t half = _batchSize / 2;
    if (size < half) {
        if (_batchFillCount > 0) --_batchFillCount;
        return;
    }
    if (++_batchFillCount <= 6) return;
    _batchFillCount = 0;
    const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(_batchSize) + half, _maxBatchSize));
    if (limit != _batchSize) {
        LOG_TRACE << "Increasing events ingestion batch size to " << limit;
        _batchSize = limit;
    }
}

void CFApiTransportBase::DropEvent(const Event& event, const std::string& why) {
    ORVA_LOG_SUPPRESSED(Logger::Warning) << "Dropping the event! " << why;
    _stats->AddDropped(1);
    _queue->RemoveEventsUpTo(event.id);
}

CFApiTransportBase::Verdict CFApiTransportBase::Classify(size_t counted, int32_t count, int64_t& elapsed) {
    const int64_t now = NowMs();
    elapsed = now - _lastSendTime;
    const bool over = _batchSize < counted;
    if (!over) {
        if (elapsed < kLateBatchMs) return Verdict::Append;
        if (elapsed >= kIdleRestartMs) {
            // After a long idle time the clock starts again and the batch fills normally.
            _lastSendTime = now;
            return Verdict::Append;
        }
        return Verdict::AppendAndClose;
    }
    if (count == 1 && counted < _maxBatchSize) return Verdict::AppendAndClose;
    return count == 1 ? Verdict::Drop : Verdict::PutBackAndClose;
}

void CFApiTransportBase::DoSendJob() {
    std::shared_ptr<Event> event = _queue->GetEvent();
    if (!event) {
        if (g_debugLevel != 0) LOG_DEBUG << "DoSendJob [There is no any event in queue.]";
        return;
    }
    if (g_debugLevel >= 2) LOG_DEBUG2 << "DoSendJob: Started..";

    try {
        const std::string_view prefix = GetOptions()._honorTimestamp ? kHonorTimestampBatchPrefix : kBatchPrefix;
        _body.clear();
        _body.reserve(_maxBatchSize);
        _body.append(prefix);
        size_t counted = prefix.size() + 2;
        int32_t count = 0;
        int64_t lastId = 0;
        const int64_t batchStart = NowMs();
        auto limitsExceeded = [&](int64_t elapsed) {
            if (g_debugLevel == 0) return;
            char kilobytes[32];
            std::snprintf(kilobytes, sizeof(kilobytes), "%.5g", double(counted) / 1024);
            LOG_DEBUG << "DoSendJob: Batch Limits exceeded:"
                      << " Events in batch = " << count << ", Kilobytes in batch = " << kilobytes
                      << ", Milliseconds = " << elapsed;
        };

        while (event) {
            boost::this_thread::interruption_point();
            // Made once: a prefix this long would cost an allocation per event.
            static const std::string packaging = "Packaging Event:";
            event->Trace(packaging);
            // The message goes straight into the body, after its separator; a message that does
            // not stay there is cut off again.
            const size_t mark = _body.size();
            if (count != 0) _body += ',';
            const size_t start = _body.size();
            bool wrote = false;
            std::string failure;
            try {
                _json.Begin(_body);
                wrote = event->WriteJsonMsg(_json) && _body.size() != start;
            } catch (const std::exception& e) {
                failure = e.what();
            }
            if (!wrote) {
                _body.resize(mark);
                if (failure.empty()) {
                    LOG_ERROR << "ConvertToJsonMsg was not overridden for this type of event!";
                } else {
                    LOG_ERROR << "Cannot convert the event to JSON: " << failure;
                }
                if (count != 0) {
                    // Send what the batch holds; the next job meets this event first.
                    _queue->UngetLastEvent();
                    break;
                }
                DropEvent(*event, "It cannot be converted to JSON, event id = " + std::to_string(event->id) + ".");
            } else {
                const size_t length = _body.size() - start;
                counted += length + 1;
                ++count;
                int64_t elapsed = 0;
                const Verdict verdict = Classify(counted, count, elapsed);
                if (verdict == Verdict::Drop || verdict == Verdict::PutBackAndClose) {
                    _body.resize(mark);
                    counted -= length + 1;
                    --count;
                }
                if (verdict == Verdict::Drop) {
                    DropEvent(*event, "The event is too large, JSON size is " + std::to_string(length + 1) + " bytes.");
                } else if (verdict == Verdict::PutBackAndClose) {
                    limitsExceeded(elapsed);
                    if (g_debugLevel >= 2) LOG_DEBUG2 << "Put back the last event!";
                    _queue->UngetLastEvent();
                    break;
                } else {
                    lastId = event->id;
                    if (verdict == Verdict::AppendAndClose) {
                        limitsExceeded(elapsed);
                        break;
                    }
                }
            }
            // Going on: wait a little for more events while the batch is young.
            event = _queue->GetEvent();
            while (!event && NowMs() - batchStart < kDryWaitMs) {
                if (_timings.sleepMs) {
                    _timings.sleepMs(kDryPollMs);
                } else {
                    boost::this_thread::sleep_for(boost::chrono::milliseconds(kDryPollMs));
                }
                event = _queue->GetEvent();
            }
        }

        if (count == 0) {
            if (g_debugLevel != 0) LOG_DEBUG << "There is no any event in the batch. DoSendJob canceled.";
            return;
        }
        if (g_debugLevel != 0) LOG_DEBUG << "Sending " << count << " event(s)...";
        _body += "]}";
        _lastSendTime = NowMs();
        int32_t status = 0;
        std::string answerText;
        bool dropped = false;
        const bool ingested =
            _cfapiConnection->Ingest(lastId, count, _body, _retryAfterMs, status, answerText, dropped);
        Settle(ingested, status, answerText, dropped, count);
    } catch (...) {
        // Whatever was taken and not settled is sent again by a later job.
        _queue->Rewind();
        throw;
    }
}

void CFApiTransportBase::Settle(bool ingested, int32_t status, const std::string& answerText, bool dropped,
                                int32_t count) {
    const uint32_t bodySize = static_cast<uint32_t>(_body.size());
    if (ingested) {
        if (g_debugLevel >= 2) LOG_DEBUG2 << "DoSendJob: Done!";
        IncreaseBatchSize(bodySize);
        _connectBackoff = 1;
        return;
    }
    if (dropped) {
        LOG_WARNING << "DoSendJob: Unable to send batch! Dropping " << count << " events.";
    } else {
        _queue->Rewind();
    }
    switch (status) {
    case 403:
        throw std::runtime_error("Unexpected response code: 403 " + answerText);
    case 404:
        _versionNotSupported.store(1);
        throw std::runtime_error("Unexpected response code: 404 " + answerText);
    case 413:
        LOG_TRACE << "Reducing ingestion batch max size to " << kMinBatchSize / 1024 << " kB.";
        _maxBatchSize = kMinBatchSize;
        _batchSize = std::min(_batchSize, kMinBatchSize);
        if (bodySize <= kMinBatchSize || count == 1) {
            // Smaller batches cannot help: treat it as a failed send, so the run waits, and
            // gives up after repeated failures instead of resending at once for ever.
            ORVA_LOG_SUPPRESSED(Logger::Warning) << "The server refused a batch of " << count << " event(s) and "
                                                 << bodySize << " bytes as too large; it cannot be made smaller.";
            _connectBackoff = FailedSendBackoff();
            _cfapiConnection->Disconnect();
        }
        return;
    case 503:
        return;
    default:
        if (status == 0 || status >= 500) {
            DecreaseBatchSize(bodySize);
            _connectBackoff = FailedSendBackoff();
        }
        return;
    }
}
