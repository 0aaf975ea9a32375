// Tag texts merged into a manifest, as the entry point does: the input is a bundle name, a NUL,
// the command line's tag text, a NUL, and the manifest. The bundle tag text made from any name
// must be a tag text holding that name; after the bundle tags and then (when they pass the
// check) the command line's are merged, every filelog section's tags must be a tag text again,
// begin with the tags of the last merge with their values, and, unless it is a merged text
// taken over as it was written, lose none of its members when read back.
#include "common/core/Config.h"
#include "common/json/RapidJson.h"
#include "fuzz/FuzzSupport.h"
#include "importer/ConfigHelper.h"

#include <stdexcept>
#include <vector>

namespace {

bool IsTagText(const std::wstring& text) {
    try {
        ConfigHelper::ParseTags(text);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

ConfigHelper::TagList Tags(const std::wstring& text) {
    ConfigHelper::TagList tags;
    ConfigHelper::ValidateTags(tags, text, L"fuzz", true);
    return tags;
}

// A value as a merge writes it; numbers by their meaning, so "-0" and "0" alike.
std::string Text(const Value& value) {
    const std::string text = value.ToString();
    return text == "-0" ? "0" : text;
}

size_t MemberCount(const std::wstring& text) {
    const std::string utf8 = wstring_to_utf8(text);
    JsonDocument document;
    document.Parse(utf8);
    return document.IsObject() ? document.MemberCount() : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::DiscardConsoleOutput();
    fuzz::Input input(data, size);
    const std::wstring bundleName = utf8_to_wstring(std::string(input.TakeUntil('\0')));
    const std::wstring commandLine = utf8_to_wstring(std::string(input.TakeUntil('\0')));
    Config manifest(input.Rest());

    const std::wstring bundle = L"{ \"bundle\" : \"" + ConfigHelper::JsonEscape(bundleName) + L"\" }";
    FUZZ_CHECK(IsTagText(bundle));
    const ConfigHelper::TagList bundleTags = Tags(bundle);
    FUZZ_CHECK(bundleTags.size() == 1 && bundleTags[0].first == "bundle");
    FUZZ_CHECK(bundleTags[0].second == Value(wstring_to_utf8(bundleName)));

    std::vector<std::wstring> merges = {bundle};
    if (IsTagText(commandLine)) merges.push_back(commandLine);
    for (const std::wstring& text : merges) ConfigHelper::AddTagsToSections(text, manifest);

    const ConfigHelper::TagList last = Tags(merges.back());
    const Config::Tree* filelogs = Config::FindChild(manifest.GetTree(), L"filelog");
    if (filelogs == nullptr) return 0;
    for (const auto& section : *filelogs) {
        const Config::Tree* tagsNode = Config::FindChild(section.second, L"tags");
        FUZZ_CHECK(tagsNode != nullptr);
        const std::wstring& merged = tagsNode->data();
        FUZZ_CHECK(IsTagText(merged));
        const ConfigHelper::TagList got = Tags(merged);
        FUZZ_CHECK(got.size() >= last.size());
        for (size_t i = 0; i < last.size(); ++i) {
            FUZZ_CHECK(got[i].first == last[i].first);
            FUZZ_CHECK(Text(got[i].second) == Text(last[i].second));
        }
        if (merged != merges.back()) FUZZ_CHECK(got.size() == MemberCount(merged));
    }
    return 0;
}
