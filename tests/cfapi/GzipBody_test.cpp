#include "common/cfapi/GzipBody.h"

#include "common/cfapi/CurlException.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace {

// Inflates exactly one gzip member with zlib; fails the test on anything else.
std::string Gunzip(const std::string& member) {
    z_stream stream = {};
    EXPECT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    std::string out;
    char buffer[65536];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    EXPECT_EQ(result, Z_STREAM_END);
    EXPECT_EQ(stream.avail_in, 0u) << "bytes after the gzip member";
    inflateEnd(&stream);
    return out;
}

std::string JsonBatch(size_t bytes) {
    std::string body = "{\"messages\":[";
    for (int i = 0; body.size() < bytes; ++i) {
        if (i != 0) body += ',';
        body += "{\"timestamp\":" + std::to_string(1700000000000LL + i) +
                ",\"hostname\":\"web-01\",\"filepath\":\"logs/app.log\",\"text\":\"2024-01-01 GET /index.html " +
                std::to_string(i * 7919 % 1000) + " ms\"}";
    }
    return body + "]}";
}

TEST(GzipBodyTest, EveryBodyIsOneGzipMemberThatInflatesBackExactly) {
    std::mt19937 random(7);
    std::string incompressible(1 << 20, '\0');
    for (char& c : incompressible) c = static_cast<char>(random());
    struct Case {
        const char* name;
        std::string body;
    };
    const Case cases[] = {
        {"one byte", "x"},
        {"short JSON", "{\"messages\":[{\"text\":\"hi\"}]}"},
        {"about 1 MB of JSON", JsonBatch(1 << 20)},
        {"1 MB incompressible", incompressible},
        {"all byte values", std::string("\0\x01\xff\x80 tail", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wire = GzipBody(c.body);
        ASSERT_GE(wire.size(), 18u);
        EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x1f);
        EXPECT_EQ(static_cast<unsigned char>(wire[1]), 0x8b);
        EXPECT_EQ(Gunzip(wire), c.body);
    }
}

TEST(GzipBodyTest, RepeatedBodiesKeepTheirGzipHeader) {
    // A reused compressor state must not drop the header of the bodies after the first.
    const std::string body = JsonBatch(4096);
    for (int i = 0; i < 3; ++i) {
        const std::string wire = GzipBody(body);
        ASSERT_GE(wire.size(), 2u);
        EXPECT_EQ(static_cast<unsigned char>(wire[0]), 0x1f);
        EXPECT_EQ(Gunzip(wire), body);
    }
}

TEST(GzipBodyTest, JsonShrinks) {
    const std::string body = JsonBatch(1 << 20);
    EXPECT_LT(GzipBody(body).size(), body.size() / 4);
}

TEST(GzipBodyTest, AnEmptyBodyStaysEmpty) { EXPECT_EQ(GzipBody(std::string()), ""); }

}  // namespace
