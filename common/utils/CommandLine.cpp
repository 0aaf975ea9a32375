#include "common/utils/CommandLine.h"

#include <stdexcept>

#include "common/utils/StringConv.h"

CommandLineOptions g_commandLineOptions;

namespace {

bool IsOptionWord(const std::wstring& argument) { return argument.size() >= 2 && argument[0] == L'-'; }

const std::vector<std::wstring>& OptionValues(const std::wstring& name) {
    const auto it = g_commandLineOptions.find(name);
    if (it == g_commandLineOptions.end()) {
        throw std::runtime_error("The specified option is not set: " + wstring_to_utf8(name));
    }
    return it->second;
}

}  // namespace

void ParseCommandLine(int argc, const wchar_t* const* argv) {
    CommandLineOptions options;
    int index = 1;
    while (index < argc) {
        const std::wstring argument = argv[index];
        if (argument.size() < 2 || argument[0] != L'-' || argument[1] != L'-') {
            throw std::runtime_error("-- expected before \"" + wstring_to_utf8(argument) + "\".");
        }
        const auto inserted = options.emplace(argument.substr(2), std::vector<std::wstring>());
        if (!inserted.second) {
            throw std::runtime_error("Duplicated parameter.");
        }
        std::vector<std::wstring>& values = inserted.first->second;
        for (++index; index < argc; ++index) {
            std::wstring value = argv[index];
            if (IsOptionWord(value)) {
                break;
            }
            values.push_back(std::move(value));
        }
    }
    g_commandLineOptions.swap(options);
}

bool IsOptionSet(const std::wstring& name) { return g_commandLineOptions.count(name) != 0; }

bool OptionHasValues(const std::wstring& name) { return !OptionValues(name).empty(); }

std::wstring GetOptionValue(const std::wstring& name, std::size_t index) {
    const std::vector<std::wstring>& values = OptionValues(name);
    if (values.empty()) {
        throw std::runtime_error("Value not found for the specified option: " + wstring_to_utf8(name));
    }
    if (index >= values.size()) {
        throw std::runtime_error("\"" + wstring_to_utf8(name) + "\" option does not have " + std::to_string(index) +
                                 "-th value.");
    }
    return values[index];
}

std::vector<std::wstring> GetOptionNames() {
    std::vector<std::wstring> names;
    names.reserve(g_commandLineOptions.size());
    for (const auto& option : g_commandLineOptions) {
        names.push_back(option.first);
    }
    return names;
}
