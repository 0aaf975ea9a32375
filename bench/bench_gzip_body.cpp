// Compressing request bodies: ~1 MB batches of event JSON, as the transport sends them, with the
// body compressor (igzip level 1, one stateless call) against zlib's deflate stream at level 1
// (gzip wrapper, 32 KiB slices). Reports bytes per second of input and the ratio of output to
// input as the "ratio" counter.
#include "common/cfapi/GzipBody.h"
#include "common/flatlog/FLogEvent.h"
#include "common/json/JsonMsg.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <memory>
#include <string>

namespace {

// Event texts vary the way log lines do: numbers, users, paths and durations change per line.
std::string MakeBatch(size_t limit) {
    using namespace boost::posix_time;
    static const char* const kUsers[] = {"juergen.mueller", "ana.silva", "li.wei", "o.okafor", "svc-backup"};
    static const char* const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
    std::string body = "{\"messages\":[";
    const ptime start(boost::gregorian::date(2024, 5, 1), hours(12));
    for (int i = 0; body.size() < limit; ++i) {
        auto event = std::make_shared<FLogEvent>();
        const int duration = (i * 7919) % 5000;
        const std::string user = kUsers[i % 5];
        event->text = "2024-05-01 12:" + std::to_string(10 + i / 6000 % 50) + ":" + std::to_string(10 + i / 100 % 50) +
                      "." + std::to_string(100 + i % 900) + " " + kLevels[i % 4] + " [worker-" +
                      std::to_string(i % 16) + "] Request handled in " + std::to_string(duration) +
                      " ms, user=" + user + " path=/api/v1/items/" + std::to_string(100000 + i * 37 % 900000) +
                      " status=OK";
        FieldMap fields;
        fields.emplace("timestamp", FieldValue(Value(start + milliseconds(i * 13)), 0, 23));
        fields.emplace("duration", FieldValue(Value(std::int64_t(duration))));
        fields.emplace("user", FieldValue(Value(user)));
        fields.emplace("hostname", FieldValue(Value(std::string("web-0") + std::to_string(i % 4))));
        fields.emplace("filepath", FieldValue(Value(std::string("logs/app.log"))));
        event->SetFields(fields);
        event->id = i;
        JsonMsg message;
        event->ConvertToJsonMsg(message);
        if (i != 0) body += ',';
        body += message.ToString();
    }
    return body + "]}";
}

const std::string& Batch() {
    static const std::string batch = MakeBatch(1000 * 1000);
    return batch;
}

std::string ZlibGzip(const std::string& body) {
    z_stream stream = {};
    deflateInit2(&stream, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    char chunk[32768];
    size_t offset = 0;
    int flush = Z_NO_FLUSH;
    do {
        const size_t slice = std::min<size_t>(32768, body.size() - offset);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + offset));
        stream.avail_in = static_cast<uInt>(slice);
        offset += slice;
        flush = offset == body.size() ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            deflate(&stream, flush);
            out.append(chunk, sizeof chunk - stream.avail_out);
        } while (stream.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&stream);
    return out;
}

template <class Compress>
void Run(benchmark::State& state, Compress compress) {
    const std::string& batch = Batch();
    size_t compressed = 0;
    for (auto _ : state) {
        const std::string wire = compress(batch);
        compressed = wire.size();
        benchmark::DoNotOptimize(wire.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch.size()));
    state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(batch.size());
}

void BM_GzipBodyIgzipLevel1(benchmark::State& state) {
    Run(state, [](const std::string& b) { return GzipBody(b); });
}
BENCHMARK(BM_GzipBodyIgzipLevel1);

void BM_GzipBodyZlibLevel1(benchmark::State& state) { Run(state, ZlibGzip); }
BENCHMARK(BM_GzipBodyZlibLevel1);

}  // namespace
