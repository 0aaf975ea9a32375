// The orvane-importer program run as a person runs it, against the project's test ingestion
// server on loopback: its usage text, every option check with its exit code and message, whole
// runs over HTTP and HTTPS with and without a login (every message the server receives is
// checked), the prompts answered at a terminal or from redirected input, the control signals,
// and the errors that end a run.
#include "tests/importer/ImporterProgram.h"
#include "common/json/RapidJson.h"
#include "common/utils/HostInfo.h"
#include "common/utils/StringConv.h"
#include "tests/platform/ConsoleTestIo.h"
#include "tests/support/ArchiveBuilders.h"
#include "tests/support/FileModes.h"
#include "tests/support/TempTree.h"
#include "tests/support/ZipBuilder.h"
#include "tools/testserver/TestIngestionServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem.hpp>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
using namespace TestServer;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kBanner = "Tenvar Orvane Importer. Build " + GetVersionString() + ".\n\n";
const char kDefaultManifestLine[] = "Path to manifest file is not provided. Default manifest will be used.\n";
const char kImporterIniLine[] =
    "Path to manifest file is not provided. importer.ini file in source directory will be used instead.\n";

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path.native(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text of all log files in a folder.
std::string ReadLogs(const fs::path& folder) {
    std::string text;
    if (!fs::is_directory(folder)) return text;
    for (const auto& entry : fs::directory_iterator(folder)) text += ReadText(entry.path());
    return text;
}

// One message as the server received it; a field that points into the text instead of carrying
// its content gets that slice of the text as its content.
struct Received {
    int64_t id = 0;
    std::string text;
    std::optional<int64_t> timestamp;
    std::map<std::string, std::string> fields;
};

Received Decode(const std::string& json) {
    JsonDocument document;
    document.Parse(json);
    if (document.HasParseError() || !document.IsObject()) throw std::runtime_error("not a message: " + json);
    Received message;
    message.id = document["id"].GetInt64();
    message.text = document["text"].GetString();
    if (document.HasMember("timestamp")) message.timestamp = document["timestamp"].GetInt64();
    const std::wstring wide = utf8_to_wstring(message.text);
    for (const auto& field : document["fields"].GetArray()) {
        std::string content;
        if (field.HasMember("content")) {
            content = field["content"].GetString();
        } else if (field.HasMember("startPosition")) {
            content = wstring_to_utf8(wide.substr(field["startPosition"].GetUint(), field["length"].GetUint()));
        }
        message.fields[field["name"].GetString()] = content;
    }
    return message;
}

std::vector<Received> Messages(const TestIngestionServer& server) {
    std::vector<Received> messages;
    for (const std::string& json : server.AcceptedEvents()) messages.push_back(Decode(json));
    return messages;
}

struct Expected {
    std::string filepath;
    std::string text;
    std::map<std::string, std::string> fields;  // besides "bundle", "filepath" and "hostname"
    std::optional<int64_t> timestamp;           // none: a time within the run
};

// Every message in order with the ids 1..N, its text, all its fields and its timestamp.
void ExpectMessages(const std::vector<Received>& got, const std::vector<Expected>& expected, const std::string& bundle,
                    int64_t runStart, int64_t runEnd, const std::string& hostname = GetHostName()) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i + 1) + ": " + expected[i].text);
        EXPECT_EQ(got[i].id, static_cast<int64_t>(i + 1));
        EXPECT_EQ(got[i].text, expected[i].text);
        std::map<std::string, std::string> fields = expected[i].fields;
        fields.emplace("bundle", bundle);
        fields.emplace("filepath", expected[i].filepath);
        fields.emplace("hostname", hostname);
        EXPECT_EQ(got[i].fields, fields);
        ASSERT_TRUE(got[i].timestamp.has_value());
        if (expected[i].timestamp) {
            EXPECT_EQ(*got[i].timestamp, *expected[i].timestamp);
        } else {
            EXPECT_GE(*got[i].timestamp, runStart);
            EXPECT_LE(*got[i].timestamp, runEnd);
        }
    }
}

// The summary lines of a finished run.
std::string Summary(int extracted, int sent) {
    return "Total number of extracted log messages: " + std::to_string(extracted) +
           "\nTotal number of sent log messages: " + std::to_string(sent) + "\nTotal run time: ";
}

Options HttpsOptions(const std::map<std::string, std::string>& credentials = {}) {
    const TestKey key = TestKey::Generate(KeyKind::EcP256);
    Options options;
    options.tls = MakeTlsIdentity(SelfSign(key, SelfSignedSpec()), key);
    options.credentials = credentials;
    return options;
}

class ImporterProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(where.home);
        fs::create_directories(where.workFolder);
    }

    // Connection options for a server on loopback; `ssl` false adds --no_ssl.
    std::vector<std::string> ServerArgs(const TestIngestionServer& server) const {
        std::vector<std::string> args{"--server", "127.0.0.1", "--port", std::to_string(server.Port())};
        if (!server.Tls()) args.push_back("--no_ssl");
        return args;
    }

    std::vector<std::string> Args(const fs::path& source, const TestIngestionServer& server,
                                  const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args{"--source", source.native()};
        for (const std::string& arg : ServerArgs(server)) args.push_back(arg);
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    fs::path LogFolder() const { return where.DataFolder() / "log"; }

    TempTree tree;
    ProgramHome where{tree / "home", tree / "data", tree / "work"};
};

// ---------------------------------------------------------------------------------------------
// Usage and option checks

TEST_F(ImporterProgramTest, UsageTextNamesTheDataAndInstallFolders) {
    const std::string usage =
        kBanner +
        "Usage: orvane-importer --source <path> --server <hostname> [options]\n"
        "Send logs from support bundle to Orvane server.\n"
        "\n"
        "    --source <path>          specifies path to support bundle directory, zip/gzip/tar archive or log/txt "
        "file.\n"
        "    --server <hostname>      destination server hostname or IP address.\n"
        "  options:\n"
        "    --port <port>            port for connection. If not set then 9000 will be used for non SSL connection "
        "and "
        "9543 for SSL connection.\n"
        "    --logdir <path>          specifies path to logs directory. If not set will log to \"" +
        (tree / "data" / "Tenvar" / "Orvane Importer" / "log").native() +
        "\".\n"
        "    --manifest <file-path>   specifies path to manifest file (.ini format). If not set importer.ini in source "
        "directory will be used.\n"
        "                             If there is no importer.ini file in source directory, Importer will apply the "
        "default (hardcoded) manifest and\n"
        "                             collect all .txt and .log files, and apply auto parser. Sample manifest files "
        "for "
        "some Tenvar products can be\n"
        "                             found in \"/opt/Tenvar/Orvane Importer/manifests\".\n"
        "    --no_ssl                 don't use ssl for the connection. Should not be set for authenticated "
        "connections.\n"
        "    --ssl_ca_path <path>     path to the trusted root certificates bundle file.\n"
        "    --tags <tags>            set tags for all sent events. Define tags using JSON notation, e.g. "
        "\"{\\\"tag1\\\":\\\"value1\\\"}\"\n"
        "    --username <username>    username for authentication. Required for --honor_timestamp and if not set user "
        "will be prompted for username.\n"
        "    --password <password>    password for authentication. Required for --honor_timestamp and if not set user "
        "will be prompted for password.\n"
        "    --honor_timestamp        apply parser extracted timestamp as log entry timestamp. Use file MTIME if there "
        "was no parser extracted timestamp.\n"
        "    --debug_level <1|2>      increases the verbosity level of the log file.\n"
        "    --help                   display help and exit.\n";

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"no arguments", {}},
        {"--help", {"--help"}},
        {"--help before the name check", {"--bogus", "--help", "--source"}},
    };
    for (const Case& c : cases) {
        const ProgramResult result = RunImporter(c.args, where);
        EXPECT_EQ(result.exitCode, 0) << c.name;
        EXPECT_EQ(result.output, usage) << c.name;
    }

    // Without XDG_DATA_HOME the data folder is under HOME.
    const ProgramResult result = RunImporter({}, {tree / "home", {}, {}});
    EXPECT_THAT(result.output,
                HasSubstr("will log to \"" + (tree / "home/.local/share/Tenvar/Orvane Importer/log").native() + "\"."));
}

