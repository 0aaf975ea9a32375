#include "importer/sbimporter.h"

#include "common/core/Config.h"
#include "common/platform/Console.h"
#include "common/platform/ConsoleControl.h"
#include "common/platform/KnownFolders.h"
#include "common/platform/PrivateFiles.h"
#include "common/platform/SystemInfo.h"
#include "common/transport/CertX509.h"
#include "common/utils/CommandLine.h"
#include "common/utils/HostInfo.h"
#include "common/utils/Logger.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "importer/ConfigHelper.h"
#include "importer/ConsolePrompts.h"
#include "importer/ImporterApiTransport.h"
#include "importer/SourceReaderManager.h"
#include "importer/SupportBundleImporter.h"

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace {

// Used without a manifest file: every .log and .txt file, automatic parser.
const char kBuiltInManifest[] = "[filelog|default_section]\ndirectory=**\ninclude=*.log*;*.txt*\nparser=auto\n";

const wchar_t* const kOptionNames[] = {
    L"source",      L"server", L"port",        L"logdir", L"manifest", L"help",     L"honor_timestamp",
    L"debug_level", L"no_ssl", L"ssl_ca_path", L"tags",   L"username", L"password",
};

const wchar_t kAppFolder[] = L"Tenvar/Orvane Importer";
constexpr auto kPollInterval = boost::chrono::milliseconds(100);

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
    return PathToWString(ToPath(folder) / ToPath(name));
}

std::wstring MakeAbsolute(const std::wstring& path) {
    std::wstring absolute = PathToWString(fs::absolute(ToPath(path)));
    AddLongPathPrefix(absolute);
    return absolute;
}

std::wstring SystemMessage(const fs::filesystem_error& error) { return utf8_to_wstring(error.code().message()); }

// A value the program cannot do without: an empty one is refused like a missing one.
std::wstring GetRequiredValue(const wchar_t* name) {
    std::wstring value = GetOptionValue(name);
    if (value.empty()) throw std::runtime_error("Empty value for the specified option: " + wstring_to_utf8(name));
    return value;
}

void PutOption(Config& options, const wchar_t* key, const std::wstring& value) {
    options.GetTree().put(Config::Tree::path_type(key, L'.'), value);
}

// Asks for one line without echo; the answer's line end is not echoed, so one is printed.
std::wstring Prompt(const wchar_t* question) {
    ConsoleWrite(question);
    std::wstring line;
    ReadLineNoEcho(line);
    ConsoleWriteLine(L"");
    return line;
}

// A user name or password: the option's value without its quotes, else what is typed.
std::wstring Credential(const wchar_t* option, const wchar_t* question) {
    if (!IsOptionSet(option)) return Prompt(question);
    std::wstring value = GetOptionValue(option);
    StripQuotes(value);
    return value;
}

// The last element of the source path, as the "bundle" tag names it.
std::wstring SourceName(const std::wstring& sourcePath) {
    const fs::path path = ToPath(WithoutLongPathPrefix(sourcePath));
    return PathToWString(path.has_filename() ? path.filename() : path);
}

// The whole manifest file as UTF-8 text with its line ends read as text mode reads them.
// Returns false, with errno set, when the file cannot be opened.
bool ReadManifestText(const std::wstring& path, std::string& text) {
    errno = 0;
    std::FILE* file = std::fopen(ToPath(path).c_str(), "rb");
    if (file == nullptr) return false;
    std::string raw;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) raw.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) throw std::runtime_error("Cannot read manifest file: " + platform::GetErrorText(error));

    text.clear();
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text.push_back(raw[i]);
    }
    return true;
}

}  // namespace

bool CheckOptionNames(const std::vector<std::wstring>& names, std::wstring& unknown) {
    for (const std::wstring& name : names) {
        bool known = false;
        for (const wchar_t* accepted : kOptionNames) known = known || name == accepted;
        if (!known) {
            unknown = name;
            return false;
        }
    }
    return true;
}

void StripQuotes(std::wstring& text) {
    if (text.size() < 2) return;
    const wchar_t first = text.front();
    if ((first == L'"' || first == L'\'') && text.back() == first) text = text.substr(1, text.size() - 2);
}

