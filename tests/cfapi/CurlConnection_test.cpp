#include "common/cfapi/CurlConnection.h"

#include "common/cfapi/CurlData.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;

// A loopback port that accepts connections (the kernel completes them) and never answers.
class SilentListener {
public:
    SilentListener() {
        _socket = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(_socket, 8);
        socklen_t length = sizeof address;
        getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length);
        _port = ntohs(address.sin_port);
    }
    ~SilentListener() { close(_socket); }
    int Port() const { return _port; }

private:
    int _socket;
    int _port;
};

// A loopback port nobody listens on.
int ClosedPort() {
    SilentListener listener;
    return listener.Port();
}

ConnectionOptions Options(const std::string& host, int port, bool ssl = false) {
    ConnectionOptions options;
    options._host = host;
    options._port = port;
    options._ssl = ssl;
    return options;
}

struct Recorder {
    std::vector<CurlConnection::State> states;
    std::vector<std::string> ingested;

    std::unique_ptr<CurlConnection> Connect(const ConnectionOptions& options,
                                            const std::wstring& folder = L"/nonexistent") {
        return std::make_unique<CurlConnection>(
            options, [] { return std::wstring(L"SupportBundleImporter"); },
            [this](CurlConnection::State state) { states.push_back(state); },
            [this](int64_t id, int32_t sent, int32_t kept) {
                ingested.push_back(std::to_string(id) + "/" + std::to_string(sent) + "/" + std::to_string(kept));
            },
            folder, nullptr);
    }
};

TEST(CurlConnectionTest, NamesOfStatesAndMethods) {
    const std::vector<std::string> states = {CurlConnection::GetStateName(0), CurlConnection::GetStateName(1),
                                             CurlConnection::GetStateName(2), CurlConnection::GetStateName(3),
                                             CurlConnection::GetStateName(4), CurlConnection::GetStateName(5),
                                             CurlConnection::GetStateName(-1)};
    EXPECT_THAT(states,
                ElementsAre("Disconnected", "Connecting", "Ready to send", "Sending", "Verifying server certificate",
                            "INCORRECT STATE VALUE!", "INCORRECT STATE VALUE!"));
    const std::vector<std::string> methods = {CurlConnection::GetMethodName(0), CurlConnection::GetMethodName(1),
                                              CurlConnection::GetMethodName(2), CurlConnection::GetMethodName(3),
                                              CurlConnection::GetMethodName(4), CurlConnection::GetMethodName(5)};
    EXPECT_THAT(methods, ElementsAre("GET", "POST", "HEADER", "PUT", "CONNECT", "INCORRECT METHOD VALUE!"));
}

TEST(CurlConnectionTest, BaseAndIngestUrls) {
    struct Case {
        const char* host;
        int port;
        bool ssl;
        const char* baseUrl;
    };
    const Case cases[] = {
        {"logs.example.net", 9543, true, "https://logs.example.net:9543"},
        {"127.0.0.1", 9000, false, "http://127.0.0.1:9000"},
        {"::1", 9543, true, "https://[::1]:9543"},
        {"[::1]", 80, false, "http://[::1]:80"},
        {"fe80::1", 1, false, "http://[fe80::1]:1"},
    };
    Recorder recorder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const auto connection = recorder.Connect(Options(c.host, c.port, c.ssl));
        EXPECT_EQ(connection->GetBaseUrl(), c.baseUrl);
        EXPECT_EQ(connection->GetIngestUrl(), std::string(c.baseUrl) + "/api/v1/messages/ingest/SupportBundleImporter");
        EXPECT_EQ(connection->GetState(), CurlConnection::Disconnected);
    }
}

