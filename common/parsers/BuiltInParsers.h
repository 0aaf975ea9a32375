// The program's built-in parsers. Registration is an explicit call (from main and from tests)
// rather than static initialisation, which static linking may drop.
#pragma once

#include "common/parsers/ParserRegistry.h"

#include <string>
#include <vector>

// The list of built-in parsers, each with the feature switch it depends on, if any.
const std::vector<BuiltInParserEntry>& BuiltInParserList();

// Registers the built-in parsers; calling it again changes nothing.
void RegisterBuiltInParsers();

// Registers the listed parser of that name whatever its feature switch says (for tests of
// parsers behind a switch). False when the list has no such parser.
bool RegisterListedParser(const std::wstring& name);
