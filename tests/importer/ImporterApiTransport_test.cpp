// The importer transport's control thread against the project's test ingestion server over
// loopback: connecting with back-off, logins and password re-entry, sending while events wait,
// planned reconnects, the errors that end a run, and a prompt stop in every state. Timing
// constants are scaled down (a back-off "second" of a few milliseconds) so runs take seconds.
#include "importer/ImporterApiTransport.h"

#include "common/core/Config.h"
#include "common/flatlog/FLogEvent.h"
#include "common/platform/ConsoleControl.h"
#include "common/platform/ConsoleInput.h"
#include "common/utils/PathUtils.h"
#include "importer/ConsolePrompts.h"
#include "importer/EventQueueInMemory.h"
#include "tests/platform/ConsoleTestIo.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/DrivenTransport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tools/testserver/TestIngestionServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/algorithm/string/split.hpp>
#include <boost/thread/thread.hpp>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace TestServer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;

constexpr auto kWait = seconds(20);

// Polls `condition` until it holds; false after `timeout`.
bool WaitFor(const std::function<bool()>& condition, milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

// A stop that does not come back means a stuck transport: end the test program instead of
// hanging until the test runner gives up.
void StopOrAbort(ImporterApiTransport& transport, const char* what) {
    boost::thread stopper([&transport] { transport.Stop(); });
    if (!stopper.try_join_for(boost::chrono::seconds(120))) {
        std::fprintf(stderr, "Stop did not return %s\n", what);
        std::abort();
    }
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    boost::algorithm::split(lines, text, [](char c) { return c == '\n'; });
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

TransportTimings FastTimings() {
    TransportTimings timings;
    timings.request = {5000, 300, 50};
    timings.defaultRetryAfterMs = 300;
    timings.backoffUnitMs = 10;
    return timings;
}

// A transport, its queue and the errors it reported, for one server.
struct TransportRun {
    // `prepare` sets what must be in place before Configure (the certificate question).
    explicit TransportRun(unsigned short port, const std::string& keys = "", TransportTimings timings = FastTimings(),
                          const std::function<void(ImporterApiTransport&)>& prepare = nullptr) {
        if (prepare) prepare(transport);
        transport.SetTimings(timings);
        transport.Configure(Config("[server]\nhostname=127.0.0.1\nport=" + std::to_string(port) + "\n" +
                                   (keys.find("ssl=") == std::string::npos ? "ssl=no\n" : "") + keys));
    }

    bool Start() {
        return transport.Start(&queue, [this](std::exception_ptr error) {
            std::lock_guard<std::mutex> lock(mutex);
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                errors.push_back(e.what());
            }
            reported.notify_all();
        });
    }

    void Add(size_t count, size_t textBytes = 50) {
        EventQueueBase::EventList events;
        for (size_t i = 0; i < count; ++i) {
            auto event = std::make_shared<FLogEvent>();
            event->text.assign(textBytes, static_cast<char>('a' + i % 26));
            events.push_back(event);
        }
        queue.AddEvents(events);
    }

    // The one error that ended the thread; "" when none came in time.
    std::string WaitForError(milliseconds timeout = kWait) {
        std::unique_lock<std::mutex> lock(mutex);
        reported.wait_for(lock, timeout, [this] { return !errors.empty(); });
        return errors.empty() ? std::string() : errors.front();
    }
    std::vector<std::string> Errors() {
        std::lock_guard<std::mutex> lock(mutex);
        return errors;
    }

    bool WaitUntilSettled() {
        return WaitFor([this] { return queue.IsEmpty(); });
    }
    void ExpectCountsAddUp() {
        const EventCounts counts = CountsOf(*stats);
        EXPECT_EQ(counts.extracted, int64_t(counts.ingested) + counts.dropped);
        ingested = counts.ingested;
        dropped = counts.dropped;
    }

    uint64_t ingested = 0;
    int64_t dropped = 0;
    std::mutex mutex;
    std::condition_variable reported;
    std::vector<std::string> errors;
    std::shared_ptr<EventStats> stats = std::make_shared<EventStats>(60000, 5000);
    EventQueueInMemory queue{stats};
    TempTree tree;
    ImporterApiTransport transport{stats, PathToWString(tree / "cert")};
};

size_t Ingests(const TestIngestionServer& server) {
    size_t count = 0;
    for (const ReceivedRequest& request : server.Requests()) count += request.endpoint == Endpoint::Ingest;
    return count;
}

size_t Logins(const TestIngestionServer& server) {
    size_t count = 0;
    for (const ReceivedRequest& request : server.Requests()) count += request.endpoint == Endpoint::Login;
    return count;
}

TEST(ImporterApiTransportTest, CallsOutsideTheRunThrowOrFail) {
    LogCapture log;
    TempTree tree;
    EventQueueInMemory queue(std::make_shared<EventStats>(60000, 5000));
    ImporterApiTransport transport(std::make_shared<EventStats>(60000, 5000), PathToWString(tree / "cert"));
    EXPECT_FALSE(transport.Start(&queue, nullptr));
    EXPECT_TRUE(
        log.Contains("Start [Error: _cfapiConnection not initialized. Call ImporterApiTransport::Configure first!]"));
    try {
        transport.Start(&queue);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "ImporterApiTransport::Start(EventQueueBase* queue) should not be called. Call Start() function "
                     "that gets ReportExceptionFunctionType object.");
    }
    try {
        transport.Reconfigure(Config(""));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "ImporterApiTransport::Reconfigure() should not be called.");
    }
    EXPECT_EQ(transport.GetAgentId(), L"SupportBundleImporter");
    EXPECT_TRUE(transport.Stop());
}

