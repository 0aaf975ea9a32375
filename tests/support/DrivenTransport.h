// A batching transport without a thread of its own, for tests and benchmarks that drive it
// step by step (connect, send job, settle) and look at its inner state; and the event counts
// of a run.
//     DrivenTransport transport(stats, certificateFolder);
//     transport.Configure(Config("[server]\nhostname=127.0.0.1\nssl=no\nport=9000\n"));
//     transport.Start(&queue);
//     if (transport.Connect()) transport.DoSendJob();
#pragma once

#include "common/cfapi/CFApiTransportBase.h"

#include <cstdint>
#include <string>

class DrivenTransport : public CFApiTransportBase {
public:
    using CFApiTransportBase::_batchFillCount;
    using CFApiTransportBase::_batchSize;
    using CFApiTransportBase::_cfapiConnection;
    using CFApiTransportBase::_connectBackoff;
    using CFApiTransportBase::_connected;
    using CFApiTransportBase::_connectionLost;
    using CFApiTransportBase::_deprecated;
    using CFApiTransportBase::_deprecationWarning;
    using CFApiTransportBase::_lastSendTime;
    using CFApiTransportBase::_maxBatchSize;
    using CFApiTransportBase::_options;
    using CFApiTransportBase::_retryAfterMs;
    using CFApiTransportBase::CFApiTransportBase;

    std::wstring GetAgentId() const override { return L"SupportBundleImporter"; }
    bool Start(EventQueueBase* queue) override {
        _queue = queue;
        return true;
    }
    bool Stop() override { return true; }

    // Connects (a probe, or a login with authentication); true when ready to send.
    bool Connect() {
        std::string text;
        int32_t status = 0;
        _cfapiConnection->Connect(text, status);
        return State() == CurlConnection::ReadyToSend;
    }
    CurlConnection::State State() const { return _cfapiConnection->GetState(); }
};

struct EventCounts {
    int64_t extracted = 0;
    uint64_t ingested = 0;
    int64_t dropped = 0;
};

inline EventCounts CountsOf(EventStats& stats) {
    EventCounts counts;
    boost::posix_time::ptime start;
    double rate = 0;
    stats.GetStats(start, counts.ingested, counts.dropped, rate);
    counts.extracted = stats.GetExtracted();
    return counts;
}
