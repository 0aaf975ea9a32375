#include "common/parsers/BuiltInParsers.h"

#include "common/parsers/AutoParser.h"
#include "common/parsers/CLFParser.h"
#include "common/parsers/CSVParser.h"
#include "common/parsers/JSONParser.h"
#include "common/parsers/KVParser.h"
#include "common/parsers/LTSVParser.h"
#include "common/parsers/RegexParser.h"
#include "common/parsers/SyslogParser.h"
#include "common/parsers/TimestampValueParser.h"

// Each built-in parser: include its header and add one entry below.

const std::vector<BuiltInParserEntry>& BuiltInParserList() {
    // {name, feature switch or nullptr, CreateParser<Class>}; the registry orders by name.
    static const std::vector<BuiltInParserEntry> list = {
        {L"auto", nullptr, CreateParser<AutoParser>},
        {L"clf", nullptr, CreateParser<CLFParser>},
        {L"csv", nullptr, CreateParser<CSVParser>},
        {L"json", "JSONParser_Feature", CreateParser<JSONParser>},
        {L"kvp", nullptr, CreateParser<KVParser>},
        {L"ltsv", nullptr, CreateParser<LTSVParser>},
        {L"regex", nullptr, CreateParser<RegexParser>},
        {L"syslog", nullptr, CreateParser<SyslogParser>},
        {L"timestamp", nullptr, CreateParser<TimestampValueParser>},
    };
    return list;
}

void RegisterBuiltInParsers() { RegisterBuiltInParsers(BuiltInParserList()); }

bool RegisterListedParser(const std::wstring& name) {
    for (const BuiltInParserEntry& entry : BuiltInParserList()) {
        if (name != entry.name) continue;
        BuiltInParserEntry always = entry;
        always.feature = nullptr;
        RegisterBuiltInParsers({always});
        return true;
    }
    return false;
}
