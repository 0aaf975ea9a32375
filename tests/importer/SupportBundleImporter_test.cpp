// One import run inside the test process against the test ingestion server, with the
// transport's waits scaled down: a server that fails mid-run, a server that cannot be reached,
// a stop while the run waits for its first connection, the stop order and its records, and
// worker errors reaching the main thread oldest first.
#include "importer/SupportBundleImporter.h"

#include "common/core/Config.h"
#include "common/core/Event.h"
#include "common/parsers/BuiltInParsers.h"
#include "common/utils/StringConv.h"
#include "importer/ImporterApiTransport.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tools/testserver/TestIngestionServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace TestServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr auto kWait = std::chrono::seconds(30);

const char kManifest[] = "[filelog|all]\ndirectory=**\ninclude=*.log\n";

TransportTimings FastTimings() {
    TransportTimings timings;
    timings.request = {5000, 300, 50};
    timings.defaultRetryAfterMs = 300;
    timings.backoffUnitMs = 1;
    return timings;
}

Config Options(unsigned short port, const std::string& more = "") {
    return Config("[server]\nhostname=127.0.0.1\nport=" + std::to_string(port) + "\nssl=no\n" + more);
}

// Polls IsFinished as the entry point does (rethrowing worker errors); false when the run did
// not finish in time.
bool RunToTheEnd(SupportBundleImporter& importer) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!importer.IsFinished()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
    }
    return true;
}

// Polls `condition` until it holds; false when it did not in time.
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
    }
    return true;
}

// The message of the error the run ends with; "" when it finished or ran out of time.
std::string RunToItsError(SupportBundleImporter& importer) {
    try {
        RunToTheEnd(importer);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

class SupportBundleImporterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        RegisterBuiltInEventTypes();
        RegisterBuiltInParsers();
    }

    // A bundle of one log file with `count` entries "entry 1", "entry 2", ..., each followed by
    // `padding` letters x when asked.
    std::wstring Bundle(int count, size_t padding = 0) {
        std::string text;
        const std::string pad = padding > 0 ? " " + std::string(padding, 'x') : "";
        for (int i = 1; i <= count; ++i) text += "entry " + std::to_string(i) + pad + "\n";
        tree.Write("bundle/a.log", text);
        return utf8_to_wstring((tree / "bundle").native());
    }

    std::unique_ptr<SupportBundleImporter> MakeImporter(const std::wstring& source, unsigned short port,
                                                        const std::string& moreOptions = "") {
        auto importer = std::make_unique<SupportBundleImporter>(utf8_to_wstring((tree / "data").native()), source,
                                                                Config(kManifest), Options(port, moreOptions));
        importer->GetTransport().SetTimings(FastTimings());
        return importer;
    }

    TempTree tree;
    LogCapture log{1};  // also keeps records off the console
    ConsoleCapture console;
};

// Every answer that makes the transport send a batch again: nothing is lost, nothing arrives
// twice, and the totals count what the server took.
TEST_F(SupportBundleImporterTest, ServerFailingMidRunLosesNothing) {
    struct Case {
        const char* name;
        std::vector<Answer> answers;  // for the first ingests
        int sent;
    };
    const Case cases[] = {
        {"500 twice", {Answer::Status(500), Answer::Status(500)}, 300},
        {"a reset", {Answer::ResetConnection()}, 300},
        {"closed without an answer", {Answer::CloseWithoutAnswer(), Answer::CloseWithoutAnswer()}, 300},
        {"503 with Retry-After", {Answer::Status(503).With("Retry-After", "1")}, 300},
        // The rest of that batch is dropped: settled, so the run ends, but not counted as sent.
        {"part of a batch ingested", {Answer::Ingested(10)}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestIngestionServer server;
        for (const Answer& answer : c.answers) server.Script(Endpoint::Ingest, answer);
        auto importer = MakeImporter(Bundle(300), server.Port());
        importer->Start();
        ASSERT_TRUE(RunToTheEnd(*importer));
        importer->Stop();

        std::vector<std::string> texts;
        for (const std::string& message : server.AcceptedEvents()) {
            const size_t at = message.find("\"text\":\"") + 8;
            texts.push_back(message.substr(at, message.find('"', at) - at));
        }
        ASSERT_EQ(texts.size(), 300u);
        for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], "entry " + std::to_string(i + 1));
        EXPECT_THAT(console.Text(), HasSubstr("Total number of extracted log messages: 300\n"
                                              "Total number of sent log messages: " +
                                              std::to_string(c.sent) + "\n"));
    }
}

