// Manifests are outside input: arbitrary bytes and arbitrary wide text must give warnings, never
// a crash, a hang or a broken tree.
#include "common/core/Config.h"
#include "common/core/ConfigParams.h"

#include "common/utils/IniFileParser.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Tree = Config::Tree;

const IntParam* const kIntParams[] = {&kServerPort,        &kServerReconnect,    &kStorageMaxDiskBuffer,
                                      &kLoggingDebugLevel, &kLoggingStatsPeriod, &kScriptlogLaunchInterval};
const StringParam* const kStringParams[] = {
    &kServerProto,    &kServerHostname,  &kServerSslCn,       &kServerSslCaPath, &kServerUsername,
    &kServerPassword, &kStorageSyncMode, &kUpdatePackageType, &kScriptlogScript, &kScriptlogEventMarker};
const BoolParam* const kBoolParams[] = {&kServerSsl,          &kServerSslAcceptAnyTrusted, &kServerSslAcceptAny,
                                        &kServerAuthenticate, &kServerHonorTimestamp,      &kUpdateAutoUpdate};

bool HasUniqueChildNames(const Tree& node) {
    std::set<std::wstring> names;
    for (const auto& child : node) {
        if (!names.insert(child.first).second || !HasUniqueChildNames(child.second)) return false;
    }
    return true;
}

bool IsLeaf(const Tree& node) { return node.empty(); }

// Sections hold keys and comments (leaves); named section types hold non-empty named sections.
void CheckShape(const Tree& root, const std::string& input) {
    ASSERT_TRUE(HasUniqueChildNames(root)) << input;
    for (const auto& section : root) {
        ASSERT_FALSE(section.second.empty()) << input;
        std::wstring reason;
        const bool plain = Config::CheckSectionType(section.first, reason);
        for (const auto& child : section.second) {
            if (plain) {
                ASSERT_TRUE(IsLeaf(child.second)) << input;
            } else {
                ASSERT_FALSE(child.second.empty()) << input;
                for (const auto& key : child.second) ASSERT_TRUE(IsLeaf(key.second)) << input;
            }
        }
    }
}

void ReadEverything(const Config& config) {
    for (const wchar_t* custom : {L"", L"a", L"a.b", L"job"}) {
        for (const auto* param : kIntParams) {
            const int value = config.GetInt(custom, *param);
            ASSERT_TRUE(value == param->defaultValue || (value >= param->minValue && value <= param->maxValue));
        }
        for (const auto* param : kStringParams) config.GetString(custom, *param);
    }
    for (const auto* param : kBoolParams) config.GetBool(*param);
}

const char* const kFragments[] = {
    "[",          "]",
    "|",          "=",
    ";",          "#",
    ".",          " ",
    "\t",         "\r",
    "\n",         "\n",
    "\n",         "\xEF\xBB\xBF",
    "\xFF",       "\xC3",
    "\xE2\x82",   "\xF0\x9F\x98\x80",
    "server",     "filelog",
    "parser",     "scriptlog",
    "storage",    "a",
    "a.b",        "job",
    "port",       "reconnect",
    "username",   "password",
    "ssl",        "yes",
    "NO",         "1",
    "-5",         "70000",
    "2147483648", "launch_interval",
    "hostname",   "\xE3\x82\xAD",
    "..",         ":",
    "@",          "  ",
};

std::string RandomIniLike(std::mt19937& rng) {
    std::string text;
    const int lines = std::uniform_int_distribution<int>(0, 30)(rng);
    std::uniform_int_distribution<size_t> pick(0, std::size(kFragments) - 1);
    for (int line = 0; line < lines; ++line) {
        switch (rng() % 4) {
        case 0:
            text += "[" + std::string(kFragments[pick(rng)]) + "|" + kFragments[pick(rng)] + "]";
            break;
        case 1:
            text += std::string(kFragments[pick(rng)]) + "=" + kFragments[pick(rng)];
            break;
        default: {
            const int parts = std::uniform_int_distribution<int>(0, 6)(rng);
            for (int i = 0; i < parts; ++i) text += kFragments[pick(rng)];
        }
        }
        text += rng() % 8 == 0 ? "\r\n" : "\n";
    }
    // Embedded NUL bytes.
    if (rng() % 4 == 0 && !text.empty()) text[rng() % text.size()] = '\0';
    return text;
}

std::string RandomBytes(std::mt19937& rng) {
    std::string text(std::uniform_int_distribution<size_t>(0, 400)(rng), '\0');
    for (char& c : text) c = static_cast<char>(rng() % 3 == 0 ? "[]|=;#.\n\r a"[rng() % 12] : rng());
    return text;
}

TEST(ConfigFuzzTest, ArbitraryManifestsNeverBreakTheStore) {
    std::mt19937 rng(20240611);
    LogCapture log;
    for (int i = 0; i < 3000; ++i) {
        const std::string text = i % 2 == 0 ? RandomIniLike(rng) : RandomBytes(rng);
        const Config config(text);
        CheckShape(config.GetTree(), text);
        ReadEverything(config);
        for (const auto& section : config.GetTree()) {
            for (const auto& child : section.second) GetCustomNameParent(section.first + L"|" + child.first);
        }
        log.Clear();
    }
}

TEST(ConfigFuzzTest, ArbitraryWideTextNeverBreaksTheParser) {
    std::mt19937 rng(77);
    const wchar_t specials[] = {L'[',
                                L']',
                                L'|',
                                L'=',
                                L';',
                                L'#',
                                L'\n',
                                L'\r',
                                L' ',
                                L'\0',
                                0xFEFF,
                                0x3000,
                                0x00A0,
                                0xD800,
                                static_cast<wchar_t>(0x110000),
                                static_cast<wchar_t>(-1),
                                L'k',
                                L'.',
                                0x30AD};
    LogCapture log;
    for (int i = 0; i < 2000; ++i) {
        std::wstring text(std::uniform_int_distribution<size_t>(0, 300)(rng), L'\0');
        for (wchar_t& c : text) {
            c = rng() % 2 ? specials[rng() % std::size(specials)] : static_cast<wchar_t>(rng());
        }
        for (const bool validate : {false, true}) {
            std::wistringstream in(text);
            Tree tree;
            ASSERT_NO_THROW(IniFileParser(in, tree, validate ? SectionValidator(&Config::CheckSectionName) : nullptr));
            ASSERT_TRUE(HasUniqueChildNames(tree));
            for (const auto& section : tree) ASSERT_FALSE(section.second.empty());
        }
        log.Clear();
    }
}

}  // namespace