void StripTrailingSlashes(std::wstring& path) {
    while (path.size() > 1 && (path.back() == L'/' || path.back() == L'\\') && path[path.size() - 2] != L':') {
        path.pop_back();
    }
}

int32_t ParseDebugLevel(const std::wstring& text) {
    // The library's own messages differ from platform to platform; these are the program's.
    const wchar_t* begin = text.c_str();
    wchar_t* end = nullptr;
    errno = 0;
    const long value = std::wcstol(begin, &end, 10);
    if (end == begin) throw std::invalid_argument("invalid stoi argument");
    if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
        throw std::out_of_range("stoi argument out of range");
    return static_cast<int32_t>(value);
}

std::wstring GetProgramFilesFolder() { return utf8_to_wstring(platform::GetProgramFilesFolder()); }

void PrintBanner() { ConsoleWrite(L"Tenvar Orvane Importer. Build " + utf8_to_wstring(GetVersionString()) + L".\n\n"); }

void PrintUsage(const std::wstring& defaultLogFolder, const std::wstring& manifestsFolder) {
    PrintBanner();
    ConsoleWrite(
        L"Usage: orvane-importer --source <path> --server <hostname> [options]\n"
        L"Send logs from support bundle to Orvane server.\n"
        L"\n"
        L"    --source <path>          specifies path to support bundle directory, zip/gzip/tar archive or log/txt "
        L"file.\n"
        L"    --server <hostname>      destination server hostname or IP address.\n"
        L"  options:\n"
        L"    --port <port>            port for connection. If not set then 9000 will be used for non SSL connection "
        L"and 9543 for SSL connection.\n"
        L"    --logdir <path>          specifies path to logs directory. If not set will log to \"" +
        defaultLogFolder +
        L"\".\n"
        L"    --manifest <file-path>   specifies path to manifest file (.ini format). If not set importer.ini in "
        L"source "
        L"directory will be used.\n"
        L"                             If there is no importer.ini file in source directory, Importer will apply the "
        L"default (hardcoded) manifest and\n"
        L"                             collect all .txt and .log files, and apply auto parser. Sample manifest files "
        L"for some Tenvar products can be\n"
        L"                             found in \"" +
        manifestsFolder +
        L"\".\n"
        L"    --no_ssl                 don't use ssl for the connection. Should not be set for authenticated "
        L"connections.\n"
        L"    --ssl_ca_path <path>     path to the trusted root certificates bundle file.\n"
        L"    --tags <tags>            set tags for all sent events. Define tags using JSON notation, e.g. "
        L"\"{\\\"tag1\\\":\\\"value1\\\"}\"\n"
        L"    --username <username>    username for authentication. Required for --honor_timestamp and if not set user "
        L"will be prompted for username.\n"
        L"    --password <password>    password for authentication. Required for --honor_timestamp and if not set user "
        L"will be prompted for password.\n"
        L"    --honor_timestamp        apply parser extracted timestamp as log entry timestamp. Use file MTIME if "
        L"there "
        L"was no parser extracted timestamp.\n"
        L"    --debug_level <1|2>      increases the verbosity level of the log file.\n"
        L"    --help                   display help and exit.\n");
}

