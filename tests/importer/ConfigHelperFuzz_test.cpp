// Tag texts come from manifests that travel inside bundles and from the command line, and the
// bundle tag from a file name: random texts must never crash or hang the merge, and every text
// it writes must read back as a tag text holding the values it was given.
#include "importer/ConfigHelper.h"

#include "common/core/Config.h"
#include "common/json/JsonMsg.h"
#include "common/json/RapidJson.h"
#include "common/utils/StringConv.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/FuzzWatchdog.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Characters that stress names and values: quotes, backslashes, control characters, letters
// in two cases beyond ASCII, a character above U+FFFF, and the separators of the written form.
const wchar_t kAlphabet[] = L"aAbZz_09 -.'\"\\/\t\n\r\x01\x1F\x7F\u00E9\u00C9\u0130\u2028\U0001F600{}:,";

class TagTextGenerator {
public:
    explicit TagTextGenerator(unsigned seed) : _random(seed) {}

    unsigned Below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(_random); }

    std::wstring RandomText(unsigned maxLength) {
        std::wstring text;
        const unsigned length = Below(maxLength + 1);
        for (unsigned i = 0; i < length; ++i) {
            if (Below(40) == 0) {
                text.push_back(L'\0');
            } else {
                text.push_back(kAlphabet[Below(static_cast<unsigned>(std::size(kAlphabet) - 1))]);
            }
        }
        return text;
    }

    // A JSON string literal for `text`, with the escapes a person might choose.
    std::wstring Quote(const std::wstring& text) {
        std::wstring quoted = L"\"";
        for (const wchar_t c : text) {
            if (c == L'"' || c == L'\\') {
                quoted += L'\\';
                quoted += c;
            } else if (c == L'\n' && Below(2) == 0) {
                quoted += L"\\n";
            } else if (c < 0x20 || (c < 0x10000 && Below(8) == 0)) {
                wchar_t buffer[8];
                std::swprintf(buffer, 8, Below(2) ? L"\\u%04x" : L"\\u%04X", static_cast<unsigned>(c));
                quoted += buffer;
            } else if (c == L'/' && Below(2) == 0) {
                quoted += L"\\/";
            } else {
                quoted += c;
            }
        }
        return quoted + L"\"";
    }

    std::wstring RandomName() {
        static const wchar_t* const kNames[] = {
            L"env",       L"Env",  L"ENV", L"bundle",          L"Bundle", L"hostname", L"HostName", L"timestamp",
            L"TimeStamp", L"text", L"_x",  L"gr\u00D6\u00DFe", L"1x",     L"",         L"a b"};
        return Below(3) == 0 ? RandomText(6) : kNames[Below(static_cast<unsigned>(std::size(kNames)))];
    }

    std::wstring RandomValue() {
        switch (Below(8)) {
        case 0:
            return L"null";
        case 1:
            return Below(2) ? L"true" : L"false";
        case 2:
            return std::to_wstring(static_cast<long long>(_random()));
        case 3:
            return std::to_wstring(static_cast<unsigned long long>(_random()) * 3u);
        case 4: {
            double value = 0;
            do {
                const unsigned long long bits = _random();
                std::memcpy(&value, &bits, sizeof value);
            } while (!std::isfinite(value));
            wchar_t buffer[40];
            std::swprintf(buffer, 40, L"%.17g", value);
            return buffer;
        }
        default:
            return Quote(RandomText(12));
        }
    }

    // A tag text: mostly well formed, sometimes not an object, with an object or array
    // member, or broken.
    std::wstring RandomTagText() {
        std::wstring text = L"{";
        const unsigned members = Below(6);
        for (unsigned i = 0; i < members; ++i) {
            if (i != 0) text += L",";
            text += Quote(RandomName()) + L":";
            text += Below(30) == 0 ? (Below(2) ? L"[1]" : L"{}") : RandomValue();
        }
        text += L"}";
        switch (Below(12)) {
        case 0:
            return RandomText(20);
        case 1:
            text.insert(Below(static_cast<unsigned>(text.size()) + 1), 1, kAlphabet[Below(20)]);
            return text;
        case 2:
            text.erase(Below(static_cast<unsigned>(text.size())), 1);
            return text;
        case 3:
            return L"[" + text + L"]";
        default:
            return text;
        }
    }

private:
    std::mt19937_64 _random;
};