TEST(CurlConnectionTest, RetryAfterIsClampedSeconds) {
    struct Case {
        const char* header;  // nullptr: missing
        int32_t milliseconds;
    };
    const Case cases[] = {
        {nullptr, 30000}, {"5", 5000},         {"  20", 20000},     {"+7", 7000},
        {"12abc", 12000}, {"0", 30000},        {"", 30000},         {"Wed, 21 Oct 2015 07:28:00 GMT", 30000},
        {"-5", 0},        {"86400", 86400000}, {"86401", 86400000}, {"99999999999999999999999", 86400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header ? c.header : "(missing)");
        const std::string header = c.header ? c.header : "";
        EXPECT_EQ(CurlConnection::GetRetryAfterMs(c.header ? &header : nullptr), c.milliseconds);
    }
}

TEST(CurlConnectionTest, ResponseTextAndJsonStrings) {
    CurlResponse response;
    EXPECT_EQ(CurlConnection::GetResponseText(response), "");
    const std::string longBody(300, 'a');
    response.Write(longBody.data(), longBody.size());
    EXPECT_EQ(CurlConnection::GetResponseText(response), std::string(256, 'a'));

    JsonDocument document;
    document.Parse("{\"s\":\"text\",\"n\":1,\"z\":\"a\\u0000b\"}");
    EXPECT_EQ(CurlConnection::GetJsonString(document, "s"), "text");
    EXPECT_EQ(CurlConnection::GetJsonString(document, "n"), "");
    EXPECT_EQ(CurlConnection::GetJsonString(document, "missing"), "");
    EXPECT_EQ(CurlConnection::GetJsonString(document, "z"), std::string("a\0b", 3));
    document.Parse("[1]");
    EXPECT_EQ(CurlConnection::GetJsonString(document, "s"), "");
}

TEST(CurlResponseTest, HeadersByLowerCaseNameLastOneWins) {
    CurlResponse response;
    for (const std::string line : {"HTTP/1.1 200 OK\r\n", "Retry-After:  5 \r\n", "retry-after: 7\r\n",
                                   "Warning: 299 - \"old: api\"\r\n", "\r\n"}) {
        EXPECT_EQ(response.Header(line.data(), line.size()), line.size());
    }
    ASSERT_NE(response.GetHeader("RETRY-AFTER"), nullptr);
    EXPECT_EQ(*response.GetHeader("Retry-After"), "7");
    EXPECT_EQ(*response.GetHeader("warning"), "299 - \"old: api\"");
    EXPECT_EQ(response.GetHeader("HTTP/1.1 200 OK"), nullptr);
    EXPECT_EQ(response.GetHeader("Missing"), nullptr);
}

TEST(CurlResponseTest, BodyKeepsATerminatingZeroAndALimit) {
    CurlResponse response;
    EXPECT_EQ(response.GetBody(), nullptr);
    EXPECT_EQ(response.Write("ab", 2), 2u);
    EXPECT_EQ(response.Write("c", 1), 1u);
    EXPECT_STREQ(response.GetBody(), "abc");
    EXPECT_EQ(response.GetBodyLength(), 3u);

    CurlResponse large;
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 16; ++i) ASSERT_EQ(large.Write(chunk.data(), chunk.size()), chunk.size());
    EXPECT_FALSE(large.IsTooLarge());
    EXPECT_EQ(large.Write("y", 1), 0u);
    EXPECT_TRUE(large.IsTooLarge());
    EXPECT_EQ(large.GetBodyLength(), CurlResponse::kMaxBodySize);
}

TEST(CurlDataTest, RefusesWhatItCannotPerform) {
    CurlData data("User-Agent: test");
    try {
        data.PerformRequest("http://127.0.0.1:1", "", nullptr, true);
        FAIL();
    } catch (const CurlException& e) {
        EXPECT_STREQ(e.what(), "Cannot perform request. Curl Data was cleaned up!");
        EXPECT_EQ(e.GetCode(), 0);
        EXPECT_EQ(e.IsTransport(), 1);
    }
    try {
        data.SetMethod(HTTP_HEADER);
        FAIL();
    } catch (const CurlException& e) {
        EXPECT_STREQ(e.what(), "HTTP method not supported");
        EXPECT_EQ(e.IsTransport(), 1);
    }
}

