// Everything of a transport to the ingestion API that does not depend on how it is driven: the
// connection options in force, the one CurlConnection, the batches (events taken from the queue,
// rendered as JSON into one request body), the settling of each batch by the server's answer,
// and the batch limit that adapts to the answers. It owns no thread: the concrete transport
// (ImporterApiTransport) connects and calls DoSendJob from its control thread.
//
// Batch body: "{\"messages\":[" (or "{\"timestampValidation\":false,\"messages\":[" with the
// honour-timestamp option), the events' JSON messages joined by ",", then "]}". A batch's counted
// size is the prefix, 2, and each event's JSON length plus 1; it is kept at or below the current
// limit (340650 bytes at first, between 100352 and 1021952, 100352 at most after a 413), except
// that an event alone above the limit but below the maximum is sent by itself.
//
// What happens to the events of a batch:
// - accepted (200 "ok"): removed from the queue; the server's "ingested" count is added to the
//   ingested events and the rest of the batch to the dropped ones;
// - 400, or the fourth unusable answer in a row: removed and counted as dropped;
// - any other failure: rewound, and sent again by a later job;
// - an event whose JSON alone reaches the maximum batch size, or that cannot be rendered: removed
//   and counted as dropped, with a warning naming it;
// - events taken but not sent (the job is interrupted, an event that cannot be rendered ends the
//   batch early): rewound or put back, never removed unsent.
// So once the queue is empty, extracted = ingested + dropped.
//
// Answers that change more: 403 and 404 throw std::runtime_error "Unexpected response code: "
// <status> " " <answer text> (404 also marks the version as not supported); 413 lowers the
// maximum to 100352 for good, and when the batch was already that small or a single event, the
// connection is closed as after a failed send; no answer or a 5xx but 503 recomputes the limit
// from the failed body and sets the connect back-off factor to 10..15; a 503 leaves its
// Retry-After in the retry delay.
//
// Threads: the constructor and Configure run before the driving thread starts; everything else
// on that thread (the connection's callbacks included), except the final close in Stop after the
// thread has been joined. The options are guarded by the options mutex, which derived classes
// also use for their wake-up conditions.
#pragma once

#include "common/cfapi/CurlConnection.h"
#include "common/json/JsonMsgWriter.h"
#include "common/transport/TransportBase.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Event;

// The transport's timing constants; shorter ones let tests run in seconds.
struct TransportTimings {
    RequestTimeouts request;              // deadlines of every request
    int32_t defaultRetryAfterMs = 30000;  // the wait after a 503 that names none
    int64_t backoffUnitMs = 1000;         // one second of the connect postponement
    int64_t reconnectUnitMs = 60000;      // one minute of the connection lifetime ("reconnect")
    int64_t idleWaitMs = 100;             // the driving thread's wait when nothing else bounds it
    // Steady milliseconds, and the send job's interruptible pause while the queue is dry; empty:
    // the steady clock and a real pause.
    std::function<int64_t()> nowMs;
    std::function<void(int64_t milliseconds)> sleepMs;
};

class CFApiTransportBase : public TransportBase {
public:
    static constexpr uint32_t kMaxBatchSize = 1021952;
    static constexpr uint32_t kMinBatchSize = 100352;  // the maximum after a 413, the lowest limit
    static constexpr const char* kBatchPrefix = "{\"messages\":[";
    static constexpr const char* kHonorTimestampBatchPrefix = "{\"timestampValidation\":false,\"messages\":[";
    static constexpr int64_t kLateBatchMs = 5000;     // since the last send: close after this event
    static constexpr int64_t kIdleRestartMs = 10000;  // since the last send: a new start, fill normally
    static constexpr int64_t kDryPollMs = 20;         // pause while the queue is dry
    static constexpr int64_t kDryWaitMs = 100;        // since the batch start: send what it holds

    CFApiTransportBase(std::shared_ptr<EventStats> stats, const std::wstring& certificateFolder);
    ~CFApiTransportBase() override;

    std::wstring GetType() const override;
    // Loads the options without the authentication keys, then Reconnect. True.
    bool Configure(const Config& config) override;
    // Adopts the connection lifetime at once; true when every other option is the one in force
    // (which stays in force either way).
    bool Reconfigure(const Config& config) override;
    std::string GetHostname() const override;
    // The last part of the ingest path.
    virtual std::wstring GetAgentId() const = 0;

    // Replaces the connection with a new one made from the options in force.
    void Reconnect();
    void OnConnectionStateChanged(CurlConnection::State state);
    void OnEventsIngested(int64_t lastId, int32_t sent, int32_t ingested);
    // Builds, sends and settles one batch; for a connection that is Ready to send. Throws
    // std::runtime_error on 403 and 404; lets thread interruption pass.
    void DoSendJob();
    void DecreaseBatchSize(uint32_t size);
    void IncreaseBatchSize(uint32_t size);

    // Before Configure.
    void SetTimings(const TransportTimings& timings);
    bool IsVersionNotSupported() const { return _versionNotSupported.load() != 0; }

    // Asked when a server certificate conflicts with the stored one; set before Configure.
    AcceptCertificateFunction _acceptCertificate;

protected:
    int64_t NowMs() const;
    // A copy of the options in force, taken under the options mutex.
    ConnectionOptions GetOptions() const;
    // Remembers the deprecation notice of the connection, which is about to be closed for good.
    void KeepDeprecation(const CurlConnection& connection);

    std::unique_ptr<CurlConnection> _cfapiConnection;
    const std::wstring _certificateFolder;
    ConnectionOptions _options;
    mutable boost::mutex _optionsMutex;
    boost::condition_variable _connectCondition;
    int32_t _connectBackoff = 1;
    EventQueueBase* _queue = nullptr;
    int32_t _retryAfterMs = 0;
    int64_t _lastSendTime = 0;
    int64_t _connectTime = 0;
    std::atomic<uint8_t> _connectionLost{0};
    std::atomic<uint8_t> _connected{0};
    std::atomic<uint8_t> _versionNotSupported{0};
    uint32_t _maxBatchSize = kMaxBatchSize;
    uint32_t _batchSize = kMaxBatchSize / 3;
    int32_t _batchFillCount = 0;
    // The deprecation notice of every connection so far, the current one not yet included.
    bool _deprecated = false;
    std::string _deprecationWarning;
    TransportTimings _timings;

private:
    enum class Verdict { Append, AppendAndClose, PutBackAndClose, Drop };
    Verdict Classify(size_t counted, int32_t count, int64_t& elapsed);
    // Removes the event at the front of the batch-to-be as dropped.
    void DropEvent(const Event& event, const std::string& why);
    void Settle(bool ingested, int32_t status, const std::string& answerText, bool dropped, int32_t count);

    std::string _body;
    JsonMsgWriter _json;
};
