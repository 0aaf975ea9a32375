#include "common/parsers/ParserRegistry.h"

#include "common/utils/FeatureSwitch.h"

#include <stdexcept>

void RegisterBuiltInParser(std::shared_ptr<BaseParser> parser, const wchar_t* name) {
    if (!parser) throw std::runtime_error("Cannot register NULL parser");
    if (name == nullptr || *name == L'\0') throw std::runtime_error("Cannot register unnamed parser");
    ParserMap& registry = GetBuiltInParsers();
    if (registry.count(name) != 0) throw std::runtime_error("Duplicate built in parser registration");
    parser->SetName(name);
    registry.emplace(name, std::move(parser));
}

ParserMap& GetBuiltInParsers() {
    static ParserMap registry;
    return registry;
}

void RegisterBuiltInParsers(const std::vector<BuiltInParserEntry>& entries) {
    for (const BuiltInParserEntry& entry : entries) {
        if (GetBuiltInParsers().count(entry.name) != 0) continue;
        if (entry.feature != nullptr && !IsFeatureEnabled(entry.feature)) continue;
        RegisterBuiltInParser(entry.create(), entry.name);
    }
}