bool Passes(const std::wstring& text) {
    try {
        ConfigHelper::ParseTags(text);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The text form of the value; numbers compare by their numeric meaning ("-0" and "0" alike).
std::string ValueText(const rapidjson::Value& value) {
    const std::string text = JsonToValue(value).ToString();
    return text == "-0" ? "0" : text;
}

// The first member of each lower-cased name, as a reader without any name rules sees it.
std::map<std::string, std::string> FirstMembers(const std::wstring& text) {
    std::map<std::string, std::string> first;
    if (text.empty()) return first;
    const std::string utf8 = wstring_to_utf8(text);
    JsonDocument document;
    ParseJsonExactly(document, utf8);
    for (const auto& member : document.GetObject()) {
        const std::string name = utf8_to_lower(std::string(member.name.GetString(), member.name.GetStringLength()));
        first.emplace(name, ValueText(member.value));
    }
    return first;
}

void CheckMerged(const std::wstring& merged, const std::wstring& cliText, const std::wstring& bundleName,
                 const std::wstring& ownText, const std::string& label) {
    const std::string utf8 = wstring_to_utf8(merged);
    JsonDocument document;
    ASSERT_FALSE(ParseJsonExactly(document, utf8).IsError()) << label << "\nmerged: " << utf8;
    ASSERT_TRUE(document.IsObject()) << label;
    ASSERT_TRUE(Passes(merged)) << label;

    ConfigHelper::TagList cliTags;
    ConfigHelper::ValidateTags(cliTags, cliText, L"fuzz", true);
    const auto cliFirst = FirstMembers(cliText);
    const auto ownFirst = Passes(ownText) ? FirstMembers(ownText) : std::map<std::string, std::string>();

    std::set<std::string> names;
    size_t index = 0;
    for (const auto& member : document.GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        ASSERT_TRUE(names.insert(name).second) << label << "\nrepeated " << name << " in " << utf8;
        ASSERT_EQ(utf8_to_lower(name), name) << label;
        ASSERT_FALSE(member.value.IsObject() || member.value.IsArray()) << label;
        const std::string value = ValueText(member.value);
        // Command-line tags come first and in their order; then bundle; then the section's own.
        if (index < cliTags.size()) {
            ASSERT_EQ(name, cliTags[index].first) << label << "\nmerged: " << utf8;
            ASSERT_EQ(value, cliFirst.at(name)) << label << "\nmerged: " << utf8;
        } else if (name == "bundle") {
            ASSERT_EQ(value, wstring_to_utf8(bundleName)) << label << "\nmerged: " << utf8;
        } else {
            ASSERT_EQ(ownFirst.count(name), 1u) << label << "\nmerged: " << utf8;
            ASSERT_EQ(value, ownFirst.at(name)) << label << "\nmerged: " << utf8;
        }
        ++index;
    }
    ASSERT_GE(index, cliTags.size()) << label;
    const bool cliHasBundle = cliFirst.count("bundle") != 0;
    ASSERT_TRUE(cliHasBundle || names.count("bundle") != 0) << label << "\nmerged: " << utf8;
}

TEST(ConfigHelperFuzzTest, RandomTagTextsMergeIntoReadableTags) {
    fuzzsupport::Watchdog watchdog;
    constexpr unsigned kSeeds = 1500;
    for (unsigned seed = 0; seed < kSeeds; ++seed) {
        TagTextGenerator generator(seed);
        const std::wstring bundleName = generator.RandomText(16);
        std::wstring cliText = generator.RandomTagText();
        if (!Passes(cliText)) cliText.clear();  // the entry point refuses such a command line
        const unsigned sections = 1 + generator.Below(3);
        std::vector<std::wstring> ownTexts;
        for (unsigned i = 0; i < sections; ++i) {
            ownTexts.push_back(generator.Below(5) == 0 ? L"" : generator.RandomTagText());
        }
        const std::string label = "seed " + std::to_string(seed);
        watchdog.Begin(label);

        LogCapture log;
        ConsoleCapture console;
        std::string manifest;
        for (unsigned i = 0; i < sections; ++i) manifest += "[filelog|s" + std::to_string(i) + "]\ndirectory=x\n";
        Config config(manifest);
        Config::Tree& filelog = *Config::FindChild(config.GetTree(), L"filelog");
        for (unsigned i = 0; i < sections; ++i) {
            Config::FindChild(filelog, L"s" + std::to_wstring(i))->put(L"tags", ownTexts[i]);
        }

        ConfigHelper::AddTagsToSections(L"{ \"bundle\" : \"" + ConfigHelper::JsonEscape(bundleName) + L"\" }", config);
        ConfigHelper::AddTagsToSections(cliText, config);

        for (unsigned i = 0; i < sections; ++i) {
            const std::wstring merged =
                Config::FindChild(filelog, L"s" + std::to_wstring(i))->get<std::wstring>(L"tags");
            CheckMerged(merged, cliText, bundleName, ownTexts[i],
                        label + " section " + std::to_string(i) + "\nown: " + wstring_to_utf8(ownTexts[i]) +
                            "\ncli: " + wstring_to_utf8(cliText));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