int ValidateOptions(RunSettings& settings, Config& options) {
    // Source.
    std::wstring source = GetOptionValue(L"source");
    StripTrailingSlashes(source);
    source = MakeAbsolute(source);
    bool sourceIsDirectory = false;
    try {
        const fs::path path = ToPath(source);
        if (!fs::exists(path)) {
            ConsoleWriteLine(L"Error: Source \"" + source + L"\" does not exist.");
            return 2;
        }
        sourceIsDirectory = fs::is_directory(path);
        if (!sourceIsDirectory && !SourceReaderManager::IsArchive(source) &&
            !SourceReaderManager::IsLogOrTextFile(source)) {
            ConsoleWriteLine(L"Error: \"" + source +
                             L"\" is not a directory, a zip/gzip/tar archive or a log/txt file.");
            return 2;
        }
    } catch (const fs::filesystem_error& error) {
        ConsoleWriteLine(L"Error: Problem when checking source \"" + source + L"\": " + SystemMessage(error));
        return 2;
    }
    settings.sourcePath = source;

    // Manifest: the one given, else importer.ini of a source folder, else the built-in one.
    std::wstring manifest;
    if (IsOptionSet(L"manifest")) {
        manifest = GetOptionValue(L"manifest");
    } else if (sourceIsDirectory) {
        const std::wstring candidate = Join(source, L"importer.ini");
        boost::system::error_code error;
        if (fs::exists(ToPath(candidate), error) && !error) {
            ConsoleWriteLine(
                L"Path to manifest file is not provided. importer.ini file in source directory will be used "
                L"instead.");
            manifest = candidate;
        }
    }
    if (!manifest.empty()) {
        manifest = MakeAbsolute(manifest);
        if (!fs::exists(ToPath(manifest))) {
            ConsoleWriteLine(L"Error: Manifest file \"" + manifest + L"\" does not exist.");
            return 2;
        }
        if (!fs::is_regular_file(ToPath(manifest))) {
            ConsoleWriteLine(L"Error: \"" + manifest + L"\" is not a manifest file.");
            return 2;
        }
    }
    settings.manifestPath = manifest;

    // Log folder, relative as typed.
    if (IsOptionSet(L"logdir")) settings.logFolder = GetOptionValue(L"logdir");
    const fs::path logFolder = ToPath(settings.logFolder);
    if (fs::exists(logFolder)) {
        if (!fs::is_directory(logFolder)) {
            ConsoleWriteLine(L"Error: \"" + settings.logFolder + L"\" is not a log directory.");
            return 2;
        }
    } else {
        try {
            if (!platform::CreatePrivateFolders(logFolder)) {
                ConsoleWriteLine(L"Error: Failed to create \"" + settings.logFolder + L"\" log directory.");
                return 2;
            }
        } catch (const fs::filesystem_error& error) {
            ConsoleWriteLine(L"Error: Failed to create \"" + settings.logFolder + L"\" log directory: " +
                             SystemMessage(error));
            return 2;
        }
    }

    // Connection.
    PutOption(options, L"server.hostname", GetRequiredValue(L"server"));
    if (IsOptionSet(L"port")) PutOption(options, L"server.port", GetOptionValue(L"port"));

    const bool honorTimestamp = IsOptionSet(L"honor_timestamp");
    const bool authenticate = honorTimestamp || IsOptionSet(L"username") || IsOptionSet(L"password");
    const bool noSsl = IsOptionSet(L"no_ssl");
    if (authenticate && noSsl) {
        ConsoleWriteLine(honorTimestamp ? L"Error: --honor_timestamp option requires authentication which is supported "
                                          L"for SSL connections only."
                                        : L"Error: Authentication is supported for SSL connections only.");
        return 1;
    }
    PutOption(options, L"server.ssl", noSsl ? L"no" : L"yes");
    if (IsOptionSet(L"ssl_ca_path")) PutOption(options, L"server.ssl_ca_path", GetOptionValue(L"ssl_ca_path"));

    if (authenticate) {
        PutOption(options, L"server.authenticate", L"yes");
        PutOption(options, L"server.username", Credential(L"username", L"Enter username for the connection:"));
        PutOption(options, L"server.password", Credential(L"password", L"Enter password for the connection:"));
        settings.honorTimestamp = honorTimestamp;
    }

    if (IsOptionSet(L"debug_level")) settings.debugLevel = ParseDebugLevel(GetOptionValue(L"debug_level"));

    if (IsOptionSet(L"tags")) {
        settings.tags = GetOptionValue(L"tags");
        try {
            ConfigHelper::ParseTags(settings.tags);
        } catch (const std::exception& error) {
            throw std::runtime_error("Error when parsing command line tags: " + wstring_to_utf8(settings.tags) + " : " +
                                     error.what());
        }
    }
    return 0;
}