TEST_F(ImporterProgramTest, OptionErrorsEndWithTheirExitCodeAndMessage) {
    const std::string bundle = tree.Write("bundle/a.log", "line\n").parent_path().native();
    const std::string dat = tree.Write("notes.dat").native();
    const std::string afile = tree.Write("afile").native();
    const std::string manifestDir = tree.MakeDir("manifestdir").native();
    const std::string withIni = tree.MakeDir("withini/importer.ini").parent_path().native();
    const std::string root = tree.Root().native();
    const std::string work = where.workFolder.native();
    const std::vector<std::string> server{"--server", "127.0.0.1", "--port", "9"};
    auto with = [&](std::vector<std::string> args, bool withServer = true) {
        if (withServer) args.insert(args.end(), server.begin(), server.end());
        return args;
    };

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string output;  // the whole output, or its start when followed by the usage text
        bool usage;          // the banner and usage text follow
        std::vector<std::string> unset = {};
    };
    const Case cases[] = {
        {"unknown option", with({"--source", bundle, "--Source", "x"}), 1, "Error: Unknown option --Source\n\n", true},
        {"word before the first option, even with --help",
         {"stray", "--help"},
         1,
         "Error: Invalid parameters: -- expected before \"stray\".\n\n",
         true},
        {"repeated option", with({"--source", bundle, "--source", bundle}), 1,
         "Error: Invalid parameters: Duplicated parameter.\n\n", true},
        {"missing source", with({}), 1, "Error: Invalid parameters: The specified option is not set: source\n\n", true},
        {"source without a value", with({"--source"}), 1,
         "Error: Invalid parameters: Value not found for the specified option: source\n\n", true},
        {"missing server",
         {"--source", bundle},
         1,
         "Error: Invalid parameters: The specified option is not set: server\n\n",
         true},
        {"empty server",
         {"--source", bundle, "--server", "", "--no_ssl"},
         1,
         "Error: Invalid parameters: Empty value for the specified option: server\n\n",
         true},
        {"source that does not exist", with({"--source", root + "/missing"}), 2,
         "Error: Source \"" + root + "/missing\" does not exist.\n", false},
        {"relative source with trailing slashes", with({"--source", "missing//"}), 2,
         "Error: Source \"" + work + "/missing\" does not exist.\n", false},
        {"source of an unknown type", with({"--source", dat}), 2,
         "Error: \"" + dat + "\" is not a directory, a zip/gzip/tar archive or a log/txt file.\n", false},
        {"manifest that does not exist", with({"--source", bundle, "--manifest", "none.ini"}), 2,
         "Error: Manifest file \"" + work + "/none.ini\" does not exist.\n", false},
        {"manifest that is a folder", with({"--source", bundle, "--manifest", manifestDir}), 2,
         "Error: \"" + manifestDir + "\" is not a manifest file.\n", false},
        {"importer.ini that is a folder", with({"--source", withIni}), 2,
         std::string(kImporterIniLine) + "Error: \"" + withIni + "/importer.ini\" is not a manifest file.\n", false},
        {"log folder that is a file", with({"--source", bundle, "--logdir", afile}), 2,
         "Error: \"" + afile + "\" is not a log directory.\n", false},
        {"log folder that cannot be created", with({"--source", bundle, "--logdir", afile + "/logs"}), 2,
         "Error: Failed to create \"" + afile + "/logs\" log directory: Not a directory\n", false},
        {"login without SSL", with({"--source", bundle, "--username", "u", "--no_ssl"}), 1,
         "Error: Authentication is supported for SSL connections only.\n", false},
        {"password without SSL", with({"--source", bundle, "--password", "p", "--no_ssl"}), 1,
         "Error: Authentication is supported for SSL connections only.\n", false},
        {"honour timestamp without SSL", with({"--source", bundle, "--honor_timestamp", "--username", "u", "--no_ssl"}),
         1, "Error: --honor_timestamp option requires authentication which is supported for SSL connections only.\n",
         false},
        {"paths are checked before the login", with({"--source", root + "/missing", "--username", "u", "--no_ssl"}), 2,
         "Error: Source \"" + root + "/missing\" does not exist.\n", false},
        {"debug level without digits", with({"--source", bundle, "--no_ssl", "--debug_level", "x2"}), 1,
         "Error: Invalid parameters: invalid stoi argument\n\n", true},
        {"debug level beyond 32 bits", with({"--source", bundle, "--no_ssl", "--debug_level", "2147483648"}), 1,
         "Error: Invalid parameters: stoi argument out of range\n\n", true},
        {"tags that are not JSON", with({"--source", bundle, "--no_ssl", "--tags", "{\"a\":"}), 1,
         "Error: Invalid parameters: Error when parsing command line tags: {\"a\": : JSON parsing error: ", true},
        {"tags that are not an object", with({"--source", bundle, "--no_ssl", "--tags", "[1]"}), 1,
         "Error: Invalid parameters: Error when parsing command line tags: [1] : Tags must be defined as JSON "
         "object\n\n",
         true},
        {"no data folder",
         with({"--source", bundle}),
         2,
         "Error: Cannot get Application Data directory.\n",
         false,
         {"HOME", "XDG_DATA_HOME"}},
    };
    // The cases run side by side: none of them gets as far as opening a log file.
    std::vector<std::unique_ptr<ImporterProcess>> runs;
    for (const Case& c : cases) runs.push_back(std::make_unique<ImporterProcess>(c.args, where, -1, c.unset));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const ProgramResult result = runs[i]->Wait();
        EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.output;
        if (c.usage) {
            EXPECT_THAT(result.output, StartsWith(c.output)) << c.name;
            EXPECT_THAT(result.output, HasSubstr("\n\n" + kBanner + "Usage: orvane-importer")) << c.name;
        } else {
            EXPECT_EQ(result.output, c.output) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Whole runs

// The bundle the README's quick trial uses, written by the build's own tool: importer.ini with
// a multi-line event marker, section tags and a regex parser section, a UTF-16 log, and a zip
// holding another zip and a gzip-compressed log.
TEST_F(ImporterProgramTest, SampleBundleArrivesWhole) {
    const fs::path bundle = tree / "sample";
    ImporterProcess maker({bundle.native()}, where, -1, {}, ORVA_SAMPLE_BUNDLE_PROGRAM);
    ASSERT_EQ(maker.Wait().exitCode, 0);

    TestIngestionServer server;
    const int64_t start = NowMs();
    const ProgramResult result = RunImporter(Args(bundle, server), where);
    const int64_t end = NowMs();
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_THAT(result.output,
                StartsWith(std::string(kImporterIniLine) + "Connecting to server " + host +
                           "\nConnection successfully established.\n"
                           "Extracting log entries from \"app.log\"\n"
                           "Extracting log entries from \"archives/history.zip/web.zip/web/access.log\"\n"
                           "Extracting log entries from "
                           "\"archives/history.zip/app-2024-02-29.log.gz/app-2024-02-29.log\"\n"
                           "Extracting log entries from \"service/orders.log\"\n"
                           "Total number of processed files: 4\n" +
                           Summary(10, 10)));

    const std::string access = "archives/history.zip/web.zip/web/access.log";
    const std::string old = "archives/history.zip/app-2024-02-29.log.gz/app-2024-02-29.log";
    ExpectMessages(
        Messages(server),
        {
            {"app.log",
             "2024-03-01 09:15:02.114 INFO  [main] Shop started version=4.2.1 port=8080",
             {{"service", "shop"}, {"version", "4.2.1"}, {"port", "8080"}},
             1709284502114},
            {"app.log",
             "2024-03-01 09:15:07.530 WARN  [pool-1] Slow query duration_ms=1250 table=orders",
             {{"service", "shop"}, {"duration_ms", "1250"}, {"table", "orders"}},
             1709284507530},
            {"app.log",
             "2024-03-01 09:16:44.002 ERROR [http-3] Payment failed order=10442\n"
             "java.lang.IllegalStateException: card declined\n"
             "    at shop.payment.Gateway.charge(Gateway.java:88)\n"
             "    at shop.checkout.Checkout.pay(Checkout.java:41)",
             {{"service", "shop"}, {"order", "10442"}},
             1709284604002},
            {"app.log",
             "2024-03-01 09:17:00.000 INFO  [main] Heartbeat users=17",
             {{"service", "shop"}, {"users", "17"}},
             1709284620000},
            {access,
             "192.0.2.10 - alice [01/Mar/2024:09:15:10 +0000] \"GET /cart HTTP/1.1\" 200 5120",
             {{"client", "192.0.2.10"},
              {"user", "alice"},
              {"time", "01/Mar/2024:09:15:10 +0000"},
              {"request", "GET /cart HTTP/1.1"},
              {"status", "200"},
              {"bytes", "5120"}},
             std::nullopt},
            {access,
             "192.0.2.11 - - [01/Mar/2024:09:15:12 +0000] \"POST /checkout HTTP/1.1\" 502 312",
             {{"client", "192.0.2.11"},
              {"user", "-"},
              {"time", "01/Mar/2024:09:15:12 +0000"},
              {"request", "POST /checkout HTTP/1.1"},
              {"status", "502"},
              {"bytes", "312"}},
             std::nullopt},
            {old, "2024-02-29 23:59:58.000 INFO  [main] Shop stopping", {{"service", "shop"}}, 1709251198000},
            {old,
             "2024-02-29 23:59:59.500 INFO  [main] Shop stopped uptime_s=86399",
             {{"service", "shop"}, {"uptime_s", "86399"}},
             1709251199500},
            {"service/orders.log",
             "2024-03-01T09:14:55Z Service \"Orders\" started pid=4312",
             {{"pid", "4312"}},
             1709284495000},
            {"service/orders.log",
             "2024-03-01T09:20:10Z Queue drained items=120 elapsed_ms=315",
             {{"items", "120"}, {"elapsed_ms", "315"}},
             1709284810000},
        },
        "sample", start, end);

    // The run's log file is in the data folder.
    const std::string log = ReadLogs(LogFolder());
    EXPECT_THAT(log, HasSubstr("| Reading configuration from: " + (bundle / "importer.ini").native()));
    EXPECT_THAT(log, HasSubstr("| Total number of sent log messages: 10"));
}

// A zip inside a zip, read with the built-in manifest, over HTTPS with a login: the server's
// self-signed certificate is accepted on first contact and kept in the data folder, and every
// batch is signed.
TEST_F(ImporterProgramTest, NestedZipOverHttpsWithLogin) {
    const std::string inner = ZipBuilder()
                                  .Add("logs/a.log", "2024-05-01 10:00:00 first\n2024-05-01 10:00:01 second\n")
                                  .Add("readme.md", "not a log\n")
                                  .Add("notes.txt", "plain note\n")
                                  .Build();
    const fs::path bundle = tree.Write(
        "bundle.zip",
        ZipBuilder().Add("importer.ini", "[filelog|none]\ndirectory=nowhere\n").Add("inner.zip", inner).Build());

    TestIngestionServer server(HttpsOptions({{"alice", "secret"}}));
    const int64_t start = NowMs();
    const ProgramResult result =
        RunImporter(Args(bundle, server, {"--username", "\"alice\"", "--password", "'secret'"}), where);
    const int64_t end = NowMs();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, StartsWith(kDefaultManifestLine));
    EXPECT_THAT(result.output, HasSubstr(Summary(3, 3)));

    ExpectMessages(Messages(server),
                   {
                       {"inner.zip/logs/a.log", "2024-05-01 10:00:00 first", {}, 1714557600000},
                       {"inner.zip/logs/a.log", "2024-05-01 10:00:01 second", {}, 1714557601000},
                       {"inner.zip/notes.txt", "plain note", {}, std::nullopt},
                   },
                   "bundle.zip", start, end);

    bool loggedIn = false;
    for (const ReceivedRequest& request : server.Requests()) {
        EXPECT_TRUE(request.tls);
        if (request.endpoint == Endpoint::Login) loggedIn = request.username == "alice" && request.password == "secret";
        if (request.endpoint == Endpoint::Ingest) {
            EXPECT_EQ(request.signature, SignatureCheck::Valid);
            EXPECT_EQ(request.timestampValidation, std::nullopt);
        }
    }
    EXPECT_TRUE(loggedIn);
    EXPECT_TRUE(fs::is_regular_file(where.DataFolder() / "cert" / "127.0.0.1.crt"));
}

