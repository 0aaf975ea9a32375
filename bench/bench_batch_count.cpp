// The counting test server's work per batch: a gzip body of 1,000 events (about 1 MB of JSON,
// ten fields each, shaped as the importer sends them) decoded and checked as in counting mode,
// the checking alone, the decoding alone, and the thorough reader the server uses when it keeps
// messages. Reports bytes per second of JSON.
#include "common/cfapi/GzipBody.h"
#include "tools/testserver/IngestionChecks.h"

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

namespace {

// Field names and values vary per event as a log's do; some texts hold escapes and non-ASCII.
std::string MakeBatch(int events) {
    static const char* const kUsers[] = {"r.gupta", "c.garcia", "a.haddad", "y.cohen", "j\xC3\xBCrgen.m\xC3\xBCller"};
    static const char* const kLevels[] = {"INFO", "WARN", "DEBUG", "ERROR"};
    std::string body = "{\"messages\":[";
    for (int i = 0; i < events; ++i) {
        const std::string n = std::to_string(i);
        std::string text = std::string("2024-03-01 00:00:") + std::to_string(10 + i % 50) + "." +
                           std::to_string(100 + i % 900) + " " + kLevels[i % 4] + " [http-nio-8080-exec-" +
                           std::to_string(i % 64) + "] shop.catalog.ItemRepository - Cart of " + kUsers[i % 5] +
                           " updated: " + std::to_string(i % 17) + " items, total " + std::to_string(i * 37 % 1000) +
                           ".89 EUR";
        if (i % 7 == 0) text += " path=\\\"C:\\\\data\\\\cart-" + n + ".json\\\"";
        if (i % 11 == 0) text += "\\n\\tat shop.catalog.ItemRepository.update(ItemRepository.java:" + n + ")";
        if (i != 0) body += ',';
        body += "{\"id\":" + std::to_string(1000000 + i) + ",\"fields\":[";
        body += "{\"name\":\"bench\",\"content\":\"counting\"},";
        body += "{\"name\":\"bundle\",\"content\":\"standard-default-1\"},";
        body += "{\"name\":\"filepath\",\"content\":\"logs/service-" + std::to_string(i % 16) + ".log\"},";
        body += "{\"name\":\"hostname\",\"content\":\"web-0" + std::to_string(i % 4) + "\"},";
        body += std::string("{\"name\":\"user\",\"content\":\"") + kUsers[i % 5] + "\"},";
        body += "{\"name\":\"duration\",\"content\":" + std::to_string(i * 7919 % 5000) + "},";
        body += "{\"name\":\"ratio\",\"content\":0." + std::to_string(i % 1000) + "},";
        body += "{\"name\":\"level\",\"startPosition\":24,\"length\":4},";
        body += "{\"name\":\"msg\",\"startPosition\":53,\"length\":" + std::to_string(60 + i % 40) + "},";
        body += "{\"name\":\"thread\",\"startPosition\":30,\"length\":21}],";
        body += "\"text\":\"" + text + "\",\"timestamp\":" + std::to_string(1709251200038 + i * 13) + "}";
    }
    return body + "]}";
}

const std::string& Batch() {
    static const std::string batch = MakeBatch(1000);
    return batch;
}

void BM_DecodeAndCountBatch(benchmark::State& state) {
    const std::string wire = GzipBody(Batch());
    std::string decoded;
    for (auto _ : state) {
        if (!GunzipBodyFast(wire, 64 << 20, decoded).empty()) throw std::logic_error("the batch does not decode");
        const BatchBody batch = CountBatchBody(decoded);
        if (batch.events != 1000) throw std::logic_error("the batch does not count");
        benchmark::DoNotOptimize(batch.events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch().size()));
}
BENCHMARK(BM_DecodeAndCountBatch);

void BM_CountBatch(benchmark::State& state) {
    for (auto _ : state) {
        const BatchBody batch = CountBatchBody(Batch());
        if (batch.events != 1000) throw std::logic_error("the batch does not count");
        benchmark::DoNotOptimize(batch.events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch().size()));
}
BENCHMARK(BM_CountBatch);

void BM_DecodeBatch(benchmark::State& state) {
    const std::string wire = GzipBody(Batch());
    std::string decoded;
    for (auto _ : state) {
        if (!GunzipBodyFast(wire, 64 << 20, decoded).empty()) throw std::logic_error("the batch does not decode");
        benchmark::DoNotOptimize(decoded.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch().size()));
}
BENCHMARK(BM_DecodeBatch);

void BM_ReadBatchBodyCounting(benchmark::State& state) {
    for (auto _ : state) {
        const BatchBody batch = ReadBatchBody(Batch(), false);
        if (batch.events != 1000) throw std::logic_error("the batch does not count");
        benchmark::DoNotOptimize(batch.events);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Batch().size()));
}
BENCHMARK(BM_ReadBatchBodyCounting);

}  // namespace
