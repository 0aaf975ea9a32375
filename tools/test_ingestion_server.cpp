// A local ingestion server to try the importer without a real server, and to measure the
// importer end to end. See the usage text below.
#include "tools/testserver/TestIngestionServer.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pthread.h>

namespace {

const char kUsage[] =
    "Usage: test_ingestion_server [options]\n"
    "\n"
    "A local ingestion server for trying the importer without a real server. It listens on a\n"
    "loopback address, accepts logins and event batches as the real server does, and writes\n"
    "every event of every accepted batch as one JSON line.\n"
    "\n"
    "Options:\n"
    "  --address ADDRESS    127.0.0.1 (the default) or ::1\n"
    "  --port N             the port to listen on; 0 (the default) takes a free one\n"
    "  --https              serve HTTPS instead of HTTP\n"
    "  --cert FILE          with --https: the server's PEM certificate (then any intermediates)\n"
    "  --key FILE           with --cert: its PEM private key\n"
    "                       Without --cert a self-signed certificate with the common name\n"
    "                       \"Tenvar Halden Orvane\" is made at start; the importer accepts it on\n"
    "                       first contact and keeps it for that host.\n"
    "  --credentials FILE   user names and passwords, one \"name:password\" a line (lines starting\n"
    "                       with # are skipped). With it, every batch must come from a logged-in\n"
    "                       session and carry a valid signature.\n"
    "  --output FILE        where the JSON lines go; standard output when missing or \"-\"\n"
    "  --count              only check and count: every body is decoded and read, nothing is\n"
    "                       written or kept (for long runs and benchmarks)\n"
    "  --sample FILE        with --count: also write the events of the first accepted batches\n"
    "                       as JSON lines to FILE, up to --sample-bytes (by default 256 MiB)\n"
    "  --sample-bytes N     how many bytes of JSON lines --sample writes at most\n"
    "  --max-batch BYTES    answer 413 to batches that decode to more than BYTES\n"
    "  --help               this text\n"
    "\n"
    "It prints \"Listening on <url>\" (and, for a certificate it made, its SHA-256 fingerprint)\n"
    "on standard error, and runs until interrupted (Ctrl-C, SIGTERM); then it prints its totals\n"
    "on standard error.\n"
    "\n"
    "Examples:\n"
    "  test_ingestion_server --port 9000 --output events.jsonl\n"
    "  orvane-importer --source bundle.zip --server 127.0.0.1 --port 9000 --no_ssl\n"
    "\n"
    "  test_ingestion_server --https --port 9543 --credentials users.txt --count\n"
    "  orvane-importer --source bundle.zip --server 127.0.0.1 --port 9543 --username alice\n";

struct Settings {
    TestServer::Options server;
    bool https = false;
    std::string certFile;
    std::string keyFile;
    std::string output = "-";
    bool count = false;
    std::string sample;
    unsigned long sampleBytes = 256ul << 20;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> ReadCredentials(const std::string& path) {
    std::map<std::string, std::string> credentials;
    std::istringstream lines(ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto colon = line.find(':');
        if (colon == std::string::npos) throw std::runtime_error("no \":\" in a line of " + path);
        credentials[line.substr(0, colon)] = line.substr(colon + 1);
    }
    if (credentials.empty()) throw std::runtime_error("no credentials in " + path);
    return credentials;
}

unsigned long ReadNumber(const std::string& option, const std::string& text, unsigned long max) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value > max || text[0] == '-') {
        throw std::runtime_error(option + " takes a number up to " + std::to_string(max));
    }
    return value;
}

