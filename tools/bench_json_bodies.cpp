// Measures two parts of the whole import on its own JSON: the body compressor alone, and the
// ingestion server alone. See the usage text below; scripts/bench-import.sh runs it on the
// events a counting test server kept as a sample of an import.
#include "common/cfapi/CFApiTransportBase.h"
#include "common/cfapi/CurlConnection.h"
#include "common/cfapi/GzipBody.h"
#include "common/core/Config.h"
#include "common/transport/ConnectionOptions.h"
#include "common/utils/Logger.h"

#include <boost/log/core.hpp>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "Usage: bench_json_bodies [options] <events.jsonl>\n"
    "\n"
    "Packs event messages (one JSON object a line, as test_ingestion_server writes them) into\n"
    "request bodies the way the transport does, \"{\\\"messages\\\":[\" + messages joined by \",\" + \"]}\",\n"
    "each within the batch limit, then:\n"
    "  - compresses every body with the transport's compressor, on one thread, for at least\n"
    "    --seconds and one pass, and prints the JSON and compressed bytes, the CPU seconds, the MB/s\n"
    "    of JSON and the CPU seconds per GiB of JSON;\n"
    "  - with --post PORT, posts them to the ingestion server on 127.0.0.1:PORT (HTTP, no login)\n"
    "    over one kept-alive connection as the transport does, for at least --seconds and one\n"
    "    pass, and prints events/s and MB/s of JSON.\n"
    "Figures are printed as key=value lines.\n"
    "\n"
    "Options:\n"
    "  --batch BYTES   the batch limit (default: the transport's starting limit, 340650)\n"
    "  --seconds S     the least time each measurement takes (default 3)\n"
    "  --post PORT     also post the bodies to that port\n"
    "  --help          this text\n";

struct Body {
    std::string json;
    int32_t events = 0;
};

std::vector<Body> PackBodies(const std::string& path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::string prefix = CFApiTransportBase::kBatchPrefix;
    std::vector<Body> bodies;
    Body body;
    std::string line;
    auto close = [&] {
        if (body.events == 0) return;
        body.json += "]}";
        bodies.push_back(std::move(body));
        body = Body();
    };
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Counted as the transport counts: the prefix, 2, and each message with its comma.
        if (body.events > 0 && body.json.size() + line.size() + 1 + 2 > limit) close();
        body.json += body.events == 0 ? prefix : std::string(",");
        body.json += line;
        ++body.events;
    }
    close();
    if (bodies.empty()) throw std::runtime_error(path + " holds no events");
    return bodies;
}

double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void MeasureCompressor(const std::vector<Body>& bodies, double seconds) {
    uint64_t jsonBytes = 0, gzipBytes = 0;
    const double cpuStart = ThreadCpuSeconds();
    const double wallStart = WallSeconds();
    do {
        for (const Body& body : bodies) {
            jsonBytes += body.json.size();
            gzipBytes += GzipBody(body.json).size();
        }
    } while (WallSeconds() - wallStart < seconds);
    const double cpu = ThreadCpuSeconds() - cpuStart;
    std::cout << "gzip_json_bytes=" << jsonBytes << "\n"
              << "gzip_bytes=" << gzipBytes << "\n"
              << "gzip_ratio=" << double(gzipBytes) / double(jsonBytes) << "\n"
              << "gzip_cpu_seconds=" << cpu << "\n"
              << "gzip_mb_per_s=" << double(jsonBytes) / cpu / 1e6 << "\n"
              << "gzip_cpu_s_per_gib_json=" << cpu / (double(jsonBytes) / double(1ull << 30)) << "\n";
}

void MeasurePosting(const std::vector<Body>& bodies, int port, double seconds) {
    const Config config("[server]\nhostname=127.0.0.1\nssl=no\nport=" + std::to_string(port) + "\n");
    const ConnectionOptions options = ConnectionOptions::Load(config, false);
    uint64_t accepted = 0;
    CurlConnection connection(
        options, [] { return std::wstring(L"SupportBundleImporter"); }, {},
        [&](int64_t, int32_t, int32_t ingested) { accepted += uint64_t(ingested); }, L"", {});
    std::string text;
    int32_t status = 0;
    connection.Connect(text, status);
    if (connection.GetState() != CurlConnection::ReadyToSend) throw std::runtime_error("cannot connect: " + text);
    uint64_t events = 0, jsonBytes = 0;
    int64_t lastId = 0;
    const double start = WallSeconds();
    do {
        for (const Body& body : bodies) {
            int32_t retryAfterMs = 0;
            bool dropped = false;
            lastId += body.events;
            if (!connection.Ingest(lastId, body.events, body.json, retryAfterMs, status, text, dropped)) {
                throw std::runtime_error("the server did not take a batch: " + std::to_string(status) + " " + text);
            }
            events += uint64_t(body.events);
            jsonBytes += body.json.size();
        }
    } while (WallSeconds() - start < seconds);
    const double wall = WallSeconds() - start;
    if (accepted != events) throw std::runtime_error("the server took fewer events than were posted");
    std::cout << "post_events=" << events << "\n"
              << "post_json_bytes=" << jsonBytes << "\n"
              << "post_seconds=" << wall << "\n"
              << "post_events_per_s=" << double(events) / wall << "\n"
              << "post_mb_per_s=" << double(jsonBytes) / wall / 1e6 << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    try {
        size_t batch = CFApiTransportBase::kMaxBatchSize / 3;
        double seconds = 3;
        int port = 0;
        std::string path;
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            auto number = [&]() -> double {
                if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
                std::istringstream text(argv[++i]);
                double value = 0;
                if (!(text >> value) || !text.eof() || value < 0) throw std::runtime_error(option + " takes a number");
                return value;
            };
            if (option == "--help" || option == "-h") {
                std::cout << kUsage;
                return 0;
            } else if (option == "--batch") {
                batch = size_t(number());
            } else if (option == "--seconds") {
                seconds = number();
            } else if (option == "--post") {
                port = int(number());
                if (port < 1 || port > 65535) throw std::runtime_error("--post takes a port");
            } else if (!option.empty() && option[0] == '-') {
                throw std::runtime_error("unknown option " + option);
            } else if (path.empty()) {
                path = option;
            } else {
                throw std::runtime_error("name one file of events");
            }
        }
        if (path.empty()) throw std::runtime_error("name one file of events");
        // The figures are the output; the connection's trace records are not wanted on it.
        g_debugLevel = 0;
        boost::log::core::get()->set_logging_enabled(false);
        const std::vector<Body> bodies = PackBodies(path, batch);
        MeasureCompressor(bodies, seconds);
        if (port != 0) MeasurePosting(bodies, port, seconds);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "bench_json_bodies: " << error.what() << "\nTry --help.\n";
        return 1;
    }
}