// Started with a umask that lets everyone write, the program still keeps its data folder, the
// kept certificate and the log to its user: no other local user can replace the certificate or
// rewrite the log.
TEST_F(ImporterProgramTest, DataFolderCertificateAndLogArePrivateWhateverTheUmask) {
    tree.Write("bundle/a.log", "one\n");
    TestIngestionServer server(HttpsOptions());
    const ScopedUmask open(0);
    const ProgramResult result = RunImporter(Args(tree / "bundle", server), where);
    ASSERT_EQ(result.exitCode, 0) << result.output;

    const fs::path data = where.DataFolder();
    for (const fs::path& folder : {tree / "data", tree / "data" / "Tenvar", data, data / "log", data / "cert"}) {
        EXPECT_EQ(Mode(folder), "0700") << folder;
    }
    EXPECT_EQ(Mode(data / "cert" / "127.0.0.1.crt"), "0600");
    size_t logs = 0;
    for (const auto& entry : fs::directory_iterator(data / "log")) {
        EXPECT_EQ(Mode(entry.path()), "0600") << entry.path();
        ++logs;
    }
    EXPECT_EQ(logs, 1u);
}

// A single log file with --honor_timestamp: an entry without a timestamp of its own takes the
// one before it, the first the file's modification time; --tags override the bundle tag and
// name the host.
TEST_F(ImporterProgramTest, SingleLogFileWithHonouredTimestampsAndTags) {
    const fs::path file = tree.Write("logs/app.log",
                                     "no time here\n"
                                     "2024-05-01 10:00:00 with time\n"
                                     "again none\n");
    const std::time_t mtime = 1700000000;
    fs::last_write_time(file, mtime);

    TestIngestionServer server(HttpsOptions({{"alice", "secret"}}));
    const ProgramResult result =
        RunImporter(Args(file, server,
                         {"--username", "alice", "--password", "secret", "--honor_timestamp", "--tags",
                          "{\"Env\":\"prod\",\"bundle\":\"case-42\",\"hostname\":\"web-7\",\"timestamp\":1}"}),
                    where);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("'timestamp' is not allowed to use as field name. Ignoring tag.\n"));
    // A single file's path relative to itself is its full path.
    EXPECT_THAT(result.output, HasSubstr("Extracting log entries from \"" + file.native() + "\"\n"));

    ExpectMessages(Messages(server),
                   {
                       {file.native(), "no time here", {{"env", "prod"}}, mtime * 1000},
                       {file.native(), "2024-05-01 10:00:00 with time", {{"env", "prod"}}, 1714557600000},
                       {file.native(), "again none", {{"env", "prod"}}, 1714557600000},
                   },
                   "case-42", 0, 0, "web-7");
    for (const ReceivedRequest& request : server.Requests()) {
        if (request.endpoint == Endpoint::Ingest) {
            EXPECT_EQ(request.timestampValidation, std::optional<bool>(false));
        }
    }
}

