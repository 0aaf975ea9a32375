// One log entry assembled into an event by a filelog section built from the input: the input is
// the section's option lines (tags, exclude_fields, whitelist, blacklist, parser; parser
// sections may follow them), a NUL, and the entry. The assembler factory must build the section
// whatever its options hold; a kept event must have its time, every slice inside its text, its
// tags, none of its excluded fields, and a JSON form.
#include "common/core/Config.h"
#include "common/core/EventAssemblerFactory.h"
#include "common/json/JsonMsg.h"
#include "common/parsers/ParserManager.h"
#include "fuzz/FuzzSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

const wchar_t kSectionName[] = L"filelog|app.fz";

void CheckEvent(const Event& event, const EventAssembler& assembler) {
    for (const auto& [name, value] : event.fields) {
        if (value.HasSlice()) FUZZ_CHECK(size_t(value.start) + value.length <= event.text.size());
    }
    const auto timestamp = event.fields.find(kFieldTimestamp);
    FUZZ_CHECK(timestamp != event.fields.end() && timestamp->second.value.GetType() == Value::Time);
    for (const auto& [name, value] : assembler.GetTags()) {
        if (value.GetType() == Value::String && value.GetString().size() > 65536) continue;  // dropped as too big
        const auto field = event.fields.find(name);
        FUZZ_CHECK(field != event.fields.end() && field->second.value == value);
    }
    for (const std::string& name : assembler.GetExcludeFields()) FUZZ_CHECK(event.fields.count(name) == 0);
    JsonMsg message;
    event.ConvertToJsonMsg(message);
    message.ToString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RegisterParsers();
    fuzz::DiscardConsoleOutput();

    fuzz::Input input(data, size);
    const std::string options(input.TakeUntil('\0'));
    const std::wstring entry = utf8_to_wstring(std::string(input.RestView()));
    const Config manifest("[filelog|app.fz]\n" + options + "\n");
    ParserManager::ConfigureParsers(manifest);
    const Config::Tree* filelogs = Config::FindChild(manifest.GetTree(), L"filelog");
    const Config::Tree* section = filelogs != nullptr ? Config::FindChild(*filelogs, L"app.fz") : nullptr;
    if (section == nullptr) return 0;

    EventAssemblerFactory factory;
    const std::unique_ptr<EventAssembler> assembler = factory.CreateEventAssembler(*section, kSectionName);
    FUZZ_CHECK(assembler != nullptr);
    const boost::posix_time::ptime now(boost::gregorian::date(2016, 2, 29), boost::posix_time::hours(12));
    const std::shared_ptr<Event> event = CreateFLogEvent(entry, "logs/app.log", "host1", now, *assembler);
    if (event) CheckEvent(*event, *assembler);
    return 0;
}