int Run(const std::wstring& dataFolder, const std::wstring& sourcePath, const Config& manifest, const Config& options) {
    if (g_interrupted.load() != 0) return 3;
    try {
        SupportBundleImporter importer(dataFolder, sourcePath, manifest, options);
        ImporterApiTransport& transport = importer.GetTransport();
        transport._acceptCertificate = &AskAcceptCertificate<CertX509>;
        if (!IsOptionSet(L"password")) transport.SetPasswordFunction(&AskPasswordAgain);

        importer.Start();
        // The flag is read first: once the user has interrupted, an error that the stopping
        // workers report (a prompt that the interrupt answered) must not turn the run into a failure.
        while (g_interrupted.load() == 0 && !importer.IsFinished()) boost::this_thread::sleep_for(kPollInterval);
        importer.Stop();
        return g_interrupted.load() != 0 ? 3 : 0;
    } catch (const std::exception& error) {
        const std::wstring message = L"Error: " + utf8_to_wstring(error.what());
        LOG_ERROR << message;
        ConsoleWriteLine(message);
        return 2;
    }
}

int wmain(int argc, const wchar_t* const* argv) {
    std::string appData;
    if (!platform::GetLocalAppDataFolder(appData)) {
        ConsoleWriteLine(L"Error: Cannot get Application Data directory.");
        return 2;
    }
    InitWmi();

    const std::wstring dataFolder = Join(utf8_to_wstring(appData), kAppFolder);
    const std::wstring installFolder = Join(GetProgramFilesFolder(), kAppFolder);
    const std::wstring defaultLogFolder = Join(dataFolder, L"log");
    const std::wstring manifestsFolder = Join(installFolder, L"manifests");
    RunSettings settings;
    settings.logFolder = defaultLogFolder;
    Config options("");

    try {
        ParseCommandLine(argc, argv);
        if (IsOptionSet(L"help") || argc == 1) {
            PrintUsage(defaultLogFolder, manifestsFolder);
            return 0;
        }
        std::wstring unknown;
        if (!CheckOptionNames(GetOptionNames(), unknown)) {
            ConsoleWrite(L"Error: Unknown option --" + unknown + L"\n\n");
            PrintUsage(defaultLogFolder, manifestsFolder);
            return 1;
        }
        if (const int result = ValidateOptions(settings, options)) return result;
    } catch (const std::exception& error) {
        ConsoleWrite(L"Error: Invalid parameters: " + utf8_to_wstring(error.what()) + L"\n\n");
        PrintUsage(defaultLogFolder, manifestsFolder);
        return 1;
    }

    try {
        if (!platform::SetConsoleControlHandler(&ConsoleCtrlHandler)) {
            LOG_ERROR << L"Could not set control handler. Default signal handlers will be used.";
        }
        Logger::Init(settings.logFolder, L"orvane-importer");
        if (settings.debugLevel != 0) g_debugLevel.exchange(static_cast<uint32_t>(settings.debugLevel));

        std::string manifestText = kBuiltInManifest;
        if (!settings.manifestPath.empty()) {
            if (!ReadManifestText(settings.manifestPath, manifestText)) {
                const int error = errno;
                std::wstring message = L"Cannot open manifest file: \"" + settings.manifestPath + L"\".";
                if (error != 0) message += L" " + utf8_to_wstring(platform::GetErrorText(error));
                LOG_ERROR << message;
                ConsoleWriteLine(message);
                return 2;
            }
            LOG_TRACE << L"Reading configuration from: " << settings.manifestPath;
        } else {
            const wchar_t* message = L"Path to manifest file is not provided. Default manifest will be used.";
            LOG_TRACE << message;
            ConsoleWriteLine(message);
        }
        Config manifest(manifestText);

        if (settings.honorTimestamp) {
            PutOption(manifest, L"server.honor_timestamp", L"yes");
            PutOption(options, L"server.honor_timestamp", L"yes");
        }

        ConfigHelper::AddTagsToSections(
            L"{ \"bundle\" : \"" + ConfigHelper::JsonEscape(SourceName(settings.sourcePath)) + L"\" }", manifest);
        ConfigHelper::AddTagsToSections(settings.tags, manifest);

        const int result = Run(dataFolder, settings.sourcePath, manifest, options);
        Logger::Shutdown();
        return result;
    } catch (const std::exception& error) {
        ConsoleWriteLine(L"Error: " + utf8_to_wstring(error.what()));
        return 2;
    }
}
