// The importer program's start and end: folders, the command line turned into checked
// settings (with the user-name and password prompts), the connection options tree, the log
// file, the manifest with the merged tags, one import run, and the exit code.
//
// Exit codes: 0 the run finished (or the usage text was asked for, or the user chose to
// terminate at a certificate question); 1 an unknown option, a malformed option or one with a
// bad value, or authentication asked for without SSL; 2 no data folder, a source, manifest or
// log folder that cannot be used, a manifest that cannot be opened, or any error while the
// import runs, from whichever thread ("Error: " and its message); 3 interrupted (Ctrl-C,
// SIGQUIT, SIGHUP, SIGTERM), after the run summary when the run had been built.
//
// Contract: everything here runs on the main thread. Messages of the option stage go to the
// console only; from the opening of the log file on, the run's messages are also logged. The
// built-in parsers and event types must be registered before wmain runs (main does it).
//
//     int main(int argc, char** argv) {
//         RegisterBuiltInEventTypes();
//         RegisterBuiltInParsers();
//         std::vector<std::wstring> args = ...;   // argv as UTF-8 turned into wide text
//         return wmain(argc, pointers to args);
//     }
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Config;

// What the option checks hand to the start-up.
struct RunSettings {
    std::wstring sourcePath;    // absolute
    std::wstring manifestPath;  // absolute; empty for the built-in manifest
    std::wstring logFolder;     // the default log folder, or --logdir as typed
    int32_t debugLevel = 0;
    bool honorTimestamp = false;
    std::wstring tags;  // the --tags text, already checked
};

int wmain(int argc, const wchar_t* const* argv);

// Checks and completes the options of the parsed command line: 0 when complete, 1 for an option
// conflict, 2 for a path that cannot be used; prints its own messages. Fills `options` with the
// "server" keys. Throws std::exception for malformed or missing options (the caller prints
// "Error: Invalid parameters: " and the message).
int ValidateOptions(RunSettings& settings, Config& options);

// False, with the first offending name in `unknown`, when a name is not an option of this
// program.
bool CheckOptionNames(const std::vector<std::wstring>& names, std::wstring& unknown);

// Removes one pair of surrounding double quotes or apostrophes.
void StripQuotes(std::wstring& text);
// Removes trailing slashes and backslashes, but never the last character ("/" stays "/") nor
// the one after a colon ("C:\" keeps its backslash).
void StripTrailingSlashes(std::wstring& path);
// The --debug_level text as a signed 32-bit integer, read as std::stoi reads it. Throws
// std::invalid_argument "invalid stoi argument" without digits and std::out_of_range "stoi
// argument out of range" outside 32 bits.
int32_t ParseDebugLevel(const std::wstring& text);

std::wstring GetProgramFilesFolder();
void PrintBanner();
void PrintUsage(const std::wstring& defaultLogFolder, const std::wstring& manifestsFolder);

// One import with the merged manifest and the options tree: 0 finished, 2 failed (message
// printed and logged), 3 interrupted.
int Run(const std::wstring& dataFolder, const std::wstring& sourcePath, const Config& manifest, const Config& options);