TEST_F(SupportBundleImporterTest, TransportThatCannotConnectNeverStartsTheCollector) {
    unsigned short port = 0;
    {
        TestIngestionServer gone;
        port = gone.Port();
    }
    auto importer = MakeImporter(Bundle(3), port);
    importer->Start();
    // The first failed attempt already counts as a lost connection.
    EXPECT_EQ(RunToItsError(*importer), "Could not reconnect to server.");
    importer->Stop();
    EXPECT_THAT(console.Text(), Not(HasSubstr("Extracting")));
    EXPECT_THAT(console.Text(), HasSubstr("Total number of extracted log messages: 0\n"
                                          "Total number of sent log messages: 0\n"));
}

// A source that is gone by the time the walk starts: its error ends the run, never a finish.
TEST_F(SupportBundleImporterTest, CollectorErrorIsNeverTakenForAFinishedRun) {
    TestIngestionServer server;
    const std::wstring source = Bundle(1);
    auto importer = MakeImporter(source, server.Port());
    boost::filesystem::remove_all(tree / "bundle");
    importer->Start();
    EXPECT_THAT(RunToItsError(*importer), StartsWith("Source \""));
}

TEST_F(SupportBundleImporterTest, StopWhileWaitingForTheFirstConnectionEndsTheWait) {
    TestIngestionServer server;
    auto gate = std::make_shared<Gate>(std::chrono::seconds(60));
    server.HoldConnections(gate);
    // With a login the first connection is ready only once the server answers, which a held
    // connection never does; a bare probe would be ready as soon as the TCP connection stands.
    auto importer = MakeImporter(Bundle(3), server.Port(), "authenticate=yes\nusername=u\npassword=p\n");
    importer->Start();
    ASSERT_TRUE(gate->WaitHeld(1, kWait));
    EXPECT_FALSE(importer->IsFinished());
    importer->Stop();
    gate->Release();
    EXPECT_TRUE(log.Contains("SupportBundleImporter starter thread interrupted."));
    EXPECT_FALSE(log.Contains("Starting collector."));
    EXPECT_THAT(console.Text(), HasSubstr("Total number of extracted log messages: 0\n"
                                          "Total number of sent log messages: 0\n"));
}

// The start-up summary, the stop order and its records, and the totals printed once although
// Stop runs again from the destructor.
TEST_F(SupportBundleImporterTest, RunIsStartedAndStoppedInOrderOnce) {
    TestIngestionServer server;
    auto importer = MakeImporter(Bundle(5), server.Port());
    importer->Start();
    ASSERT_TRUE(RunToTheEnd(*importer));
    importer->Stop();
    importer->Stop();
    importer.reset();

    std::vector<std::string> records;
    for (const CapturedRecord& record : log.Records()) {
        const std::string& text = record.text;
        if (text.rfind("Starting ", 0) == 0 || text.rfind("Stopping", 0) == 0 || text.rfind("Configure", 0) == 0 ||
            text.find(" stopped.") != std::string::npos || text.rfind("Total ", 0) == 0 ||
            text.rfind("SupportBundleImporter stop time: ", 0) == 0 || text.rfind("Finishing", 0) == 0 ||
            text.rfind("Deleting", 0) == 0 || text.rfind("Releasing", 0) == 0) {
            records.push_back(text.substr(0, text.find(':') == std::string::npos ? text.size() : text.find(':') + 1));
        }
    }
    EXPECT_THAT(
        records,
        ElementsAre(
            "Starting SupportBundleImporter.", "Configure transport.", "Starting transport.", "Starting collector.",
            "Total number of checked files:", "Total number of processed files:", "Stopping SupportBundleImporter.",
            "Stopping starter thread.", "Stopping and deleting collector.", "Collector stopped.",
            "Stopping and deleting transport.", "Transport stopped.", "Total number of extracted log messages:",
            "Total number of sent log messages:", "SupportBundleImporter stopped.", "SupportBundleImporter stop time:",
            "Total run time:", "Finishing work with SupportBundleImporter.", "Deleting queue.", "Releasing stats."));

    bool summary = false;
    for (const CapturedRecord& record : log.Records()) {
        if (record.text.rfind("\n\n    Importer Build  : ", 0) != 0) continue;
        summary = true;
        EXPECT_THAT(record.text, ::testing::MatchesRegex("\n\n"
                                                         "    Importer Build  : [0-9]+\\.[0-9]+\\.[0-9]+\\.[^\n]+\n"
                                                         "    Start Time      : [0-9]{4}-[A-Z][a-z]{2}-[0-9]{2} "
                                                         "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}\n"
                                                         "    Running as user : [^\n]+\n"
                                                         "    Our Process ID  : [0-9]+\n"
                                                         "    Executable Path : [^\n]+importer_tests\n"
                                                         "    Operating System: [^\n]+\n"));
    }
    EXPECT_TRUE(summary);

    const std::string text = console.Text();
    EXPECT_EQ(
        text.find("Total number of extracted log messages: 5\nTotal number of sent log messages: 5\nTotal run time: "),
        text.rfind("Total number of extracted log messages"));
    EXPECT_THAT(text, ::testing::MatchesRegex("(.|\n)*Total run time: [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}\n"));
}