// --manifest wins over the bundle's importer.ini; a file that matches two sections goes to the
// first; --debug_level reaches the log file.
TEST_F(ImporterProgramTest, ManifestOptionSectionsAndDebugLevel) {
    tree.Write("bundle/importer.ini", "[filelog|ignored]\ndirectory=**\n");
    tree.Write("bundle/web/access.log", "GET /a 200\n");
    tree.Write("bundle/db/db.log", "slow query ms=300\nfast query ms=3\n");
    tree.Write("bundle/db/other.txt", "not taken\n");
    const fs::path manifest = tree.Write("m.ini",
                                         "[filelog|db]\n"
                                         "directory=db\n"
                                         "include=*.log\n"
                                         "parser=auto\n"
                                         "whitelist=ms > 100\n"
                                         "tags={\"team\":\"data\"}\n"
                                         "[filelog|all]\n"
                                         "directory=**\n"
                                         "include=*.log\n"
                                         "tags={\"team\":\"all\"}\n");

    TestIngestionServer server;
    const ProgramResult result =
        RunImporter(Args(tree / "bundle", server, {"--manifest", manifest.native(), "--debug_level", "2x"}), where);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, Not(HasSubstr("importer.ini file in source directory")));
    EXPECT_THAT(result.output, HasSubstr("Total number of processed files: 2\n" + Summary(2, 2)));

    ExpectMessages(Messages(server),
                   {
                       {"db/db.log", "slow query ms=300", {{"team", "data"}, {"ms", "300"}}, std::nullopt},
                       {"web/access.log", "GET /a 200", {{"team", "all"}}, std::nullopt},
                   },
                   "bundle", 0, INT64_MAX);

    const std::string log = ReadLogs(LogFolder());
    EXPECT_THAT(log, HasSubstr("<debug> SupportBundleCo"));
    EXPECT_THAT(log, HasSubstr("| Checking db/other.txt"));
    EXPECT_THAT(log, HasSubstr("db/db.log was already processed using section db but also matches section all."));
}

