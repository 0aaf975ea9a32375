#include "tools/testserver/IngestionChecks.h"

#include "tests/support/ArchiveBuilders.h"
#include "tests/support/TempTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using testarchive::Gzip;
using testing::ElementsAreArray;

TEST(IngestionChecksTest, GunzipAcceptsExactlyOneGzipMember) {
    const std::string text = testarchive::LogText(100000);
    std::string damaged = Gzip(text);
    damaged[damaged.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
    // The trailer's size is a first guess for the buffer; a false one must not change the result.
    std::string understated = Gzip(text);
    understated[understated.size() - 2] = 0;
    std::string overstated = Gzip(text);
    overstated[overstated.size() - 1] = 0x7F;
    const struct {
        const char* name;
        std::string wire;
        std::size_t limit;
        std::string decoded;
        std::string error;
    } cases[] = {
        {"text", Gzip(text), 1 << 20, text, ""},
        {"empty member", Gzip(""), 1 << 20, "", ""},
        {"one byte", Gzip("x"), 1 << 20, "x", ""},
        {"exactly at the limit", Gzip(text), text.size(), text, ""},
        {"one byte above the limit", Gzip(text), text.size() - 1, "", "too large"},
        {"cut short", Gzip(text).substr(0, 100), 1 << 20, "", "the gzip data ends early"},
        {"trailer missing", Gzip(text).substr(0, Gzip(text).size() - 4), 1 << 20, "", "the gzip data ends early"},
        {"two members", Gzip("a") + Gzip("b"), 1 << 20, "", "bytes after the end of the gzip member"},
        {"garbage after", Gzip("a") + "x", 1 << 20, "", "bytes after the end of the gzip member"},
        {"zlib wrapper", testarchive::ZlibCompress(text), 1 << 20, "", "invalid gzip data: incorrect header check"},
        {"plain text", "{\"messages\":[]}", 1 << 20, "", "invalid gzip data: incorrect header check"},
        {"bad checksum", damaged, 1 << 20, "", "invalid gzip data: incorrect data check"},
        {"size understated", understated, 1 << 20, "", "invalid gzip data: incorrect length check"},
        {"size overstated", overstated, 1 << 20, "", "invalid gzip data: incorrect length check"},
    };
    // The fast decoder gives the same verdicts and text.
    for (const auto gunzip : {&GunzipBody, &GunzipBodyFast}) {
        SCOPED_TRACE(gunzip == &GunzipBody ? "GunzipBody" : "GunzipBodyFast");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            std::string out = "left over";
            EXPECT_EQ(gunzip(c.wire, c.limit, out), c.error);
            EXPECT_EQ(out, c.decoded);
        }
        // A buffer used before holds only the new text.
        std::string out;
        ASSERT_EQ(gunzip(Gzip(text), 1 << 20, out), "");
        ASSERT_EQ(gunzip(Gzip("short"), 1 << 20, out), "");
        EXPECT_EQ(out, "short");
    }
}