// A run that ends before the server has settled every event says, after the totals, how many
// extracted events were neither sent nor dropped; a run that settles them all does not.
TEST_F(SupportBundleImporterTest, EventsLeftInTheQueueAreCountedAfterTheTotals) {
    enum class End { Finished, Error, Stopped };
    struct Case {
        const char* name;
        std::function<void(TestIngestionServer&, const std::shared_ptr<Gate>&)> script;
        End end;
        int sent;
    };
    const Case cases[] = {
        {"every event sent", [](TestIngestionServer&, const std::shared_ptr<Gate>&) {}, End::Finished, 400},
        // One event of the first batch ingested and the rest of it dropped; the next one refused.
        {"ended by an error",
         [](TestIngestionServer& server, const std::shared_ptr<Gate>& gate) {
             server.Script(Endpoint::Ingest, Answer::Ingested(1));
             server.Script(Endpoint::Ingest, Answer::Body(403, "forbidden").HeldBy(gate));
         },
         End::Error, 1},
        {"stopped while waiting out a Retry-After",
         [](TestIngestionServer& server, const std::shared_ptr<Gate>&) {
             server.Script(Endpoint::Ingest, Answer::Status(503).With("Retry-After", "600"));
         },
         End::Stopped, 0},
    };
    constexpr int kEvents = 400;  // 600 kB of text: two batches at least
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        ConsoleCapture output;
        TestIngestionServer server;
        auto gate = std::make_shared<Gate>(std::chrono::seconds(60));
        c.script(server, gate);
        auto importer = MakeImporter(Bundle(kEvents, 1500), server.Port());
        TransportTimings timings = FastTimings();
        timings.request.transferMs = 60000;  // longer than the held answer waits
        importer->GetTransport().SetTimings(timings);
        importer->Start();
        // Every event is queued before the run can end.
        ASSERT_TRUE(WaitFor([&] { return log.Contains("Total number of processed files: 1"); }));
        gate->Release();
        switch (c.end) {
        case End::Finished:
            ASSERT_TRUE(RunToTheEnd(*importer));
            break;
        case End::Error:
            EXPECT_EQ(RunToItsError(*importer), "Unexpected response code: 403 forbidden");
            break;
        case End::Stopped:
            ASSERT_TRUE(WaitFor([&] {
                for (const ReceivedRequest& request : server.Requests()) {
                    if (request.endpoint == Endpoint::Ingest && request.answeredStatus == 503) return true;
                }
                return false;
            }));
            break;
        }
        importer->Stop();

        // The server settled the events of the batches it answered with 200, ingested or not.
        int settled = 0;
        for (const ReceivedRequest& request : server.Requests()) {
            if (request.endpoint == Endpoint::Ingest && request.answeredStatus == 200) {
                settled += static_cast<int>(request.events.size());
            }
        }
        const int unsent = kEvents - settled;
        const std::string text = output.Text();
        EXPECT_THAT(text, HasSubstr("Total number of extracted log messages: 400\nTotal number of sent log messages: " +
                                    std::to_string(c.sent) + "\nTotal run time: "));
        const std::string line = "Total number of unsent log messages: " + std::to_string(unsent);
        const std::vector<std::string> messages = log.Messages();
        if (c.end == End::Finished) {
            EXPECT_EQ(unsent, 0);
            EXPECT_THAT(text, Not(HasSubstr("unsent")));
            EXPECT_FALSE(log.Contains("unsent"));
            continue;
        }
        EXPECT_GT(unsent, 0);
        EXPECT_THAT(text, ::testing::MatchesRegex("(.|\n)*\nTotal run time: [0-9:.]+\n" + line + "\n"));
        size_t runTime = 0;
        while (runTime < messages.size() && messages[runTime].rfind("Total run time: ", 0) != 0) ++runTime;
        ASSERT_LT(runTime + 1, messages.size());
        EXPECT_EQ(messages[runTime + 1], line);
        EXPECT_EQ(log.Count("Total number of unsent log messages: "), 1u);
    }
}

// Errors of the workers reach the main thread one by one, oldest first; the first ends the
// start when it is already there.
TEST_F(SupportBundleImporterTest, PendingErrorsAreRethrownOldestFirst) {
    auto importer = MakeImporter(Bundle(1), 9);
    importer->ReportException(std::make_exception_ptr(std::runtime_error("first")));
    importer->ReportException(std::make_exception_ptr(std::logic_error("second")));
    EXPECT_THROW(
        {
            try {
                importer->Start();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "first");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(importer->IsFinished(), std::logic_error);
    EXPECT_FALSE(importer->IsFinished());
}

}  // namespace
