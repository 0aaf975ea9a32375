// The standalone test ingestion server, run as a program: its options, its output and its stop.
#include "tools/testserver/IngestionChecks.h"

#include "common/json/RapidJson.h"
#include "tests/cfapi/CurlTestClient.h"
#include "tests/support/ArchiveBuilders.h"
#include "tests/support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using testarchive::Gzip;
using testing::HasSubstr;

const std::string kIngestPath = "/api/v1/messages/ingest/SupportBundleImporter";

// The program is built next to the test programs.
std::string ProgramPath() {
    return (boost::filesystem::read_symlink("/proc/self/exe").parent_path() / "test_ingestion_server").native();
}

std::string ReadWhole(const boost::filesystem::path& path) {
    std::ifstream in(path.native(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One run of the program: standard output goes to a file, standard error comes through a pipe.
class Program {
public:
    Program(const TempTree& tree, const std::vector<std::string>& arguments) : _stdout(tree / "stdout") {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
        _stderr = pipeFds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, _stdout.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
        const std::string path = ProgramPath();
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int error = posix_spawn(&_pid, path.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (error != 0) throw std::runtime_error("cannot start " + path);
    }
    ~Program() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
        close(_stderr);
    }

    // The next line of standard error, without its line end; "" when none comes in time.
    std::string ErrorLine() {
        for (;;) {
            const auto end = _errors.find('\n');
            if (end != std::string::npos) {
                std::string line = _errors.substr(0, end);
                _errors.erase(0, end + 1);
                return line;
            }
            pollfd wait{_stderr, POLLIN, 0};
            if (poll(&wait, 1, 10000) <= 0) return {};
            char buffer[4096];
            const ssize_t n = read(_stderr, buffer, sizeof buffer);
            if (n <= 0) return {};
            _errors.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Sends the signal (none: lets it end by itself) and returns the exit code.
    int Wait(int signal = 0) {
        if (signal) kill(_pid, signal);
        int status = 0;
        waitpid(_pid, &status, 0);
        _pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Output() const { return ReadWhole(_stdout); }

private:
    boost::filesystem::path _stdout;
    pid_t _pid = -1;
    int _stderr = -1;
    std::string _errors;
};

std::string BaseUrl(const std::string& listening) {
    const std::string prefix = "Listening on ";
    return listening.rfind(prefix, 0) == 0 ? listening.substr(prefix.size()) : "";
}

TEST(TestIngestionServerProgramTest, WritesEveryAcceptedEventAsAJsonLine) {
    TempTree tree;
    const std::string users = tree.Write("users.txt", "# test users\nalice:pw:with:colons\r\nbob:\n").native();
    const std::string output = (tree / "events.jsonl").native();
    Program program(tree, {"--https", "--address", "::1", "--credentials", users, "--output", output});
    const std::string url = BaseUrl(program.ErrorLine());
    ASSERT_THAT(url, HasSubstr("https://[::1]:"));
    EXPECT_THAT(program.ErrorLine(),
                HasSubstr("Self-signed certificate \"Tenvar Halden Orvane\", SHA-256 fingerprint "));

    CurlTestClient client(url);
    client.VerifyNothing();
    const std::string loginJson =
        "{\"username\":\"alice\",\"password\":\"pw:with:colons\",\"provider\":\"LocalOrActiveDirectory\"}";
    const std::string loginWire = Gzip(loginJson);
    const CurlReply login = client.Post("/api/v1/sessions", loginWire);
    ASSERT_EQ(login.status, 200);
    JsonDocument session;
    session.Parse(login.body);
    const std::string body = "{\"messages\":[{\"text\":\"one\"},{\"text\":\"two\"}]}";
    const std::string signature = HmacSha1Base64(session["apiKey"].GetString(), "POST" + kIngestPath + "7" + body);
    const std::vector<std::string> signedHeaders = {
        "Content-Encoding: gzip", std::string("X-orv-session-id: ") + session["sessionId"].GetString(),
        "X-orv-hmac: " + signature, "X-orv-timestamp: 7"};
    EXPECT_EQ(client.Post(kIngestPath, Gzip(body), signedHeaders).status, 200);
    EXPECT_EQ(client.Post(kIngestPath, Gzip(body)).status, 401);  // unsigned

    EXPECT_EQ(program.Wait(SIGTERM), 0);
    EXPECT_EQ(ReadWhole(output), "{\"text\":\"one\"}\n{\"text\":\"two\"}\n");
    EXPECT_EQ(program.Output(), "");
    const std::size_t wire = loginWire.size() + 2 * Gzip(body).size();
    const std::size_t decoded = loginJson.size() + 2 * body.size();
    EXPECT_EQ(program.ErrorLine(),
              "Connections 1, requests 3, batches accepted 1, events accepted 2, body bytes received " +
                  std::to_string(wire) + " (" + std::to_string(decoded) + " decoded)");
}

TEST(TestIngestionServerProgramTest, CountsWithoutWriting) {
    TempTree tree;
    Program program(tree, {"--count", "--max-batch", "30"});
    const std::string url = BaseUrl(program.ErrorLine());
    ASSERT_THAT(url, HasSubstr("http://127.0.0.1:"));
    CurlTestClient client(url);
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{},{},{}]}")).status, 200);
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{\"text\":\"too long\"}]}")).status, 413);
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{}]")).status, 400);
    EXPECT_EQ(program.Wait(SIGINT), 0);
    EXPECT_EQ(program.Output(), "");
    EXPECT_THAT(program.ErrorLine(), HasSubstr("Connections 1, requests 3, batches accepted 1, events accepted 3, "));
}

TEST(TestIngestionServerProgramTest, CountsAndKeepsASampleOfTheFirstEvents) {
    TempTree tree;
    const std::string sample = (tree / "sample.jsonl").native();
    Program program(tree, {"--count", "--sample", sample, "--sample-bytes", "30"});
    CurlTestClient client(BaseUrl(program.ErrorLine()));
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{\"text\":\"one\"},{\"text\":\"two\"}]}")).status, 200);
    EXPECT_EQ(client.Post(kIngestPath, Gzip("{\"messages\":[{}]}")).status, 200);
    EXPECT_EQ(program.Wait(SIGTERM), 0);
    // Two lines of 15 bytes fill the sample; the third event is counted only.
    EXPECT_EQ(ReadWhole(sample), "{\"text\":\"one\"}\n{\"text\":\"two\"}\n");
    EXPECT_THAT(program.ErrorLine(), HasSubstr("batches accepted 2, events accepted 3, "));
}