// ---------------------------------------------------------------------------------------------
// Prompts

TEST_F(ImporterProgramTest, UserNameAndPasswordAreTypedWithoutEcho) {
    tree.Write("bundle/a.log", "2024-05-01 10:00:00 one\n");
    TestIngestionServer server(HttpsOptions({{"alice", "s3cret pass"}}));
    PseudoTerminal terminal;
    ImporterProcess run(Args(tree / "bundle", server, {"--honor_timestamp"}), where, terminal.Slave());

    ASSERT_TRUE(run.WaitForOutput("Enter username for the connection:"));
    ASSERT_TRUE(terminal.WaitForEchoOff());
    terminal.Type("alice\n");
    ASSERT_TRUE(run.WaitForOutput("Enter password for the connection:"));
    ASSERT_TRUE(terminal.WaitForEchoOff());
    terminal.Type("s3cret pass\n");

    const ProgramResult result = run.Wait();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, StartsWith("Enter username for the connection:\nEnter password for the connection:\n"));
    EXPECT_EQ(Messages(server).size(), 1u);
    EXPECT_TRUE(terminal.EchoOn());
    EXPECT_EQ(terminal.Screen(), "");
}

// Redirected input answers the prompts line by line: the password the server refuses is asked
// for again (prompted input keeps its quotes).
TEST_F(ImporterProgramTest, RedirectedInputAnswersThePasswordQuestions) {
    tree.Write("bundle/a.log", "one\n");
    TestIngestionServer server(HttpsOptions({{"bob", "'quoted'"}}));
    TestPipe input;
    input.Write("wrong\n'quoted'\n");
    input.CloseWrite();
    ImporterProcess run(Args(tree / "bundle", server, {"--username", "bob"}), where, input.ReadEnd());
    const ProgramResult result = run.Wait();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, StartsWith("Enter password for the connection:\n"));
    EXPECT_THAT(result.output, HasSubstr("Re-enter password for the connection:\n"));
    EXPECT_EQ(Messages(server).size(), 1u);
}

// A server certificate that conflicts with the one kept for the host is shown and asked about.
TEST_F(ImporterProgramTest, ConflictingCertificateIsAskedAbout) {
    tree.Write("bundle/a.log", "one\n");
    const fs::path stored = where.DataFolder() / "cert" / "127.0.0.1.crt";
    struct Case {
        const char* name;
        std::string answers;
        bool runs;  // accepted: the run goes on; else the user chose to terminate
    };
    const Case cases[] = {
        {"accepted", " y\n", true},
        {"refused, then terminate", "n\nY\n", false},
    };
    for (const Case& c : cases) {
        fs::remove_all(LogFolder());
        fs::create_directories(stored.parent_path());
        const TestKey key = TestKey::Generate(KeyKind::EcP256);
        SelfSign(key, SelfSignedSpec()).WritePem(stored.native());
        const std::string before = ReadText(stored);

        TestIngestionServer server(HttpsOptions());
        TestPipe input;
        input.Write(c.answers);
        input.CloseWrite();
        ImporterProcess run(Args(tree / "bundle", server), where, input.ReadEnd());
        const ProgramResult result = run.Wait();
        EXPECT_EQ(result.exitCode, 0) << c.name << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr("\n\nWarning: ")) << c.name;
        EXPECT_THAT(result.output, HasSubstr("The following certificate was received:\n\n")) << c.name;
        EXPECT_THAT(result.output, HasSubstr("Accept the certificate ? [Y/N]:")) << c.name;
        if (c.runs) {
            EXPECT_THAT(result.output, HasSubstr(Summary(1, 1))) << c.name;
            EXPECT_NE(ReadText(stored), before) << c.name;
        } else {
            EXPECT_THAT(result.output, EndsWith("Terminate program ? [Y/N]:")) << c.name;
            EXPECT_EQ(server.AcceptedEvents().size(), 0u) << c.name;
            EXPECT_EQ(ReadText(stored), before) << c.name;
            // The log was closed, not cut short.
            EXPECT_THAT(ReadLogs(LogFolder()), HasSubstr("Starting transport.")) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Interruption

// Each control signal stops a run that is waiting out a server's Retry-After: the run stops in
// order, prints its totals and exits with 3.
TEST_F(ImporterProgramTest, ControlSignalsStopTheRunInOrder) {
    tree.Write("bundle/a.log", "one\ntwo\nthree\n");
    for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        TestIngestionServer server;
        server.Script(Endpoint::Ingest, Answer::Status(503).With("Retry-After", "600"));
        ImporterProcess run(Args(tree / "bundle", server), where);
        ASSERT_TRUE(server.WaitForAnswers(1, std::chrono::seconds(60)));
        run.Signal(signal);
        const ProgramResult result = run.Wait();
        EXPECT_EQ(result.exitCode, 3) << strsignal(signal) << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr(Summary(3, 0))) << strsignal(signal);
        EXPECT_THAT(result.output, HasSubstr("\nTotal number of unsent log messages: 3\n")) << strsignal(signal);
        const std::string log = ReadLogs(LogFolder());
        const size_t collector = log.rfind("Collector stopped.");
        const size_t transport = log.rfind("Transport stopped.");
        ASSERT_NE(collector, std::string::npos);
        EXPECT_LT(collector, transport);
        fs::remove_all(LogFolder());
    }
}