TEST(ImporterApiTransportTest, ConnectsSendsWhatArrivesAndStops) {
    LogCapture log(1);
    ConsoleCapture console;
    TestIngestionServer server;
    TransportRun run(server.Port());
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(WaitFor([&] { return run.transport.IsReadyToSend(); }));
    run.Add(25);
    ASSERT_TRUE(run.WaitUntilSettled());
    run.Add(30);
    ASSERT_TRUE(run.WaitUntilSettled());
    EXPECT_TRUE(run.transport.Stop());
    run.ExpectCountsAddUp();
    EXPECT_EQ(run.ingested, 55u);
    EXPECT_TRUE(run.Errors().empty());
    const std::string where = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(console.Text(), "Connecting to server " + where + "\nConnection successfully established.\n");
    EXPECT_TRUE(log.Contains("ImporterApiTransport Control thread interrupted."));
    EXPECT_TRUE(log.Contains("ImporterApiTransport thread finished."));
    EXPECT_FALSE(log.Contains("Connection was lost"));
}

// With the idle wait far longer than the test, events reach the server only through the
// queue's notifier: a wake-up lost between the check and the wait would hang a burst.
TEST(ImporterApiTransportTest, TheNotifierWakesTheThreadForEveryBurst) {
    TestIngestionServer server;
    TransportTimings timings = FastTimings();
    timings.idleWaitMs = 600000;
    TransportRun run(server.Port(), "", timings);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(WaitFor([&] { return run.transport.IsReadyToSend(); }));
    for (int burst = 0; burst < 20; ++burst) {
        run.Add(1 + burst % 3);
        ASSERT_TRUE(run.WaitUntilSettled()) << "burst " << burst;
    }
    run.transport.Stop();
    run.ExpectCountsAddUp();
    EXPECT_EQ(run.ingested, 39u);
}

