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
        const BatchBody fast = CountBatchBody(c.json);
        EXPECT_EQ(fast.error, c.error);
        EXPECT_EQ(fast.events, c.messages.size());
        EXPECT_EQ(fast.timestampValidation, c.timestampValidation);
    }
}

// Counting checks UTF-8 itself: its verdict must be the thorough reader's for every form the
// standard's table allows or refuses.
TEST(IngestionChecksTest, CountingJudgesUtf8AsTheReaderDoes) {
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
        {"second byte above the trail range", "\xC3\xC0", false},
        {"last byte above the trail range", "\xE2\x82\xC0", false},
        {"long ascii run then bad", "0123456789abcdef0123456789\xFF", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string json = "{\"messages\":[{\"text\":\"" + c.text + "\"},{}]}";
        const BatchBody thorough = ReadBatchBody(json, false);
        EXPECT_EQ(thorough.error.empty(), c.wellFormed) << thorough.error;
        const BatchBody fast = CountBatchBody(json);
        EXPECT_EQ(fast.error, thorough.error);
        EXPECT_EQ(fast.events, thorough.events);
    }
    // Outside strings, bytes above ASCII are not JSON either way.
    const std::string outside = "{\"messages\":[{}]\xC3\xA9}";
    const std::string expected = ReadBatchBody(outside, false).error;
    EXPECT_NE(expected, "");
    EXPECT_EQ(CountBatchBody(outside).error, expected);
}

std::string LargeBatch(int events) {
    std::string json = "{\"timestampValidation\":true,\"messages\":[";
    for (int i = 0; i < events; ++i) {
        if (i != 0) json += ',';
        json += "{\"id\":" + std::to_string(i) + ",\"fields\":[{\"name\":\"user\",\"content\":\"j\xC3\xBCrgen\"}," +
                "{\"name\":\"ratio\",\"content\":-0." + std::to_string(i) +
                "e-3},{\"name\":\"ok\",\"content\":true}]," + "\"text\":\"line " + std::to_string(i) +
                " \\\"quoted\\\" C:\\\\x \\u00e9\\ud83d\\ude00 " + std::string(i % 40, 'x') +
                "\",\"timestamp\":1709251200038,\"none\":null}";
    }
    return json + "]}";
}