TEST(TestIngestionServerProgramTest, RefusesBadOptions) {
    TempTree tree;
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } cases[] = {
        {{"--port", "65536"}, "--port takes a number up to 65535"},
        {{"--port"}, "--port needs a value"},
        {{"--address", "0.0.0.0"}, "--address takes 127.0.0.1 or ::1"},
        {{"--credentials", tree.Write("bad.txt", "alice\n").native()},
         "no \":\" in a line of " + (tree / "bad.txt").native()},
        {{"--https", "--cert", tree.Write("c.pem", "no PEM").native(), "--key", tree.Write("k.pem", "no PEM").native()},
         ""},
        {{"--verbose"}, "unknown option --verbose"},
        {{"--sample", "events.jsonl"}, "--sample goes with --count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        Program program(tree, c.arguments);
        const std::string line = program.ErrorLine();
        if (c.error.empty()) {
            // Read, but refused when the server starts.
            EXPECT_THAT(line, HasSubstr("test_ingestion_server: "));
            EXPECT_EQ(program.Wait(), 1);
        } else {
            EXPECT_EQ(line, "test_ingestion_server: " + c.error);
            EXPECT_EQ(program.ErrorLine(), "Try --help.");
            EXPECT_EQ(program.Wait(), 2);
        }
    }
    Program help(tree, {"--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_THAT(help.Output(), HasSubstr("Usage: test_ingestion_server [options]"));
}

}  // namespace