TEST(ImporterApiTransportTest, ServerThatRefusesEveryConnectionEndsTheRunAfterNineAttempts) {
    LogCapture log;
    ConsoleCapture console;
    unsigned short port = 0;
    {
        TestIngestionServer closed;
        port = closed.Port();
    }
    TransportTimings timings = FastTimings();
    timings.backoffUnitMs = 1;
    TransportRun run(port, "", timings);
    ASSERT_TRUE(run.Start());
    EXPECT_EQ(run.WaitForError(), "Could not reconnect to server.");
    run.transport.Stop();

    const std::string where = "127.0.0.1:" + std::to_string(port);
    const std::string failed = "Failed to connect. Error message: Couldn't connect to server";
    const std::vector<std::string> lines = Lines(console.Text());
    ASSERT_EQ(lines.size(), 16u) << console.Text();
    EXPECT_EQ(lines[0], "Connecting to server " + where);
    EXPECT_EQ(lines[1], failed);
    // The longest and shortest postponement before each later attempt, in seconds.
    const int longest[] = {1, 3, 7, 15, 20, 20, 20};
    const int shortest[] = {1, 2, 4, 8, 10, 10, 10};
    for (int i = 0; i < 7; ++i) {
        const std::string& postpone = lines[2 + 2 * i];
        ASSERT_THAT(postpone, HasSubstr("Postpone connection by "));
        const int waited = std::stoi(postpone.substr(std::string("Postpone connection by ").size()));
        EXPECT_GE(waited, shortest[i]) << postpone;
        EXPECT_LE(waited, longest[i]) << postpone;
        EXPECT_EQ(postpone, "Postpone connection by " + std::to_string(waited) + " sec");
        EXPECT_EQ(lines[3 + 2 * i], failed);
    }
    EXPECT_EQ(log.Count("Re-connecting to server " + where), 7u);
    EXPECT_EQ(log.Count("Connecting to server " + where), 1u);
}

