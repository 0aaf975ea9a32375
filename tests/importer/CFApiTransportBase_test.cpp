// Batching and settling against the project's test ingestion server over loopback HTTP: the
// batch body, the limits that close a batch, every answer's effect on the queue, the counts and
// the batch limit, and that no event is ever lost uncounted. The send job runs on the test's
// thread with an injected clock, so the 5 s, 10 s and 100 ms rules are checked exactly.
// (Here rather than beside the cfapi tests: it drains the importer's own queue.)
#include "common/cfapi/CFApiTransportBase.h"

#include "common/core/Config.h"
#include "common/flatlog/FLogEvent.h"
#include "common/json/JsonMsgWriter.h"
#include "common/utils/PathUtils.h"
#include "importer/EventQueueInMemory.h"
#include "tests/support/DrivenTransport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tools/testserver/TestIngestionServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace TestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr uint32_t kMin = CFApiTransportBase::kMinBatchSize;
constexpr uint32_t kMax = CFApiTransportBase::kMaxBatchSize;
const std::string kPrefix = CFApiTransportBase::kBatchPrefix;

// An event whose message cannot be written.
class SilentEvent : public Event {
public:
    bool WriteJsonMsg(JsonMsgWriter&) const override { return false; }
};

std::shared_ptr<Event> MakeEvent(size_t textBytes, char fill = 'x') {
    auto event = std::make_shared<FLogEvent>();
    event->text.assign(textBytes, fill);
    return event;
}

std::string JsonOf(const Event& event) {
    JsonMsgWriter writer;
    event.WriteJsonMsg(writer);
    return std::string(writer.Text());
}

// The "id" member that leads every message.
int64_t IdOf(const std::string& message) {
    const std::string lead = "{\"id\":";
    if (message.compare(0, lead.size(), lead) != 0) return -1;
    return std::stoll(message.substr(lead.size()));
}

// A queue, a test server and a transport connected to it, with a clock that moves only when
// the send job pauses.
struct Rig {
    explicit Rig(Options serverOptions = {}) : server(std::move(serverOptions)) {
        TransportTimings timings;
        timings.request = {5000, 1000, 100};
        timings.defaultRetryAfterMs = 1234;
        timings.nowMs = [this] { return now; };
        timings.sleepMs = [this](int64_t ms) {
            sleeps.push_back(ms);
            now += ms;
            if (onSleep) onSleep();
        };
        transport.SetTimings(timings);
        transport.Configure(
            Config("[server]\nhostname=127.0.0.1\nssl=no\nport=" + std::to_string(server.Port()) + "\n"));
        transport.Start(&queue);
        transport._lastSendTime = now;
    }

    bool Connect() { return transport.Connect(); }

    bool EnsureConnected() { return transport.State() != CurlConnection::Disconnected || Connect(); }

    // Adds events and returns them (their ids are set).
    std::vector<std::shared_ptr<Event>> Add(size_t count, size_t textBytes) {
        EventQueueBase::EventList events;
        for (size_t i = 0; i < count; ++i) events.push_back(MakeEvent(textBytes, static_cast<char>('a' + i % 26)));
        queue.AddEvents(events);
        return events;
    }

    EventCounts GetCounts() { return CountsOf(*stats); }

    // Every event either ingested or dropped, none left.
    void ExpectAllSettled() {
        const EventCounts counts = GetCounts();
        EXPECT_TRUE(queue.IsEmpty());
        EXPECT_EQ(counts.extracted, int64_t(counts.ingested) + counts.dropped);
    }

    std::vector<size_t> BatchSizes() const {
        std::vector<size_t> sizes;
        for (const ReceivedRequest& request : server.Requests()) {
            if (request.endpoint == Endpoint::Ingest) sizes.push_back(request.events.size());
        }
        return sizes;
    }

    int64_t now = 1000000;
    std::vector<int64_t> sleeps;
    std::function<void()> onSleep;
    std::shared_ptr<EventStats> stats = std::make_shared<EventStats>(60000, 5000);
    EventQueueInMemory queue{stats};
    TempTree tree;
    TestIngestionServer server;
    DrivenTransport transport{stats, PathToWString(tree / "cert")};
};

TEST(CFApiTransportBaseTest, EmptyQueueSendsNothingAndDoesNotWait) {
    LogCapture log(1);
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    rig.transport.DoSendJob();
    EXPECT_TRUE(rig.sleeps.empty());
    EXPECT_TRUE(rig.server.Requests().empty());
    EXPECT_TRUE(log.Contains("DoSendJob [There is no any event in queue.]"));
}

