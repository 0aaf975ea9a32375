// The command-line option table: "--name value..." words parsed into option names, each with
// the values that followed it, and the questions the entry point asks of it.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Option name (without the leading "--") to its values in command-line order.
using CommandLineOptions = std::map<std::wstring, std::vector<std::wstring>>;

// Filled once by ParseCommandLine on the main thread before any worker starts; read-only after.
extern CommandLineOptions g_commandLineOptions;

// Parses argv[1..argc-1]. On success the table is replaced; on a syntax error throws
// std::runtime_error and leaves the table as it was.
void ParseCommandLine(int argc, const wchar_t* const* argv);

bool IsOptionSet(const std::wstring& name);

// Throws std::runtime_error when the option is not set.
bool OptionHasValues(const std::wstring& name);

// A copy of the index-th value. Throws std::runtime_error when the option is not set, has no
// values, or has no value at that index.
std::wstring GetOptionValue(const std::wstring& name, std::size_t index = 0);

// All option names, in the table's order.
std::vector<std::wstring> GetOptionNames();
