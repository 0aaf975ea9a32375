// The orvane-importer program: registers what the run looks up by name, sets up the process,
// then hands the command line, turned from UTF-8 into wide text, to the importer's entry point
// (sbimporter.h).
#include "common/core/Event.h"
#include "common/parsers/BuiltInParsers.h"
#include "common/platform/Memory.h"
#include "common/platform/Network.h"
#include "common/utils/StringConv.h"
#include "importer/sbimporter.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    RegisterBuiltInEventTypes();
    RegisterBuiltInParsers();
    // Console output into a closed pipe, like a server's closed connection, is an error to
    // report, never the end of the process.
    platform::IgnoreBrokenPipeSignal();
    platform::KeepFreedMemoryForReuse();

    std::vector<std::wstring> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) arguments.push_back(utf8_to_wstring(argv[i]));
    std::vector<const wchar_t*> pointers;
    for (const std::wstring& argument : arguments) pointers.push_back(argument.c_str());
    pointers.push_back(nullptr);
    return wmain(argc, pointers.data());
}