TEST(CFApiTransportBaseTest, BatchBodyIsThePrefixTheMessagesAndTheEnd) {
    for (const bool honor : {false, true}) {
        SCOPED_TRACE(honor ? "honouring timestamps" : "plain");
        Rig rig;
        rig.transport._options._honorTimestamp = honor;
        ASSERT_TRUE(rig.Connect());
        const auto one = rig.Add(1, 10);
        rig.transport.DoSendJob();
        const auto two = rig.Add(2, 10);
        rig.transport.DoSendJob();

        const std::string prefix =
            honor ? CFApiTransportBase::kHonorTimestampBatchPrefix : CFApiTransportBase::kBatchPrefix;
        const std::vector<ReceivedRequest> requests = rig.server.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].body, prefix + JsonOf(*one[0]) + "]}");
        EXPECT_EQ(requests[1].body, prefix + JsonOf(*two[0]) + "," + JsonOf(*two[1]) + "]}");
        EXPECT_EQ(requests[1].timestampValidation, honor ? std::optional<bool>(false) : std::nullopt);
        rig.ExpectAllSettled();
        EXPECT_EQ(rig.GetCounts().ingested, 3u);
    }
}

// The rules that close a batch, with the limit set from the events' own sizes.
TEST(CFApiTransportBaseTest, BatchLimits) {
    const size_t counted3 = [] {
        Rig measure;
        const auto events = measure.Add(3, 100);
        size_t counted = kPrefix.size() + 2;
        for (const auto& event : events) counted += JsonOf(*event).size() + 1;
        return counted;
    }();
    struct Case {
        const char* name;
        uint32_t limit;
        int64_t sinceLastSend;
        std::vector<size_t> batches;  // events per request after the jobs below
        int jobs;
    };
    const Case cases[] = {
        {"exactly at the limit is within", uint32_t(counted3), 0, {3}, 1},
        {"one byte less puts the third event back for the next batch", uint32_t(counted3 - 1), 0, {2, 1}, 2},
        {"a first event alone above the limit is sent alone", 50, 0, {1, 1, 1}, 3},
        {"late: the batch closes after its first event", kMax, 7000, {1, 2}, 2},
        {"long idle: the clock starts again and the batch fills", kMax, 12000, {3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        rig.Add(3, 100);
        rig.transport._batchSize = c.limit;
        rig.transport._lastSendTime = rig.now - c.sinceLastSend;
        for (int i = 0; i < c.jobs; ++i) rig.transport.DoSendJob();
        EXPECT_EQ(rig.BatchSizes(), c.batches);
        rig.ExpectAllSettled();
    }
}

// An event whose counted size reaches the maximum is dropped, counted and named; one byte
// less and it goes alone. Either way the next events make the next batch.
TEST(CFApiTransportBaseTest, EventAtTheMaximumIsDroppedOneByteLessGoesAlone) {
    struct Case {
        const char* name;
        size_t counted;
        std::vector<size_t> batches;
        int64_t dropped;
    };
    const Case cases[] = {
        {"at the maximum", kMax, {2}, 1},
        {"one byte less", kMax - 1, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        const auto big = rig.Add(1, 0);
        const size_t overhead = JsonOf(*big[0]).size();
        big[0]->text.assign(c.counted - (kPrefix.size() + 2) - 1 - overhead, 'x');
        const size_t jsonLength = JsonOf(*big[0]).size();
        ASSERT_EQ(kPrefix.size() + 2 + jsonLength + 1, c.counted);
        rig.Add(2, 10);
        rig.transport.DoSendJob();
        if (c.dropped == 0) rig.transport.DoSendJob();

        EXPECT_EQ(rig.BatchSizes(), c.batches);
        EXPECT_EQ(rig.GetCounts().dropped, c.dropped);
        EXPECT_EQ(log.Count("Dropping the event! The event is too large, JSON size is " +
                            std::to_string(jsonLength + 1) + " bytes."),
                  size_t(c.dropped));
        rig.ExpectAllSettled();
    }
}

TEST(CFApiTransportBaseTest, DryQueueSendsAfterAHundredMillisecondsAndTakesLateArrivals) {
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    rig.Add(1, 10);
    int pauses = 0;
    rig.onSleep = [&] {
        if (++pauses == 2) rig.Add(1, 10);
    };
    rig.transport.DoSendJob();
    // 20 ms pauses until 100 ms have passed since the batch began; the event that came during
    // the second pause went with the batch.
    EXPECT_THAT(rig.sleeps, ElementsAre(20, 20, 20, 20, 20));
    EXPECT_EQ(rig.BatchSizes(), std::vector<size_t>{2});
}

TEST(CFApiTransportBaseTest, InterruptionRewindsWhatWasTaken) {
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    rig.Add(2, 10);
    rig.onSleep = [] { throw boost::thread_interrupted(); };
    EXPECT_THROW(rig.transport.DoSendJob(), boost::thread_interrupted);
    EXPECT_TRUE(rig.queue.HasEvents());
    EXPECT_TRUE(rig.server.Requests().empty());
    rig.onSleep = nullptr;
    rig.transport.DoSendJob();
    EXPECT_EQ(rig.BatchSizes(), std::vector<size_t>{2});
}

TEST(CFApiTransportBaseTest, EventsThatCannotBeRenderedAreDroppedAndNamedAndTheOthersSent) {
    LogCapture log(1);
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    auto binary = std::make_shared<FLogEvent>();
    binary->fields.emplace("b", FieldValue(Value(std::vector<uint8_t>{1})));
    // good, silent, good, binary, good
    rig.queue.AddEvents({MakeEvent(5), std::make_shared<SilentEvent>(), MakeEvent(5), binary, MakeEvent(5)});
    for (int i = 0; i < 3; ++i) rig.transport.DoSendJob();

    EXPECT_EQ(rig.BatchSizes(), (std::vector<size_t>{1, 1, 1}));
    EXPECT_EQ(rig.GetCounts().dropped, 2);
    EXPECT_EQ(rig.GetCounts().ingested, 3u);
    // Each is met twice: where it ends a batch, and where it is dropped.
    EXPECT_EQ(log.Count("ConvertToJsonMsg was not overridden for this type of event!"), 2u);
    EXPECT_EQ(log.Count("Cannot convert the event to JSON: Can't convert binary value to UTF8String"), 2u);
    EXPECT_EQ(log.Count("Dropping the event! It cannot be converted to JSON"), 2u);
    rig.ExpectAllSettled();
}

// One answer to a batch of five events, and what it leaves behind.
TEST(CFApiTransportBaseTest, EveryAnswerSettlesTheBatch) {
    enum Queue { Removed, Rewound };
    struct Case {
        const char* name;
        Answer answer;
        Queue queue;
        uint64_t ingested;
        int64_t dropped;
        CurlConnection::State state;
        uint32_t batchSize;  // 0: the first limit, 340650
        int32_t retryAfterMs;
        bool backoff;        // 10 to 15 instead of 1
        const char* thrown;  // nullptr: none
        const char* logged;
    };
    const CurlConnection::State ready = CurlConnection::ReadyToSend;
    const CurlConnection::State closed = CurlConnection::Disconnected;
    const Case cases[] = {
        {"200 ok", Answer::Status(200), Removed, 5, 0, ready, 0, 0, false, nullptr, ""},
        {"200 ok with 3 ingested", Answer::Ingested(3), Removed, 3, 2, ready, 0, 0, false, nullptr,
         "The server ingested 3 of 5 events; 2 dropped."},
        {"200 other status", Answer::Body(200, R"({"status":"busy","message":"later"})"), Rewound, 0, 0, ready, 0, 0,
         false, nullptr, "Ingest error status: busy Message:later"},
        {"200 empty", Answer::Body(200, ""), Rewound, 0, 0, ready, 0, 0, false, nullptr,
         "Ingest empty response received"},
        {"400", Answer::Status(400), Removed, 0, 5, ready, 0, 0, false, nullptr,
         "DoSendJob: Unable to send batch! Dropping 5 events."},
        {"401", Answer::Status(401), Rewound, 0, 0, closed, 0, 0, false, nullptr, "Unexpected response code: 401"},
        {"403", Answer::Body(403, "no"), Rewound, 0, 0, closed, 0, 0, false, "Unexpected response code: 403 no", ""},
        {"404", Answer::Body(404, "old"), Rewound, 0, 0, closed, 0, 0, false, "Unexpected response code: 404 old", ""},
        {"413", Answer::Status(413), Rewound, 0, 0, ready, kMin, 0, false, nullptr,
         "Reducing ingestion batch max size to 98 kB."},
        {"503 with Retry-After", Answer::Status(503).With("Retry-After", "5"), Rewound, 0, 0, ready, 0, 5000, false,
         nullptr, "Ingest response code: 503 SERVICE_UNAVAILABLE"},
        {"503 without", Answer::Status(503), Rewound, 0, 0, ready, 0, 1234, false, nullptr, ""},
        {"500", Answer::Status(500), Rewound, 0, 0, closed, kMin, 0, true, nullptr,
         "Decreasing events ingestion batch size to 100352"},
        {"502", Answer::Status(502), Rewound, 0, 0, closed, kMin, 0, true, nullptr, ""},
        {"reset, no answer", Answer::ResetConnection(), Rewound, 0, 0, closed, kMin, 0, true, nullptr, ""},
        {"closed without an answer", Answer::CloseWithoutAnswer(), Rewound, 0, 0, ready, kMin, 0, true, nullptr,
         "empty response"},
        {"302", Answer::Status(302), Rewound, 0, 0, closed, 0, 0, false, nullptr, "Unexpected response code: 302"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(1);  // no suppression of repeated lines
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        rig.server.Script(Endpoint::Ingest, c.answer);
        // Five events of 40 kB: the 413 case is a batch above the smallest limit.
        rig.Add(5, 40000);
        rig.transport._batchSize = kMax;
        try {
            rig.transport.DoSendJob();
            EXPECT_EQ(c.thrown, nullptr);
        } catch (const std::runtime_error& e) {
            ASSERT_NE(c.thrown, nullptr) << e.what();
            EXPECT_STREQ(e.what(), c.thrown);
        }
        const EventCounts counts = rig.GetCounts();
        EXPECT_EQ(counts.ingested, c.ingested);
        EXPECT_EQ(counts.dropped, c.dropped);
        EXPECT_EQ(rig.queue.IsEmpty(), c.queue == Removed);
        EXPECT_EQ(rig.queue.HasEvents(), c.queue == Rewound);
        EXPECT_EQ(rig.transport.State(), c.state);
        EXPECT_EQ(rig.transport._batchSize, c.batchSize == 0 ? kMax : c.batchSize);
        EXPECT_EQ(rig.transport._retryAfterMs, c.retryAfterMs);
        if (c.backoff) {
            EXPECT_GE(rig.transport._connectBackoff, 10);
            EXPECT_LE(rig.transport._connectBackoff, 15);
        } else {
            EXPECT_EQ(rig.transport._connectBackoff, 1);
        }
        EXPECT_EQ(rig.transport.IsVersionNotSupported(), std::string(c.name) == "404");
        EXPECT_TRUE(log.Contains(c.logged));
        // Whatever was rewound goes out again in full once the server takes it.
        ASSERT_TRUE(rig.EnsureConnected());
        while (rig.queue.HasEvents()) rig.transport.DoSendJob();
        rig.ExpectAllSettled();
    }
}

TEST(CFApiTransportBaseTest, FourthUnusableAnswerDropsTheBatch) {
    LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    for (int i = 0; i < 4; ++i) rig.server.Script(Endpoint::Ingest, Answer::Body(200, "not json"));
    rig.Add(3, 10);
    for (int i = 0; i < 3; ++i) {
        rig.transport.DoSendJob();
        EXPECT_TRUE(rig.queue.HasEvents()) << "answer " << i + 1;
        EXPECT_EQ(rig.GetCounts().dropped, 0);
    }
    rig.transport.DoSendJob();
    EXPECT_EQ(rig.GetCounts().dropped, 3);
    EXPECT_EQ(rig.transport.State(), CurlConnection::Disconnected);
    EXPECT_TRUE(log.Contains("DoSendJob: Unable to send batch! Dropping 3 events."));
    EXPECT_EQ(rig.BatchSizes(), (std::vector<size_t>{3, 3, 3, 3}));
    rig.ExpectAllSettled();
}

TEST(CFApiTransportBaseTest, TooLargeAnswerShrinksTheMaximumForGood) {
    LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.Connect());
    rig.server.Script(Endpoint::Ingest, Answer::Status(413));
    rig.Add(40, 10000);  // about 400 kB, sent in batches of the first limit
    while (rig.queue.HasEvents()) rig.transport.DoSendJob();
    // A run of full batches would raise the limit: it stays at 98 kB now.
    for (int round = 0; round < 3; ++round) {
        rig.Add(80, 10000);
        while (rig.queue.HasEvents()) rig.transport.DoSendJob();
    }
    const std::vector<ReceivedRequest> requests = rig.server.Requests();
    ASSERT_GT(requests.size(), 20u);
    EXPECT_GT(requests[0].body.size(), kMin);
    for (size_t i = 1; i < requests.size(); ++i) EXPECT_LE(requests[i].body.size() + 1, kMin) << "request " << i;
    EXPECT_EQ(rig.transport._maxBatchSize, kMin);
    EXPECT_EQ(rig.transport._batchSize, kMin);
    EXPECT_EQ(rig.transport._connectBackoff, 1);
    EXPECT_EQ(log.Count("Reducing ingestion batch max size to 98 kB."), 1u);
    rig.ExpectAllSettled();
}

TEST(CFApiTransportBaseTest, TooLargeAnswerThatCannotBeMetIsAFailedSend) {
    struct Case {
        const char* name;
        size_t events;
        size_t textBytes;
    };
    // A small batch, and a single event above the smallest limit (dropped next time as too large).
    const Case cases[] = {{"small batch", 3, 100}, {"single event", 1, 200000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Rig rig;
        ASSERT_TRUE(rig.Connect());
        rig.server.Script(Endpoint::Ingest, Answer::Status(413));
        rig.Add(c.events, c.textBytes);
        rig.transport.DoSendJob();
        EXPECT_EQ(rig.transport.State(), CurlConnection::Disconnected);
        EXPECT_GE(rig.transport._connectBackoff, 10);
        EXPECT_TRUE(log.Contains("as too large; it cannot be made smaller."));
        EXPECT_TRUE(rig.queue.HasEvents());
        ASSERT_TRUE(rig.Connect());
        while (rig.queue.HasEvents()) rig.transport.DoSendJob();
        rig.ExpectAllSettled();
        EXPECT_EQ(rig.GetCounts().dropped, c.textBytes > kMin ? 1 : 0);
    }
}

TEST(CFApiTransportBaseTest, BatchLimitAdaptsToTheAnswers) {
    LogCapture log;
    DrivenTransport transport(std::make_shared<EventStats>(60000, 5000), L"");
    const uint32_t first = kMax / 3;
    ASSERT_EQ(transport._batchSize, first);

    // Seven batches of at least half the limit raise it by half; one below half in between
    // lowers the count by one instead of starting it again.
    for (int i = 0; i < 5; ++i) transport.IncreaseBatchSize(first / 2);
    transport.IncreaseBatchSize(first / 2 - 1);
    EXPECT_EQ(transport._batchFillCount, 4);
    for (int i = 0; i < 2; ++i) transport.IncreaseBatchSize(first);
    EXPECT_EQ(transport._batchSize, first);
    transport.IncreaseBatchSize(first);
    EXPECT_EQ(transport._batchSize, first + first / 2);
    EXPECT_EQ(transport._batchFillCount, 0);
    EXPECT_TRUE(log.Contains("Increasing events ingestion batch size to " + std::to_string(first + first / 2)));

    // Up to the maximum and no further.
    for (int i = 0; i < 7 * 4; ++i) transport.IncreaseBatchSize(kMax);
    EXPECT_EQ(transport._batchSize, kMax);

    // Down from the failed body alone: a third of it, never below the smallest limit.
    struct Case {
        uint32_t body;
        uint32_t limit;
    };
    const Case cases[] = {{3 * kMin + 3, kMin + 1}, {kMin, kMin}, {1000, kMin}, {kMax, kMax / 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        transport._batchFillCount = 3;
        transport.DecreaseBatchSize(c.body);
        EXPECT_EQ(transport._batchSize, c.limit);
        EXPECT_EQ(transport._batchFillCount, 0);
    }
    // The body of a single oversized event can raise the limit.
    transport._batchSize = kMin;
    transport.DecreaseBatchSize(kMax);
    EXPECT_EQ(transport._batchSize, kMax / 3);
}

TEST(CFApiTransportBaseTest, ConnectionClosesAndNamesTheTransport) {
    LogCapture log;
    Rig rig;
    EXPECT_EQ(rig.transport.GetName(), L"cfapi://127.0.0.1:" + std::to_wstring(rig.server.Port()));
    EXPECT_EQ(rig.transport.GetHostname(), "127.0.0.1");
    ASSERT_TRUE(rig.Connect());
    // Only a connection that had been established is reported lost.
    rig.transport._cfapiConnection->Disconnect();
    EXPECT_EQ(rig.transport._connectionLost.load(), 1);
    EXPECT_EQ(log.Count("Connection was lost"), 0u);
    ASSERT_TRUE(rig.Connect());
    rig.transport._connected.store(1);
    rig.transport._connectionLost.store(0);
    rig.transport._cfapiConnection->Disconnect();
    EXPECT_EQ(rig.transport._connectionLost.load(), 1);
    EXPECT_EQ(rig.transport._connected.load(), 0);
    EXPECT_EQ(log.Count("Connection was lost"), 1u);
}

TEST(CFApiTransportBaseTest, ReconnectKeepsTheDeprecationNotice) {
    struct Case {
        const char* name;
        std::vector<Header> headers;
        const char* logged;
        const char* kept;
    };
    const Case cases[] = {
        {"with a warning",
         {{"Tenvar-ORV-API-Status", "Deprecated"}, {"Warning", "299 - \"going away\""}},
         "Use of deprecated API call was detected. 299 - \"going away\"",
         "299 - \"going away\""},
        {"without",
         {{"Tenvar-ORV-API-Status", "deprecated"}},
         "Use of deprecated API call was detected. This API will be removed in a future release. Please consider "
         "upgrading.",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Rig rig;
        rig.server.SetAnswerHeaders(c.headers);
        ASSERT_TRUE(rig.Connect());
        rig.Add(1, 10);
        rig.transport.DoSendJob();
        rig.transport.Reconnect();
        EXPECT_TRUE(log.Contains(c.logged));
        EXPECT_TRUE(rig.transport._deprecated);
        EXPECT_EQ(rig.transport._deprecationWarning, c.kept);
        // A later connection that is told nothing takes nothing away.
        rig.server.SetAnswerHeaders({});
        rig.transport.Reconnect();
        EXPECT_TRUE(rig.transport._deprecated);
        EXPECT_EQ(rig.transport._deprecationWarning, c.kept);
    }
}

TEST(CFApiTransportBaseTest, ReconfigureAdoptsTheLifetimeAndComparesTheRest) {
    DrivenTransport transport(std::make_shared<EventStats>(60000, 5000), L"");
    transport.Configure(Config("[server]\nhostname=logs.example\nport=9000\nssl=no\nreconnect=30\n"));
    EXPECT_TRUE(transport.Reconfigure(Config("[server]\nhostname=LOGS.example\nport=9000\nssl=no\nreconnect=5\n")));
    EXPECT_EQ(transport._options._reconnect, 5);
    EXPECT_FALSE(transport.Reconfigure(Config("[server]\nhostname=other\nport=9000\nssl=no\nreconnect=7\n")));
    EXPECT_EQ(transport._options._reconnect, 7);
    EXPECT_EQ(transport.GetHostname(), "logs.example");
    EXPECT_EQ(transport.GetType(), L"cfapi");
}

// A long run against a server that answers at random: every event is ingested or dropped,
// counted once, and the server never keeps an event twice unless it lost the answer.
TEST(CFApiTransportBaseTest, NothingIsLostWhateverTheServerAnswers) {
    LogCapture log;
    Rig rig;
    std::mt19937 random(7);
    const std::vector<std::function<Answer()>> answers = {
        [] { return Answer::Status(200); },
        [] { return Answer::Status(200); },
        [] { return Answer::Status(200); },
        [&random] { return Answer::Ingested(static_cast<int>(random() % 3)); },
        [] { return Answer::Status(400); },
        [] { return Answer::Status(413); },
        [] { return Answer::Status(503).With("Retry-After", "1"); },
        [] { return Answer::Status(500); },
        [] { return Answer::Body(200, ""); },
        [] { return Answer::ResetConnection(); },
        [] { return Answer::Status(401); },
    };
    for (int i = 0; i < 150; ++i) rig.server.Script(Endpoint::Ingest, answers[random() % answers.size()]());
    for (int round = 0; round < 30; ++round) {
        rig.Add(1 + random() % 40, 20 + random() % 6000);
        for (int job = 0; job < 8 && rig.queue.HasEvents(); ++job) {
            ASSERT_TRUE(rig.EnsureConnected());
            rig.transport.DoSendJob();
        }
    }
    while (rig.queue.HasEvents()) {
        ASSERT_TRUE(rig.EnsureConnected());
        rig.transport.DoSendJob();
    }
    rig.ExpectAllSettled();
    const EventCounts counts = rig.GetCounts();
    EXPECT_GT(counts.ingested, 0u);
    EXPECT_GT(counts.dropped, 0);
    // Every batch is a run of consecutive events: nothing skipped, nothing out of order.
    for (const ReceivedRequest& request : rig.server.Requests()) {
        for (size_t i = 1; i < request.events.size(); ++i) {
            EXPECT_EQ(IdOf(request.events[i]), IdOf(request.events[i - 1]) + 1);
        }
    }
}

}  // namespace