TEST(ImporterApiTransportTest, LostConnectionIsRestoredAndTheBatchSentAgain) {
    struct Case {
        const char* name;
        std::vector<Answer> answers;
        uint64_t ingested;
        int64_t dropped;
    };
    const Case cases[] = {
        {"500 then recovery", {Answer::Status(500)}, 20, 0},
        {"reset mid-batch, three times",
         {Answer::ResetConnection(), Answer::ResetConnection(), Answer::ResetConnection()},
         20,
         0},
        // The fourth unusable answer in a row drops the batch, named and counted.
        {"reset mid-batch, four times",
         {Answer::ResetConnection(), Answer::ResetConnection(), Answer::ResetConnection(), Answer::ResetConnection()},
         0,
         20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(1);
        ConsoleCapture console;
        TestIngestionServer server;
        for (const Answer& answer : c.answers) server.Script(Endpoint::Ingest, answer);
        TransportRun run(server.Port());
        run.Add(20);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(run.WaitUntilSettled());
        // A dropped batch leaves nothing to send: wait for the reconnection after it.
        ASSERT_TRUE(WaitFor([&] { return log.Count("Connection successfully restored.") == c.answers.size(); }));
        run.transport.Stop();
        run.ExpectCountsAddUp();
        EXPECT_EQ(run.ingested, c.ingested);
        EXPECT_EQ(run.dropped, c.dropped);
        EXPECT_TRUE(run.Errors().empty());
        EXPECT_EQ(log.Count("Connection was lost"), c.answers.size());
        EXPECT_EQ(log.Count("Connection successfully restored."), c.answers.size());
        EXPECT_EQ(log.Count("Re-connecting to server"), c.answers.size());
        EXPECT_EQ(log.Count("DoSendJob: Unable to send batch! Dropping 20 events."), c.dropped != 0 ? 1u : 0u);
        // After a failed send the reconnection waits 5 to 14 "seconds"; only that and nothing
        // of the reconnection itself reaches the console.
        const std::vector<std::string> lines = Lines(console.Text());
        ASSERT_EQ(lines.size(), 2 + c.answers.size());
        for (size_t i = 2; i < lines.size(); ++i) EXPECT_THAT(lines[i], HasSubstr("Postpone connection by "));
    }
}

// The retry delay is read on the transport's clock, which the test moves: the thread, woken
// again and again, does not send until the delay has passed to the millisecond.
TEST(ImporterApiTransportTest, RetryAfterDelaysTheNextBatch) {
    struct Case {
        const char* name;
        Answer answer;
        int64_t delayMs;
        size_t ingests;  // after 5 s since the last send, a batch closes after its first event
    };
    const Case cases[] = {
        {"named", Answer::Status(503).With("Retry-After", "5"), 5000, 3},
        {"default", Answer::Status(503), 300, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(1);
        TestIngestionServer server;
        server.Script(Endpoint::Ingest, c.answer);
        std::atomic<int64_t> now{1000000};
        TransportTimings timings = FastTimings();
        timings.nowMs = [&now] { return now.load(); };
        timings.sleepMs = [&now](int64_t ms) { now += ms; };
        TransportRun run(server.Port(), "", timings);
        run.Add(5);
        ASSERT_TRUE(run.Start());
        ASSERT_TRUE(server.WaitForAnswers(1, kWait));
        // The line is written under the lock the notifier takes: once it is there, a wake-up
        // finds the thread waiting.
        auto wakeAndSeeItWait = [&] {
            const size_t waits = log.Count("ControlThreadFunc thread waiting...");
            run.transport.OnQueueNotEmpty();
            return WaitFor([&] { return log.Count("ControlThreadFunc thread waiting...") > waits; });
        };
        ASSERT_TRUE(WaitFor([&] { return log.Count("ControlThreadFunc thread waiting...") > 0; }));
        ASSERT_TRUE(wakeAndSeeItWait());
        now += c.delayMs - 1;
        ASSERT_TRUE(wakeAndSeeItWait());
        EXPECT_EQ(Ingests(server), 1u);
        now += 1;
        run.transport.OnQueueNotEmpty();
        ASSERT_TRUE(run.WaitUntilSettled());
        run.transport.Stop();
        run.ExpectCountsAddUp();
        EXPECT_EQ(Ingests(server), c.ingests);
        EXPECT_EQ(run.ingested, 5u);
    }
}

TEST(ImporterApiTransportTest, PlannedReconnectsCloseQuietlyAndKeepSending) {
    LogCapture log(1);
    TestIngestionServer server;
    TransportTimings timings = FastTimings();
    timings.reconnectUnitMs = 150;  // "reconnect=1": a lifetime of 150 ms
    TransportRun run(server.Port(), "reconnect=1\n", timings);
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(server.WaitUntil([](const Totals& totals) { return totals.connections >= 4; }, kWait));
    run.Add(10);
    ASSERT_TRUE(run.WaitUntilSettled());
    run.transport.Stop();
    run.ExpectCountsAddUp();
    EXPECT_EQ(run.ingested, 10u);
    EXPECT_GE(log.Count("Take a moment to disconnect..."), 3u);
    EXPECT_FALSE(log.Contains("Connection was lost"));
    EXPECT_GE(log.Count("Connection successfully restored."), 3u);
    EXPECT_TRUE(run.Errors().empty());
}

TEST(ImporterApiTransportTest, LogsInAgainWhenTheSessionEnds) {
    Options options;
    options.credentials = {{"alice", "s3cret"}};
    TestIngestionServer server(options);
    TransportRun run(server.Port(), "authenticate=yes\nusername=alice\npassword=s3cret\n");
    ASSERT_TRUE(run.Start());
    run.Add(5);
    ASSERT_TRUE(run.WaitUntilSettled());
    server.ForgetSessions();  // the next ingest gets 401
    run.Add(5);
    ASSERT_TRUE(run.WaitUntilSettled());
    run.transport.Stop();
    run.ExpectCountsAddUp();
    EXPECT_EQ(run.ingested, 10u);
    EXPECT_EQ(Logins(server), 2u);
    for (const ReceivedRequest& request : server.Requests()) {
        if (request.answeredStatus == 200 && request.endpoint == Endpoint::Ingest) {
            EXPECT_EQ(request.signature, SignatureCheck::Valid);
        }
    }
}

TEST(ImporterApiTransportTest, PasswordIsAskedAgainAtMostThreeTimes) {
    struct Case {
        const char* name;
        bool withFunction;
        std::vector<std::string> typed;
        size_t logins;
        const char* error;
    };
    const Case cases[] = {
        {"right on the second try", true, {"wrong", "s3cret"}, 3, ""},
        {"right on the last try", true, {"a", "b", "s3cret"}, 4, ""},
        {"never right", true, {"a", "b", "c", "s3cret"}, 4, "Unable to connect to server: invalid credentials."},
        {"no way to ask", false, {}, 1, "Unable to connect to server: invalid credentials."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        Options options;
        options.credentials = {{"alice", "s3cret"}};
        TestIngestionServer server(options);
        TransportRun run(server.Port(), "authenticate=yes\nusername=alice\npassword=bad\n");
        size_t asked = 0;
        if (c.withFunction) {
            run.transport.SetPasswordFunction([&] { return c.typed.at(asked++); });
        }
        ASSERT_TRUE(run.Start());
        if (*c.error != 0) {
            EXPECT_EQ(run.WaitForError(), c.error);
        } else {
            ASSERT_TRUE(WaitFor([&] { return run.transport.IsReadyToSend(); }));
        }
        run.transport.Stop();
        EXPECT_EQ(Logins(server), c.logins);
        EXPECT_EQ(asked, std::min<size_t>(c.typed.size(), 3));
        // The server's reason is shown for every refusal.
        EXPECT_THAT(console.Text(), HasSubstr("Failed to connect. Error message: "));
    }
}

// The console's question at a terminal, with the program's control handler: as in a run.
class InterruptibleConsole {
public:
    InterruptibleConsole() : _previousInput(platform::SetConsoleInputForTesting(terminal.Slave())) {
        g_interrupted = 0;
        installed = platform::SetConsoleControlHandler(&ConsoleCtrlHandler);
    }
    ~InterruptibleConsole() {
        platform::SetConsoleControlHandler(nullptr);
        platform::ResetConsoleInterruptForTesting();
        platform::SetConsoleInputForTesting(_previousInput);
        g_interrupted = 0;
    }
    InterruptibleConsole(const InterruptibleConsole&) = delete;
    InterruptibleConsole& operator=(const InterruptibleConsole&) = delete;

    PseudoTerminal terminal;
    bool installed = false;

private:
    int _previousInput;
};

// Ctrl-C while the refused password is asked for again: no login follows, neither with an empty
// password nor after another question, and nothing else is sent. The thread ends as a stop ends
// it, with no error to report, so the run stops as an interrupted one.
TEST(ImporterApiTransportTest, InterruptAtThePasswordQuestionSendsNothingMore) {
    LogCapture log(1);
    ConsoleCapture console;
    InterruptibleConsole input;
    ASSERT_TRUE(input.installed);
    Options options;
    options.credentials = {{"alice", "s3cret"}};
    TestIngestionServer server(options);
    TransportRun run(server.Port(), "authenticate=yes\nusername=alice\npassword=bad\n");
    run.transport.SetPasswordFunction(&AskPasswordAgain);
    run.Add(3);
    ASSERT_TRUE(run.Start());
    // Echo off: the question waits for the line.
    ASSERT_TRUE(input.terminal.WaitForEchoOff());
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(WaitFor([&] { return log.Contains("ImporterApiTransport thread finished."); }));
    StopOrAbort(run.transport, "after the interrupted question");

    EXPECT_EQ(Logins(server), 1u);
    EXPECT_EQ(server.GetTotals().requests, 1u);
    EXPECT_EQ(server.GetTotals().connections, 1u);
    EXPECT_TRUE(run.Errors().empty());
    EXPECT_TRUE(log.Contains("ImporterApiTransport Control thread interrupted."));
    EXPECT_EQ(log.Count("Re-connecting to server"), 0u);
    EXPECT_FALSE(run.queue.IsEmpty());
    EXPECT_TRUE(input.terminal.EchoOn());
}

TEST(ImporterApiTransportTest, AnswersThatEndTheRun) {
    struct Case {
        const char* name;
        Endpoint endpoint;
        Answer answer;
        int times;
        const char* error;
        bool versionNotSupported;
    };
    const char* const kIngestFailed = "Could not ingest to server. Please check connection options.";
    const Case cases[] = {
        {"login 401", Endpoint::Login, Answer::Body(401, R"({"errorMessage":"Who?"})"), 1,
         "Unable to connect to server: invalid credentials.", false},
        {"login 404", Endpoint::Login, Answer::Body(404, "gone"), 1, "Unexpected response code: 404 gone", true},
        {"ingest 403", Endpoint::Ingest, Answer::Body(403, "forbidden"), 1, "Unexpected response code: 403 forbidden",
         false},
        {"ingest 404", Endpoint::Ingest, Answer::Body(404, "gone"), 1, "Unexpected response code: 404 gone", true},
        {"ingest 500, eight times", Endpoint::Ingest, Answer::Status(500), 8, kIngestFailed, false},
        // A batch too large for the server that cannot be made smaller fails like a server error.
        {"ingest 413 for a small batch, eight times", Endpoint::Ingest, Answer::Status(413), 8, kIngestFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.credentials = {{"alice", "s3cret"}};
        TestIngestionServer server(options);
        for (int i = 0; i < c.times; ++i) server.Script(c.endpoint, c.answer);
        TransportTimings timings = FastTimings();
        timings.backoffUnitMs = 2;
        TransportRun run(server.Port(), "authenticate=yes\nusername=alice\npassword=s3cret\n", timings);
        run.Add(3);
        ASSERT_TRUE(run.Start());
        EXPECT_EQ(run.WaitForError(), c.error);
        run.transport.Stop();
        EXPECT_EQ(run.transport.IsVersionNotSupported(), c.versionNotSupported);
        EXPECT_EQ(run.Errors().size(), 1u);
        // Nothing was dropped: what the run did not send is still queued.
        EXPECT_FALSE(run.queue.IsEmpty());
        const EventCounts counts = CountsOf(*run.stats);
        EXPECT_EQ(counts.ingested, 0u);
        EXPECT_EQ(counts.dropped, 0);
    }
}

TEST(ImporterApiTransportTest, DeprecationNoticeOutlivesStopAndReconnects) {
    Options options;
    options.credentials = {{"alice", "s3cret"}};
    TestIngestionServer server(options);
    server.SetAnswerHeaders({{"Tenvar-ORV-API-Status", "deprecated"}, {"Warning", "299 - \"upgrade\""}});
    TransportRun run(server.Port(), "authenticate=yes\nusername=alice\npassword=bad\n");
    // The first login is refused; the notice came with that answer, and the connection that
    // saw it is replaced before the next login, which is told nothing.
    run.transport.SetPasswordFunction([&server] {
        server.SetAnswerHeaders({});
        return std::string("s3cret");
    });
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(WaitFor([&] { return run.transport.IsReadyToSend(); }));
    run.Add(2);
    ASSERT_TRUE(run.WaitUntilSettled());
    run.transport.Stop();
    EXPECT_TRUE(run.transport.IsDeprecated());
    EXPECT_EQ(run.transport.GetDeprecationWarning(), "299 - \"upgrade\"");
}

// Stop ends the thread whatever it is doing, and no error is reported. Every blocker below
// lasts an hour: a stop that waited for one would hang, and the test program ends itself.
TEST(ImporterApiTransportTest, StopIsPromptInEveryState) {
    enum class Blocker { None, Backoff, Login, Ingest, RetryAfter, Password, Certificate };
    struct Case {
        const char* name;
        Blocker blocker;
    };
    const Case cases[] = {
        {"waiting for events", Blocker::None},
        {"in a connect back-off", Blocker::Backoff},
        {"during a slow login", Blocker::Login},
        {"during a slow ingest", Blocker::Ingest},
        {"waiting out a Retry-After", Blocker::RetryAfter},
        {"while the password is asked again", Blocker::Password},
        {"while a certificate question waits", Blocker::Certificate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(1);
        ConsoleCapture console;
        Options options;
        options.credentials = {{"alice", "s3cret"}};
        std::string keys = "authenticate=yes\nusername=alice\npassword=s3cret\n";
        auto gate = std::make_shared<Gate>(std::chrono::hours(1));
        std::atomic<bool> waiting{false};
        const TestKey stored = TestKey::Generate(KeyKind::EcP256);
        if (c.blocker == Blocker::Certificate) {
            // A self-signed certificate with another key than the one stored for the server.
            const TestKey presented = TestKey::Generate(KeyKind::EcP256);
            options.tls = MakeTlsIdentity(SelfSign(presented, SelfSignedSpec()), presented);
            keys += "ssl=yes\n";
        }
        if (c.blocker == Blocker::Password) keys = "authenticate=yes\nusername=alice\npassword=bad\n";
        TestIngestionServer server(options);
        TransportTimings timings = FastTimings();
        timings.request.transferMs = 3600000;
        if (c.blocker == Blocker::Backoff) timings.backoffUnitMs = 3600000;
        switch (c.blocker) {
        case Blocker::Backoff:
            server.Script(Endpoint::Login, Answer::Status(500));
            break;
        case Blocker::Login:
            server.Script(Endpoint::Login, Answer::Status(200).HeldBy(gate));
            break;
        case Blocker::Ingest:
            server.Script(Endpoint::Ingest, Answer::Status(200).HeldBy(gate));
            break;
        case Blocker::RetryAfter:
            server.Script(Endpoint::Ingest, Answer::Status(503).With("Retry-After", "3600"));
            break;
        default:
            break;
        }
        // Both questions wait as the console prompts do: until the run is interrupted.
        auto run = std::make_unique<TransportRun>(server.Port(), keys, timings, [&](ImporterApiTransport& transport) {
            transport.SetPasswordFunction([&] {
                waiting = true;
                boost::this_thread::sleep_for(boost::chrono::hours(1));
                return std::string("s3cret");
            });
            transport._acceptCertificate = [&](const CertX509&, const std::string&) {
                waiting = true;
                boost::this_thread::sleep_for(boost::chrono::hours(1));
                return true;
            };
        });
        if (c.blocker == Blocker::Certificate) {
            boost::filesystem::create_directories(run->tree / "cert");
            SelfSign(stored, SelfSignedSpec()).WritePem((run->tree / "cert" / "127.0.0.1.crt").native());
        }
        run->Add(3);
        ASSERT_TRUE(run->Start());
        switch (c.blocker) {
        case Blocker::None:
            ASSERT_TRUE(run->WaitUntilSettled());
            break;
        case Blocker::Backoff:
            ASSERT_TRUE(WaitFor([&] { return console.Text().find("Postpone connection by") != std::string::npos; }));
            break;
        case Blocker::Login:
        case Blocker::Ingest:
            ASSERT_TRUE(gate->WaitHeld(1, kWait));
            break;
        case Blocker::RetryAfter:
            ASSERT_TRUE(server.WaitForAnswers(2, kWait));
            break;
        case Blocker::Password:
        case Blocker::Certificate:
            ASSERT_TRUE(WaitFor([&] { return waiting.load(); }));
            break;
        }
        StopOrAbort(run->transport, c.name);
        EXPECT_TRUE(run->Errors().empty());
        EXPECT_TRUE(log.Contains("ImporterApiTransport thread finished."));
        EXPECT_FALSE(log.Contains("Connection was lost"));
        gate->Release();
        run.reset();
    }
}

}  // namespace
