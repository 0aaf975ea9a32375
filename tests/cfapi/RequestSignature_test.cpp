#include "common/cfapi/RequestSignature.h"

#include "tests/support/TempTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// The signature computed by the openssl command-line tool over the same text.
std::string OpensslSignature(const std::string& key, const std::string& text) {
    TempTree tree;
    const auto file = tree.Write("signed-text", text);
    const std::string command = "openssl dgst -sha1 -hmac '" + key + "' -binary '" + file.string() + "' | base64 -w0";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "popen failed";
    std::string output;
    char buffer[256];
    while (size_t read = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
    pclose(pipe);
    return output;
}

TEST(RequestSignatureTest, MatchesTheOpensslTool) {
    const std::string body = "{\"messages\":[{\"text\":\"caf\xC3\xA9\"}]}";
    const std::string path = "/api/v1/messages/ingest/SupportBundleImporter";
    const std::string expected = OpensslSignature("api-key-123", "POST" + path + "1700000000" + body);
    ASSERT_EQ(expected.size(), 28u) << expected;
    EXPECT_EQ(ComputeSignature("api-key-123", "POST", path, "1700000000", body), expected);
}

TEST(RequestSignatureTest, KnownValues) {
    // RFC 2202 test case 2 (HMAC-SHA1 of "what do ya want for nothing?" keyed "Jefe"), in base64.
    EXPECT_EQ(ComputeSignature("Jefe", "what do ya", " want ", "for", " nothing?"), "7/zfauXrL6LSdBbV8YTfnCWafHk=");
    // An empty key is a valid HMAC key.
    EXPECT_EQ(ComputeSignature("", "", "", "", ""), "+9sdGxiqbAgyS31ktx+3Y3BpDh0=");
}

}  // namespace