// The expected values come from the openssl command line, not from the code under test.
std::string OpensslHmac(const TempTree& tree, const std::string& key, const std::string& text) {
    const std::string file = tree.Write("signed", text).native();
    const std::string command = "openssl dgst -sha1 -hmac '" + key + "' -binary '" + file + "' | base64 -w0";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string output;
    char buffer[256];
    while (const std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    return output;
}

TEST(IngestionChecksTest, SignatureIsTheHmacOfTheOpensslCommandLine) {
    TempTree tree;
    const std::string body = "{\"messages\":[{\"text\":\"caf\xC3\xA9\"}]}";
    const struct {
        const char* name;
        std::string key;
        std::string text;
    } cases[] = {
        {"ingest", "q1w2e3r4t5y6u7i8o9p0AbCdEfGh+/==",
         SignedText("POST", "/api/v1/messages/ingest/SupportBundleImporter", "1700000000", body)},
        {"empty body", "key", SignedText("POST", "/api/v1/messages/ingest/SupportBundleImporter", "1700000000", "")},
        {"key longer than a SHA-1 block", std::string(100, 'k'), "text"},
        {"binary text", "key", std::string("\x00\x01\xFF\n", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HmacSha1Base64(c.key, c.text), OpensslHmac(tree, c.key, c.text));
    }
    EXPECT_EQ(SignedText("POST", "/p", "17", "{}"), "POST/p17{}");
    // The openssl command line takes no empty key; HMAC-SHA1 of nothing under nothing is known.
    EXPECT_EQ(HmacSha1Base64("", ""), "+9sdGxiqbAgyS31ktx+3Y3BpDh0=");
}

TEST(IngestionChecksTest, LoginBodyNeedsThreeStrings) {
    const struct {
        const char* name;
        std::string json;
        std::vector<std::string> read;  // username, password, provider
        std::string error;
    } cases[] = {
        {"compact",
         "{\"username\":\"alice\",\"password\":\"p\\\"w\",\"provider\":\"LocalOrActiveDirectory\"}",
         {"alice", "p\"w", "LocalOrActiveDirectory"},
         ""},
        {"no provider", "{\"username\":\"alice\",\"password\":\"pw\"}", {"alice", "pw", ""}, "no string \"provider\""},
        {"number password",
         "{\"username\":\"a\",\"password\":1,\"provider\":\"x\"}",
         {"a", "", ""},
         "no string \"password\""},
        {"array", "[]", {"", "", ""}, "the body is not a JSON object"},
        {"empty", "", {"", "", ""}, "not JSON: The document is empty. at offset 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoginBody login = ReadLoginBody(c.json);
        EXPECT_EQ(login.error, c.error);
        EXPECT_EQ((std::vector<std::string>{login.username, login.password, login.provider}), c.read);
    }
}

TEST(IngestionChecksTest, BatchBodyKeepsEachMessageAsWritten) {
    const struct {
        const char* name;
        std::string json;
        std::vector<std::string> messages;
        std::optional<bool> timestampValidation;
        std::string error;
    } cases[] = {
        {"two messages", "{\"messages\":[{\"a\":1},{\"b\":\"x\"}]}", {"{\"a\":1}", "{\"b\":\"x\"}"}, {}, ""},
        {"flag and spaces",
         "{\"timestampValidation\":false,\"messages\":[ {\"a\" : [1,{\"c\":{}}]} ,{}]}",
         {"{\"a\" : [1,{\"c\":{}}]}", "{}"},
         false,
         ""},
        {"braces inside strings", "{\"messages\":[{\"t\":\"}]{[\\\"\"}]}", {"{\"t\":\"}]{[\\\"\"}"}, {}, ""},
        {"escapes kept", "{\"messages\":[{\"t\":\"\\u00e9\\n\"}]}", {"{\"t\":\"\\u00e9\\n\"}"}, {}, ""},
        {"no messages yet", "{\"messages\":[]}", {}, {}, ""},
        {"other members left alone", "{\"x\":[1],\"messages\":[{}],\"y\":{\"messages\":2}}", {"{}"}, {}, ""},
        {"nested messages key", "{\"messages\":[{\"messages\":[1]}]}", {"{\"messages\":[1]}"}, {}, ""},
        {"message not an object", "{\"messages\":[{},1]}", {}, {}, "a message is not a JSON object"},
        {"message an array", "{\"messages\":[[]]}", {}, {}, "a message is not a JSON object"},
        {"messages an object", "{\"messages\":{}}", {}, {}, "\"messages\" is not an array"},
        {"messages a string", "{\"messages\":\"[]\"}", {}, {}, "\"messages\" is not an array"},
        {"flag a string",
         "{\"timestampValidation\":\"false\",\"messages\":[]}",
         {},
         {},
         "\"timestampValidation\" is not a boolean"},
        {"no messages", "{\"message\":[]}", {}, {}, "no \"messages\" array"},
        {"root array", "[{}]", {}, {}, "the body is not a JSON object"},
        {"root number", "1", {}, {}, "the body is not a JSON object"},
        {"unfinished",
         "{\"messages\":[{}",
         {},
         {},
         "not JSON: Missing a comma or ']' after an array element. at offset 15"},
        {"trailing text",
         "{\"messages\":[]}x",
         {},
         {},
         "not JSON: The document root must not be followed by other values. at offset 15"},
        {"zero byte after", std::string("{\"messages\":[]}\0", 16), {}, {}, "not JSON: a zero byte at offset 15"},
        {"bad UTF-8",
         "{\"messages\":[{\"t\":\"\xC3\"}]}",
         {},
         {},
         "not JSON: Invalid encoding in string. at offset 19"},
        {"empty", "", {}, {}, "not JSON: The document is empty. at offset 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchBody kept = ReadBatchBody(c.json, true);
        EXPECT_EQ(kept.error, c.error);
        EXPECT_THAT(kept.messages, ElementsAreArray(c.messages));
        EXPECT_EQ(kept.events, c.messages.size());
        EXPECT_EQ(kept.timestampValidation, c.timestampValidation);
        // Counting alone gives the same verdict and count.
        const BatchBody counted = ReadBatchBody(c.json, false);
        EXPECT_EQ(counted.error, c.error);
        EXPECT_EQ(counted.events, c.messages.size());
        EXPECT_TRUE(counted.messages.empty());
        std::string garbled = c.json;
        const BatchBody inPlace = CountBatchBodyInPlace(garbled);
        EXPECT_EQ(inPlace.error, c.error);
        EXPECT_EQ(inPlace.events, c.messages.size());
        EXPECT_EQ(inPlace.timestampValidation, c.timestampValidation);
    }
}

// Counting in place checks the text's UTF-8 as a whole before it reads: its verdict must be the
// thorough reader's for every form the standard's table allows or refuses.
TEST(IngestionChecksTest, CountingInPlaceJudgesUtf8AsTheReaderDoes) {
    const struct {
        const char* name;
        std::string text;  // inside a message's string
        bool wellFormed;
    } cases[] = {
        {"ascii", "plain", true},
        {"two bytes", "caf\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC 5", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"highest", "\xF4\x8F\xBF\xBF", true},
        {"last before surrogates", "\xED\x9F\xBF", true},
        {"overlong two", "\xC0\x80", false},
        {"overlong two C1", "\xC1\xBF", false},
        {"overlong three", "\xE0\x9F\xBF", false},
        {"overlong four", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5 lead", "\xF5\x80\x80\x80", false},
        {"stray continuation",
         "a\x80"
         "b",
         false},
        {"cut before the quote", "\xE2\x82", false},
        {"lead then ascii", "\xC3(", false},
        {"long ascii run then bad", "0123456789abcdef0123456789\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = "{\"messages\":[{\"text\":\"" + c.text + "\"},{}]}";
        const BatchBody thorough = ReadBatchBody(json, false);
        EXPECT_EQ(thorough.error.empty(), c.wellFormed) << thorough.error;
        std::string garbled = json;
        const BatchBody inPlace = CountBatchBodyInPlace(garbled);
        EXPECT_EQ(inPlace.error, thorough.error);
        EXPECT_EQ(inPlace.events, thorough.events);
    }
    // Outside strings, bytes above ASCII are not JSON either way.
    std::string outside = "{\"messages\":[{}]\xC3\xA9}";
    const std::string expected = ReadBatchBody(outside, false).error;
    EXPECT_NE(expected, "");
    EXPECT_EQ(CountBatchBodyInPlace(outside).error, expected);
}

}  // namespace
