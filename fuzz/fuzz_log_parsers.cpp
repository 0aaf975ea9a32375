// A log entry through one of the built-in parsers, configured from the input: the first byte
// picks the parser, the second whether its section sets "debug"; the rest is the section's
// option lines (further sections may follow them), a NUL, and the entry. The parser is
// configured through the parser manager and run twice: on its own, where every span must lie
// inside the entry or inside a string value of the result and only the local-time conversion's
// error may escape, and through the executor, whose slices must lie inside the entry.
#include "common/core/Config.h"
#include "common/parsers/ParserManager.h"
#include "fuzz/FuzzSupport.h"

#include <cstring>
#include <cwchar>
#include <functional>
#include <stdexcept>
#include <string_view>

namespace {

const wchar_t* const kParsers[] = {L"auto",  L"kvp",    L"csv", L"ltsv",     L"json",
                                   L"regex", L"syslog", L"clf", L"timestamp"};

// The timestamp parser decodes one field only: an ltsv root hands it the value of "t".
const char kTimestampRoot[] = "[parser|fzroot]\nbase_parser=ltsv\nfield_decoder={\"t\":\"fz\"}\n";

bool Inside(std::string_view span, const char* begin, const char* end) {
    const std::less_equal<const char*> notAfter;
    return notAfter(begin, span.data()) && notAfter(span.data() + span.size(), end);
}

bool InsideEntryOrValue(const Field& field, std::string_view entry, const FieldList& fields) {
    if (Inside(field.span, entry.data(), entry.data() + entry.size())) return true;
    for (const Field& other : fields) {
        if (other.value.GetType() != Value::String) continue;
        const std::string& text = other.value.GetString();
        if (Inside(field.span, text.data(), text.data() + text.size())) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RegisterParsers();
    fuzz::DiscardConsoleOutput();

    fuzz::Input input(data, size);
    const wchar_t* parserName = kParsers[input.Choose(std::size(kParsers))];
    const bool debug = input.Choose(2) == 1;
    const std::string options(input.TakeUntil('\0'));
    // The entry is the input's own tail, so that a read past its end leaves the input's block.
    const std::string_view entry = input.RestView();

    const bool timestamp = std::wcscmp(parserName, L"timestamp") == 0;
    std::string manifest = "[parser|fz]\nbase_parser=" + wstring_to_utf8(parserName) + "\n";
    if (debug) manifest += "debug=yes\n";
    manifest += options + "\n";
    if (timestamp) manifest += kTimestampRoot;
    ParserManager::ConfigureParsers(Config(manifest));
    const std::unique_ptr<ParseExecutor> executor =
        ParserManager::CreateParseExecutor(timestamp ? L"fzroot" : L"fz", L"");
    if (!executor) return 0;

    FieldList fields;
    try {
        fields = executor->GetParser()->Execute(entry, std::string());
    } catch (const std::runtime_error& error) {
        // The clock is pinned, so even the one documented error should not come.
        FUZZ_CHECK(std::strcmp(error.what(), "could not convert calendar time to local time") == 0);
    }
    for (const Field& field : fields) {
        if (field.span.empty()) continue;
        FUZZ_CHECK(InsideEntryOrValue(field, entry, fields));
    }

    const std::string message(entry);
    for (const auto& [name, value] : executor->Execute(message)) {
        FUZZ_CHECK(!name.empty());
        if (value.HasSlice()) FUZZ_CHECK(size_t(value.start) + value.length <= message.size());
        if (name == kFieldTimestamp) {
            FUZZ_CHECK(value.value.GetType() == Value::Time && !value.value.GetTime().is_special());
        }
    }
    return 0;
}