// Counting takes its own way through a batch, so every body the reader refuses must be refused
// with the reader's text, and every body it takes counted as the reader counts. Each case names
// what the reader does with it (events counted, or refused) so that the case shows what it says.
TEST(IngestionChecksTest, CountingAgreesWithTheReaderOnHostileBodies) {
    constexpr long kRefused = -1;
    std::string deep;
    for (int i = 0; i < 1000; ++i) deep += "[";
    for (int i = 0; i < 1000; ++i) deep += "]";
    const std::string large = LargeBatch(1000);
    const struct {
        const char* name;
        std::string json;
        long events;  // kRefused when the reader refuses the body
    } cases[] = {
        // Shapes.
        {"plain", "{\"messages\":[{\"a\":1},{\"b\":\"x\"}]}", 2},
        {"empty messages", "{\"messages\":[]}", 0},
        {"empty root", "{}", kRefused},
        {"empty messages with spaces", " \t\r\n{ \"messages\" : [ ] } \n", 0},
        {"members around", "{\"a\":{\"messages\":[1]},\"messages\":[{}],\"b\":[[],{}],\"c\":\"messages\"}", 1},
        {"messages twice", "{\"messages\":[{}],\"messages\":[{},{}]}", 3},
        {"messages twice, second not an array", "{\"messages\":[{}],\"messages\":1}", kRefused},
        {"flag twice", "{\"timestampValidation\":true,\"messages\":[],\"timestampValidation\":false}", 0},
        {"flag null", "{\"timestampValidation\":null,\"messages\":[]}", kRefused},
        {"flag as a number", "{\"timestampValidation\":1,\"messages\":[]}", kRefused},
        {"message null", "{\"messages\":[null]}", kRefused},
        {"message a string", "{\"messages\":[\"{}\"]}", kRefused},
        {"message empty array", "{\"messages\":[{},[]]}", kRefused},
        {"messages null", "{\"messages\":null}", kRefused},
        {"root string", "\"messages\"", kRefused},
        {"root empty array", "[]", kRefused},
        {"escaped messages name", "{\"messag\\u0065s\":[{},{}]}", 2},
        {"escaped flag name", "{\"timestamp\\u0056alidation\":1,\"messages\":[]}", kRefused},
        {"escaped flag name, boolean", "{\"timestamp\\u0056alidation\":false,\"messages\":[]}", 0},
        {"name with an escaped quote", "{\"messages\\\"\":[1],\"messages\":[]}", 0},
        {"nested messages", "{\"messages\":[{\"messages\":[1,[2]]}]}", 1},
        {"deep inside a message", "{\"messages\":[{\"a\":" + deep + "}]}", 1},
        {"deep beside the messages", "{\"x\":" + deep + ",\"messages\":[]}", 0},
        {"deep and unclosed", "{\"messages\":[{\"a\":" + deep.substr(0, 1000) + "}]}", kRefused},
        {"deep and crossed", "{\"messages\":[{\"a\":[[{]]}]}", kRefused},
        {"large batch", large, 1000},
        {"large batch cut short", large.substr(0, large.size() - 1), kRefused},
        {"large batch with a comma more", large.substr(0, large.size() - 2) + ",]}", kRefused},
        // Punctuation.
        {"trailing comma in messages", "{\"messages\":[{},]}", kRefused},
        {"trailing comma in the root", "{\"messages\":[],}", kRefused},
        {"trailing comma in a message", "{\"messages\":[{\"a\":1,}]}", kRefused},
        {"missing colon", "{\"messages\":[{\"a\" 1}]}", kRefused},
        {"missing comma", "{\"messages\":[{} {}]}", kRefused},
        {"colon in an array", "{\"messages\":[{\"a\":[1:2]}]}", kRefused},
        {"name not a string", "{\"messages\":[{a:1}]}", kRefused},
        {"single quotes", "{\"messages\":[{'a':1}]}", kRefused},
        {"comment", "{\"messages\":[]/* */}", kRefused},
        {"form feed as space", "{\"messages\":[]\f}", kRefused},
        {"byte order mark", "\xEF\xBB\xBF{\"messages\":[]}", kRefused},
        {"two roots", "{\"messages\":[]}{}", kRefused},
        {"zero byte inside", std::string("{\"messages\":[{\"a\":\"x\0\"}]}", 24), kRefused},
        {"zero byte between", std::string("{\"messages\":[{}\0]}", 18), kRefused},
        // Literals and numbers.
        {"literals", "{\"messages\":[{\"a\":[true,false,null]}]}", 1},
        {"literal cut", "{\"messages\":[{\"a\":tru}]}", kRefused},
        {"literal longer", "{\"messages\":[{\"a\":nulll}]}", kRefused},
        {"literal capitalised", "{\"messages\":[{\"a\":True}]}", kRefused},
        {"literal at the end", "{\"messages\":[{\"a\":fals", kRefused},
        {"NaN", "{\"messages\":[{\"a\":NaN}]}", kRefused},
        {"Infinity", "{\"messages\":[{\"a\":-Infinity}]}", kRefused},
        {"numbers in many forms",
         "{\"messages\":[{\"a\":[0,-0,1,-1,0.5,-0.5e-7,1E5,1e+5,2.5E-300,18446744073709551616,1e299,-9e307]}]}", 1},
        {"leading zero", "{\"messages\":[{\"a\":01}]}", kRefused},
        {"plus sign", "{\"messages\":[{\"a\":+1}]}", kRefused},
        {"minus alone", "{\"messages\":[{\"a\":-}]}", kRefused},
        {"point without digits", "{\"messages\":[{\"a\":1.}]}", kRefused},
        {"point first", "{\"messages\":[{\"a\":.5}]}", kRefused},
        {"exponent without digits", "{\"messages\":[{\"a\":1e}]}", kRefused},
        {"exponent sign without digits", "{\"messages\":[{\"a\":1e+}]}", kRefused},
        {"hex", "{\"messages\":[{\"a\":0x10}]}", kRefused},
        {"exponent too big", "{\"messages\":[{\"a\":1e309}]}", kRefused},
        {"zero with a big exponent", "{\"messages\":[{\"a\":0e400}]}", kRefused},
        {"largest double", "{\"messages\":[{\"a\":1.7976931348623157e308}]}", 1},
        {"above the largest double", "{\"messages\":[{\"a\":1.8e308}]}", 1},
        {"tiny", "{\"messages\":[{\"a\":1e-400}]}", 1},
        {"long exponent", "{\"messages\":[{\"a\":1e-00000000000000000001}]}", 1},
        {"long fraction", "{\"messages\":[{\"a\":0." + std::string(500, '0') + "1e5}]}", 1},
        {"integer of 400 digits", "{\"messages\":[{\"a\":" + std::string(400, '9') + "}]}", kRefused},
        {"integer of 300 digits", "{\"messages\":[{\"a\":" + std::string(300, '9') + "}]}", 1},
        {"integer of 300 digits to the 8", "{\"messages\":[{\"a\":" + std::string(300, '9') + "e8}]}", 1},
        {"integer of 300 digits to the 9", "{\"messages\":[{\"a\":" + std::string(300, '9') + "e9}]}", 1},
        // Strings.
        {"every short escape", "{\"messages\":[{\"a\":\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}]}", 1},
        {"unicode escapes", "{\"messages\":[{\"a\":\"\\u0000\\u00E9\\uFFFF\\ud83d\\ude00\"}]}", 1},
        {"bad escape", "{\"messages\":[{\"a\":\"\\x41\"}]}", kRefused},
        {"escape of a quote mark", "{\"messages\":[{\"a\":\"\\'\"}]}", kRefused},
        {"short unicode escape", "{\"messages\":[{\"a\":\"\\u00e\"}]}", kRefused},
        {"unicode escape with no hex", "{\"messages\":[{\"a\":\"\\u00g0\"}]}", kRefused},
        {"lone high surrogate", "{\"messages\":[{\"a\":\"\\ud800\"}]}", kRefused},
        {"high surrogate then a letter", "{\"messages\":[{\"a\":\"\\ud800\\u0041\"}]}", kRefused},
        {"two high surrogates", "{\"messages\":[{\"a\":\"\\ud800\\ud800\"}]}", kRefused},
        {"lone low surrogate", "{\"messages\":[{\"a\":\"\\udc00\"}]}", 1},
        {"backslash at the end", "{\"messages\":[{\"a\":\"\\", kRefused},
        {"escape cut at the end", "{\"messages\":[{\"a\":\"\\u00", kRefused},
        {"string cut", "{\"messages\":[{\"a\":\"abc", kRefused},
        {"string of 40 bytes cut", "{\"messages\":[{\"a\":\"" + std::string(40, 'a'), kRefused},
        {"raw tab", "{\"messages\":[{\"a\":\"\t\"}]}", kRefused},
        {"raw line end", "{\"messages\":[{\"a\":\"a\nb\"}]}", kRefused},
        {"raw control after 20 bytes", "{\"messages\":[{\"a\":\"" + std::string(20, 'a') + "\x1F\"}]}", kRefused},
        {"delete byte", "{\"messages\":[{\"a\":\"\x7F\"}]}", 1},
        {"UTF-8 in names and values", "{\"messages\":[{\"caf\xC3\xA9\":\"\xE2\x82\xAC\xF0\x9F\x98\x80\"}]}", 1},
        {"UTF-8 cut at the end of the body", "{\"messages\":[{\"a\":\"\xE2\x82", kRefused},
        {"invalid UTF-8 in a name", "{\"messages\":[{\"\xC0\x80\":1}]}", kRefused},
        {"invalid UTF-8 after 16 bytes", "{\"messages\":[{\"a\":\"" + std::string(16, 'a') + "\xED\xA0\x80\"}]}",
         kRefused},
        {"UTF-8 outside strings", "{\"messages\":[{}\xC2\xA0]}", kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchBody thorough = ReadBatchBody(c.json, false);
        ASSERT_EQ(thorough.error.empty(), c.events != kRefused) << thorough.error;
        if (c.events != kRefused) {
            EXPECT_EQ(thorough.events, static_cast<std::size_t>(c.events));
        }
        const BatchBody fast = CountBatchBody(c.json);
        EXPECT_EQ(fast.error, thorough.error);
        EXPECT_EQ(fast.events, thorough.events);
        EXPECT_EQ(fast.timestampValidation, thorough.timestampValidation);
    }
}

// Every way a body can end early, and every byte of a small body changed to each byte that
// means something in JSON.
TEST(IngestionChecksTest, CountingAgreesWithTheReaderOnEveryCutAndChangedByte) {
    const std::string body =
        "{\"timestampValidation\":false,\"messages\":[{\"id\":1,\"t\":\"a\\\"\\u00e9\xC3\xA9 "
        "\",\"f\":[-1.5e3,true,null]},"
        "{\"x\":{}},{}],\"other\":[\"\\ud83d\\ude00\"]}";
    ASSERT_EQ(ReadBatchBody(body, false).events, 3u);
    std::vector<std::string> bodies;
    for (std::size_t n = 0; n < body.size(); ++n) bodies.push_back(body.substr(0, n));
    const std::string replacements = std::string("{}[]\":,\\/ \tu0e-.+tfnx\x1F\x80\xC3", 24) + '\0';
    for (std::size_t i = 0; i < body.size(); ++i) {
        for (const char r : replacements) {
            std::string changed = body;
            changed[i] = r;
            bodies.push_back(changed);
        }
        bodies.push_back(body.substr(0, i) + body.substr(i + 1));
    }
    for (const std::string& json : bodies) {
        const BatchBody thorough = ReadBatchBody(json, false);
        const BatchBody fast = CountBatchBody(json);
        ASSERT_EQ(fast.error, thorough.error) << json;
        ASSERT_EQ(fast.events, thorough.events) << json;
        ASSERT_EQ(fast.timestampValidation, thorough.timestampValidation) << json;
    }
}

}  // namespace