// Ctrl-C while the transport waits at the password question stops the run, and the terminal's
// echo comes back. The refused login is the only request: none follows the interrupted question
// (each failed login may count against the account's lockout).
TEST_F(ImporterProgramTest, InterruptAtThePasswordQuestionStopsTheRun) {
    tree.Write("bundle/a.log", "one\n");
    for (const bool atTerminal : {true, false}) {
        SCOPED_TRACE(atTerminal ? "typed at a terminal" : "redirected from a pipe");
        fs::remove_all(where.DataFolder());  // the other server's certificate
        TestIngestionServer server(HttpsOptions({{"alice", "right"}}));
        PseudoTerminal terminal;
        TestPipe input;
        ImporterProcess run(Args(tree / "bundle", server, {"--username", "alice"}), where,
                            atTerminal ? terminal.Slave() : input.ReadEnd());
        ASSERT_TRUE(run.WaitForOutput("Enter password for the connection:"));
        if (atTerminal) {
            ASSERT_TRUE(terminal.WaitForEchoOff());
            terminal.Type("wrong\n");
        } else {
            input.Write("wrong\n");  // and nothing more: the next question waits
        }
        ASSERT_TRUE(run.WaitForOutput("Re-enter password for the connection:"));
        if (atTerminal) {
            ASSERT_TRUE(terminal.WaitForEchoOff());
        }
        run.Signal(SIGINT);
        const ProgramResult result = run.Wait();
        EXPECT_EQ(result.exitCode, 3) << result.output;
        // The question is asked once, and the run's summary follows it at once.
        const std::string question = "Re-enter password for the connection:\n";
        const size_t asked = result.output.find(question);
        ASSERT_NE(asked, std::string::npos) << result.output;
        EXPECT_EQ(result.output.substr(asked + question.size(), Summary(0, 0).size()), Summary(0, 0));
        EXPECT_EQ(server.GetTotals().requests, 1u);
        EXPECT_EQ(server.GetTotals().connections, 1u);
        if (atTerminal) {
            EXPECT_TRUE(terminal.EchoOn());
        }
    }
}

// Before the run, Ctrl-C has its default effect; the terminal's echo comes back all the same.
TEST_F(ImporterProgramTest, InterruptAtTheUserNamePromptEndsTheProgramWithEchoRestored) {
    tree.Write("bundle/a.log", "one\n");
    PseudoTerminal terminal;
    ImporterProcess run({"--source", (tree / "bundle").native(), "--server", "127.0.0.1", "--honor_timestamp"}, where,
                        terminal.Slave());
    ASSERT_TRUE(run.WaitForOutput("Enter username for the connection:"));
    ASSERT_TRUE(terminal.WaitForEchoOff());
    run.Signal(SIGINT);
    const ProgramResult result = run.Wait();
    EXPECT_EQ(result.signal, SIGINT) << result.output;
    EXPECT_TRUE(terminal.EchoOn());
}

// ---------------------------------------------------------------------------------------------
// Errors that end a run, and what the server tells about the importer

