// The process-wide registry of built-in parsers: one unconfigured instance of each, by name.
#pragma once

#include "common/parsers/BaseParser.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using ParserMap = std::map<std::wstring, std::shared_ptr<BaseParser>>;

// Stores `parser` under `name` and gives it that name. Throws std::runtime_error for a null
// parser, a null or empty name, or a name already registered.
void RegisterBuiltInParser(std::shared_ptr<BaseParser> parser, const wchar_t* name);

// The registry, created on first use.
ParserMap& GetBuiltInParsers();

// One parser of a list of built-ins.
struct BuiltInParserEntry {
    const wchar_t* name;
    // A feature switch that must be on for the parser to be registered, or null.
    const char* feature;
    std::shared_ptr<BaseParser> (*create)();
};

template <class Parser>
std::shared_ptr<BaseParser> CreateParser() {
    return std::make_shared<Parser>();
}

// Registers every entry whose switch (if any) is on and whose name is not registered yet, so
// that calling it again changes nothing.
void RegisterBuiltInParsers(const std::vector<BuiltInParserEntry>& entries);