// The failure of one probe, as the connection reports it.
struct ProbeFailure {
    std::string answerText;
    std::vector<std::string> errors;
    CurlConnection::State state;
};

ProbeFailure Probe(CurlConnection& connection) {
    LogCapture log;
    std::string text;
    int32_t status = -1;
    connection.Connect(text, status);
    return {text, log.Messages(Logger::Error), connection.GetState()};
}

TEST(CurlConnectionTest, ARefusedConnectionIsATransportError) {
    Recorder recorder;
    const auto connection = recorder.Connect(Options("127.0.0.1", ClosedPort()));
    const ProbeFailure failure = Probe(*connection);
    EXPECT_EQ(failure.state, CurlConnection::Disconnected);
    EXPECT_EQ(failure.answerText, "Couldn't connect to server");
    EXPECT_THAT(failure.errors, ElementsAre("CurlConnection::Connect transport error: Couldn't connect to server"));
    EXPECT_THAT(recorder.states, ElementsAre(CurlConnection::Sending, CurlConnection::Disconnected));
}

// A server that never answers: the request ends when its deadline passes, counted on the
// steady clock or on the clock the timeouts carry.
TEST(CurlConnectionTest, ASilentServerTimesOutOnTheRequestClock) {
    struct Case {
        const char* name;
        RequestTimeouts timeouts;
    };
    // An hour passes on the injected clock between the start and the first check; on the
    // steady clock that request would wait the hour.
    int64_t readings = 0;
    const Case cases[] = {
        {"steady clock", {300, 100, 50}},
        {"injected clock",
         {3600000, 100, 50, [&readings] { return readings++ == 0 ? int64_t{0} : int64_t{3600} * 1000000000; }}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilentListener listener;
        Recorder recorder;
        const auto connection = recorder.Connect(Options("127.0.0.1", listener.Port()));
        connection->SetRequestTimeouts(c.timeouts);
        std::string text;
        int32_t retry = 0, status = 0;
        bool dropped = false;
        LogCapture log;
        EXPECT_FALSE(connection->Ingest(7, 2, "{}", retry, status, text, dropped));
        EXPECT_EQ(text, "Timeout period expired.");
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(dropped);
        EXPECT_THAT(log.Messages(Logger::Error),
                    ElementsAre("CurlConnection::Ingest transport error: Timeout period expired."));
        EXPECT_EQ(connection->GetState(), CurlConnection::Disconnected);
    }
}

TEST(CurlConnectionTest, StoppingTheThreadEndsAConnectRequestAtOnceAndShortensAnIngest) {
    SilentListener listener;
    Recorder recorder;
    const auto connection = recorder.Connect(Options("127.0.0.1", listener.Port()));
    connection->SetRequestTimeouts({60000, 400, 50});
    auto runInterrupted = [&](auto request) {
        boost::thread worker(request);
        worker.interrupt();
        worker.join();
    };

    // Authentication on: the connect request is a login, which must give up at once.
    ConnectionOptions loginOptions = Options("127.0.0.1", listener.Port());
    loginOptions._authenticate = true;
    const auto login = recorder.Connect(loginOptions);
    login->SetRequestTimeouts({60000, 60000, 50});
    std::string text;
    int32_t status = 0;
    runInterrupted([&] {
        // The request's own check reads the stop request; nothing else may act on it first.
        boost::this_thread::disable_interruption keepRunning;
        login->Connect(text, status);
    });
    EXPECT_EQ(text, "Timeout period expired.");

    int32_t retry = 0;
    bool dropped = false;
    runInterrupted([&] {
        boost::this_thread::disable_interruption keepRunning;
        connection->Ingest(1, 1, "{}", retry, status, text, dropped);
    });
    EXPECT_EQ(text, "Timeout period expired.");
}

}  // namespace