TEST_F(ImporterProgramTest, ErrorsDuringTheRunEndItWithExitCode2) {
    tree.Write("bundle/a.log", "one\n");
    struct Case {
        const char* name;
        std::function<void(TestIngestionServer&)> script;
        std::vector<std::string> more;
        std::string tail;  // the end of the output
        bool tls = false;
    };
    const std::string unsupported =
        "ERROR: Importer version is not supported by the specified server. Please move to a version of the importer "
        "the server supports.\n";
    const Case cases[] = {
        {"403 from the server",
         [](TestIngestionServer& s) { s.Script(Endpoint::Ingest, Answer::Body(403, "forbidden")); },
         {},
         Summary(1, 0)},
        {"404: the version is not supported",
         [](TestIngestionServer& s) { s.Script(Endpoint::Ingest, Answer::Status(404)); },
         {},
         unsupported + "Error: Unexpected response code: 404"},
        {"refused login with the password on the command line",
         [](TestIngestionServer&) {},
         {"--username", "alice", "--password", "wrong"},
         Summary(0, 0),
         true},
    };
    for (const Case& c : cases) {
        TestIngestionServer server(c.tls ? HttpsOptions({{"alice", "right"}}) : Options{});
        c.script(server);
        const ProgramResult result = RunImporter(Args(tree / "bundle", server, c.more), where);
        EXPECT_EQ(result.exitCode, 2) << c.name << "\n" << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.tail)) << c.name;
    }

    // The message comes last, after the totals.
    TestIngestionServer server;
    server.Script(Endpoint::Ingest, Answer::Body(403, "forbidden"));
    const ProgramResult result = RunImporter(Args(tree / "bundle", server), where);
    EXPECT_THAT(result.output, EndsWith("\nError: Unexpected response code: 403 forbidden\n"));
    EXPECT_THAT(ReadLogs(LogFolder()), HasSubstr("<error> sbimporter"));

    TestIngestionServer login(HttpsOptions({{"alice", "right"}}));
    const ProgramResult refused =
        RunImporter(Args(tree / "bundle", login, {"--username", "alice", "--password", "wrong"}), where);
    EXPECT_THAT(refused.output, EndsWith("\nError: Unable to connect to server: invalid credentials.\n"));
    EXPECT_THAT(refused.output, Not(HasSubstr("Re-enter password")));
}

TEST_F(ImporterProgramTest, ManifestWithoutUsableSectionEndsBeforeTheRun) {
    tree.Write("bundle/a.log", "one\n");
    const fs::path manifest = tree.Write("m.ini", "[filelog|off]\nenabled=no\ndirectory=**\n");
    TestIngestionServer server;
    const ProgramResult result = RunImporter(Args(tree / "bundle", server, {"--manifest", manifest.native()}), where);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.output,
                EndsWith("Error: Cannot find any [filelog] section in the manifest file. Exiting importer.\n"));
    EXPECT_THAT(result.output, Not(HasSubstr("Total number")));
    EXPECT_EQ(server.GetTotals().connections, 0u);
}

TEST_F(ImporterProgramTest, DeprecationIsReportedAfterTheTotals) {
    tree.Write("bundle/a.log", "one\n");
    TestIngestionServer server;
    server.SetAnswerHeaders({{"Tenvar-ORV-API-Status", "Deprecated"}, {"Warning", "299 - \"ingest v1 ends soon\""}});
    const ProgramResult result = RunImporter(Args(tree / "bundle", server), where);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output,
                EndsWith("\nWARNING: Importer uses deprecated API calls. Please consider moving to a newer version of "
                         "importer.\n"));
    EXPECT_THAT(ReadLogs(LogFolder()),
                HasSubstr("Use of deprecated API call was detected: 299 - \"ingest v1 ends soon\""));
}

// Ingest answers nested deeper than any stack could follow are unusable answers like any other:
// the batch is sent again, the fourth such answer in a row drops it, and the run ends normally.
TEST_F(ImporterProgramTest, DeeplyNestedIngestAnswersDropTheBatchAfterTheFourth) {
    tree.Write("bundle/a.log", "one\n");
    TestIngestionServer server;
    for (int i = 0; i < 4; ++i) server.Script(Endpoint::Ingest, Answer::Body(200, std::string(1000000, '[')));
    const ProgramResult result = RunImporter(Args(tree / "bundle", server), where);
    EXPECT_EQ(result.signal, 0);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr(Summary(1, 0)));
    size_t ingests = 0;
    for (const ReceivedRequest& request : server.Requests()) ingests += request.endpoint == Endpoint::Ingest;
    EXPECT_EQ(ingests, 4u);
    EXPECT_THAT(ReadLogs(LogFolder()), HasSubstr("DoSendJob: Unable to send batch! Dropping 1 events."));
}

// A server that asks the importer to come back later loses nothing and gets nothing twice.
TEST_F(ImporterProgramTest, RetryAfterFromTheServerLosesNothing) {
    std::string text;
    for (int i = 1; i <= 50; ++i) text += "entry " + std::to_string(i) + "\n";
    tree.Write("bundle/a.log", text);
    TestIngestionServer server;
    server.Script(Endpoint::Ingest, Answer::Status(503).With("Retry-After", "1"));
    const ProgramResult result = RunImporter(Args(tree / "bundle", server), where);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr(Summary(50, 50)));
    const std::vector<Received> messages = Messages(server);
    ASSERT_EQ(messages.size(), 50u);
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i].id, static_cast<int64_t>(i + 1));
        EXPECT_EQ(messages[i].text, "entry " + std::to_string(i + 1));
    }
}

}  // namespace