// Returns false after printing the usage text for --help.
bool ParseArguments(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return false;
        } else if (option == "--address") {
            settings.server.address = value();
            if (settings.server.address != "127.0.0.1" && settings.server.address != "::1") {
                throw std::runtime_error("--address takes 127.0.0.1 or ::1");
            }
        } else if (option == "--port") {
            settings.server.port = static_cast<unsigned short>(ReadNumber(option, value(), 65535));
        } else if (option == "--https") {
            settings.https = true;
        } else if (option == "--cert") {
            settings.certFile = value();
        } else if (option == "--key") {
            settings.keyFile = value();
        } else if (option == "--credentials") {
            settings.server.credentials = ReadCredentials(value());
        } else if (option == "--output") {
            settings.output = value();
        } else if (option == "--count") {
            settings.count = true;
        } else if (option == "--sample") {
            settings.sample = value();
        } else if (option == "--sample-bytes") {
            settings.sampleBytes = ReadNumber(option, value(), 1ul << 40);
        } else if (option == "--max-batch") {
            settings.server.maxBatchBytes = ReadNumber(option, value(), 1ul << 30);
        } else {
            throw std::runtime_error("unknown option " + option);
        }
    }
    if (settings.certFile.empty() != settings.keyFile.empty()) throw std::runtime_error("--cert and --key go together");
    if (!settings.certFile.empty() && !settings.https) throw std::runtime_error("--cert needs --https");
    if (settings.count && settings.output != "-") throw std::runtime_error("--count writes no output");
    if (!settings.sample.empty() && !settings.count) throw std::runtime_error("--sample goes with --count");
    return true;
}

std::string WithColons(const std::string& hex) {
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) text += (i ? ":" : "") + hex.substr(i, 2);
    return text;
}

// The JSON lines, written by the server thread and flushed by the main thread now and then.
class LineWriter {
public:
    explicit LineWriter(const std::string& path)
        : _file(path == "-" ? stdout : std::fopen(path.c_str(), "wb")), _own(path != "-") {
        if (!_file) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
        std::setvbuf(_file, nullptr, _IOFBF, 1 << 20);
    }
    ~LineWriter() {
        Flush();
        if (_own) std::fclose(_file);
    }
    void Write(std::string_view message) {
        std::lock_guard<std::mutex> lock(_mutex);
        std::fwrite(message.data(), 1, message.size(), _file);
        std::fputc('\n', _file);
    }
    void Flush() {
        std::lock_guard<std::mutex> lock(_mutex);
        std::fflush(_file);
    }

private:
    std::mutex _mutex;
    std::FILE* _file;
    bool _own;
};

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    std::unique_ptr<LineWriter> writer;
    std::string generatedFingerprint;
    try {
        if (!ParseArguments(argc, argv, settings)) return 0;
        if (settings.https && settings.certFile.empty()) {
            const TestKey key = TestKey::Generate(KeyKind::Rsa);
            const TestCertificate certificate = SelfSign(key, SelfSignedSpec());
            settings.server.tls = MakeTlsIdentity(certificate, key);
            generatedFingerprint = WithColons(certificate.Sha256Hex());
        } else if (settings.https) {
            settings.server.tls = TlsIdentity{ReadFile(settings.certFile), ReadFile(settings.keyFile)};
        }
        // Nothing is kept per request: the server may run for hours.
        settings.server.keepRequests = false;
        if (!settings.count || !settings.sample.empty()) {
            writer = std::make_unique<LineWriter>(settings.count ? settings.sample : settings.output);
            settings.server.onAcceptedMessage = [w = writer.get()](std::string_view message) { w->Write(message); };
        }
        if (settings.count) {
            settings.server.fastChecks = true;
            if (!settings.sample.empty()) settings.server.acceptedMessageBytes = settings.sampleBytes;
        }
    } catch (const std::exception& error) {
        std::cerr << "test_ingestion_server: " << error.what() << "\nTry --help.\n";
        return 2;
    }

    // The signals are taken by this thread alone; the server thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    TestServer::Totals totals;
    try {
        TestServer::TestIngestionServer server(settings.server);
        std::cerr << "Listening on " << server.BaseUrl() << std::endl;
        if (!generatedFingerprint.empty()) {
            std::cerr << "Self-signed certificate \"" << kBuiltInServerCommonName << "\", SHA-256 fingerprint "
                      << generatedFingerprint << std::endl;
        }
        const timespec second{1, 0};
        while (sigtimedwait(&stopSignals, nullptr, &second) < 0) {
            if (writer) writer->Flush();
        }
        totals = server.GetTotals();
    } catch (const std::exception& error) {
        std::cerr << "test_ingestion_server: " << error.what() << std::endl;
        return 1;
    }
    writer.reset();
    std::cerr << "Connections " << totals.connections << ", requests " << totals.requests << ", batches accepted "
              << totals.acceptedBatches << ", events accepted " << totals.acceptedEvents << ", body bytes received "
              << totals.wireBytes << " (" << totals.bodyBytes << " decoded)" << std::endl;
    return 0;
}
