#include "common/parsers/ParserManager.h"

#include "common/parsers/FieldParser.h"
#include "common/parsers/ParserRegistry.h"
#include "common/utils/Logger.h"
#include "common/utils/StringConv.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

const wchar_t kSectionType[] = L"parser";
const wchar_t kInvalidNameChars[] = L".,;:{}~!@#$%^&*()?<>[]'\"";
const char kTooDeep[] = "Parser references are nested too deeply while configuring parsers.";

struct ManagerState {
    std::mutex lock;
    ParserMap definitions;
    std::set<std::wstring> disabled;
    // How deep each configured parser's chain of decoders and next parsers may run; a parser
    // not listed (a built-in) runs alone.
    std::map<const BaseParser*, size_t> depths;
};

ManagerState& State() {
    static ManagerState state;
    return state;
}

size_t DepthOf(const BaseParser* parser) {
    const auto& depths = State().depths;
    const auto found = depths.find(parser);
    return found == depths.end() ? 1 : found->second;
}

std::wstring JoinScope(const std::wstring& scope, const std::wstring& name) {
    return scope.empty() ? name : scope + L"." + name;
}

}  // namespace

bool ParserManager::ConfigureParsers(const Config& manifest) {
    ManagerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.definitions = GetBuiltInParsers();
    state.disabled.clear();
    state.depths.clear();

    const Config::Tree* node = Config::FindChild(manifest.GetTree(), kSectionType);
    if (node == nullptr) {
        LOG_DEBUG << L"There isn't any <" << kSectionType
                  << L"> section in the configuration. Only built in parsers are enabled.";
        return true;
    }

    try {
        for (const auto& child : *node) {
            const std::wstring& sectionName = child.first;
            if (state.disabled.count(sectionName) != 0) continue;  // failed within an earlier chain

            const size_t dot = sectionName.rfind(L'.');
            const std::wstring scope = dot == std::wstring::npos ? std::wstring() : sectionName.substr(0, dot);
            const std::wstring name = dot == std::wstring::npos ? sectionName : sectionName.substr(dot + 1);
            const ParserMap& builtIns = GetBuiltInParsers();
            if (builtIns.count(sectionName) != 0 || builtIns.count(name) != 0) {
                LOG_ERROR << L"Parser name '" << sectionName
                          << L"' is defined as built-in parser, ignoring parser definition";
                continue;
            }

            std::set<std::wstring> visited;
            bool failed = false;
            try {
                ConfigureParser(*node, name, scope, visited);
            } catch (const BaseParser::ConfigError& e) {
                e.Log();
                failed = true;
            } catch (const std::exception& e) {
                if (*e.what() != '\0') LOG_ERROR << e.what();
                failed = true;
            }
            if (failed && !visited.empty()) {
                std::wstring names;
                for (const std::wstring& visitedName : visited) {
                    if (!names.empty()) names += L',';
                    names += L'\'' + visitedName + L'\'';
                }
                LOG_WARNING << L"Disabling the following parsers: " << names;
                state.disabled.insert(visited.begin(), visited.end());
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR << L"Unexpected exception: " << e.what();
    }
    return true;
}

std::unique_ptr<ParseExecutor> ParserManager::CreateParseExecutor(const std::wstring& name, const std::wstring& scope) {
    if (name.empty()) return nullptr;
    ManagerState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);

    std::shared_ptr<BaseParser> parser;
    std::wstring shownName = name;
    const ParserMap& builtIns = GetBuiltInParsers();
    const auto builtIn = builtIns.find(name);
    if (builtIn != builtIns.end()) {
        parser = builtIn->second;
    } else {
        shownName = JoinScope(scope, name);
        const auto found = state.definitions.find(shownName);
        if (found == state.definitions.end()) {
            if (state.disabled.count(shownName) != 0) {
                LOG_WARNING << L"Cannot use parser '" << shownName << L"', because it's disabled.";
            } else {
                LOG_WARNING << L"Cannot find definition for parser '" << shownName << L"'.";
            }
            return nullptr;
        }
        parser = found->second;
    }

    try {
        parser->Validate();
    } catch (const BaseParser::ConfigError& e) {
        LOG_WARNING << L"Cannot use parser '" << shownName << L"', required configuration option '" << e.GetOption()
                    << L"' is missed.";
        return nullptr;
    }
    if (dynamic_cast<const FieldParser*>(parser.get()) == nullptr) {
        LOG_ERROR << L"Parser '" << shownName << L"' can be used only within '" << L"field_decoder" << L"' option.";
        return nullptr;
    }
    return std::make_unique<ParseExecutor>(std::move(parser));
}

std::shared_ptr<BaseParser> ParserManager::ConfigureParser(const Config::Tree& node, const std::wstring& name,
                                                           const std::wstring& scope, std::set<std::wstring>& visited) {
    ManagerState& state = State();
    if (name.empty()) throw std::runtime_error("Parser name cannot be empty.");
    if (name.find_first_of(kInvalidNameChars) != std::wstring::npos) {
        throw std::runtime_error(
            "Invalid parser name '" + wstring_to_utf8(name) +
            "'. Parser name cannot contain following characters: " + wstring_to_utf8(kInvalidNameChars) + ".");
    }
    const std::wstring fullName = JoinScope(scope, name);
    if (visited.count(fullName) != 0) {
        throw std::runtime_error("Circular references detected while configuring parsers.");
    }
    // Whoever failed before has been reported; the chain asking for it is disabled quietly.
    if (state.disabled.count(fullName) != 0) throw std::runtime_error("");
    if (!scope.empty()) {
        const ParserMap& builtIns = GetBuiltInParsers();
        const auto builtIn = builtIns.find(name);
        if (builtIn != builtIns.end()) return builtIn->second;
    }
    const auto defined = state.definitions.find(fullName);
    if (defined != state.definitions.end()) return defined->second;

    if (visited.size() >= kMaxNesting) throw std::runtime_error(kTooDeep);
    visited.insert(fullName);
    LOG_DEBUG << L"Reading configuration for '" << fullName << L"' parser.";

    Configurator configurator(node, name, scope, visited);
    std::wstring baseName;
    if (!configurator.GetOption(L"base_parser", baseName)) {
        throw std::runtime_error("'base_parser' key is unspecified or empty in section [" +
                                 wstring_to_utf8(kSectionType) + "|" + wstring_to_utf8(fullName) + "]");
    }
    const std::shared_ptr<BaseParser> base = ConfigureParser(node, baseName, scope, visited);

    std::shared_ptr<BaseParser> parser = base->Clone();
    parser->SetName(fullName);
    try {
        parser->Configure(configurator);
        parser->Validate();
    } catch (const BaseParser::ConfigError& e) {
        if (e.GetSection().empty()) throw BaseParser::ConfigError(e, std::wstring(kSectionType) + L"|" + fullName);
        throw;
    }
    // A clone keeps what its base refers to unless it was configured anew.
    const size_t depth = std::max(DepthOf(base.get()), configurator.GetNestedDepth() + 1);
    if (depth > kMaxNesting) throw std::runtime_error(kTooDeep);

    const std::wstring unused = configurator.InapplicableOptions();
    if (!unused.empty()) {
        LOG_WARNING << L"The following options in the [" << kSectionType << L"|" << fullName
                    << L"] section are invalid or not applicable: " << unused << L".";
    }

    visited.erase(fullName);
    state.definitions[fullName] = parser;
    state.depths[parser.get()] = depth;
    return parser;
}

ParserManager::Configurator::Configurator(const Config::Tree& node, std::wstring name, std::wstring prefix,
                                          std::set<std::wstring>& visited)
    : _node(node), _name(std::move(name)), _prefix(std::move(prefix)), _visited(visited) {}

std::wstring ParserManager::Configurator::FullName() const { return JoinScope(_prefix, _name); }

const Config::Tree& ParserManager::Configurator::GetSection() const {
    const Config::Tree* section = Config::FindChild(_node, FullName());
    if (section == nullptr) {
        throw std::runtime_error("Unknown parser '" + wstring_to_utf8(_name) +
                                 "'. Cannot find parser definition section [" + wstring_to_utf8(kSectionType) + "|" +
                                 wstring_to_utf8(FullName()) + "]");
    }
    return *section;
}

bool ParserManager::Configurator::GetOption(const std::wstring& name, std::wstring& value) {
    _usedKeys.insert(name);
    const Config::Tree* option = Config::FindChild(GetSection(), name);
    if (option == nullptr) return false;
    value = option->data();
    LOG_DEBUG << L"Read '" << FullName() << L"' parser option " << name << L" = " << value;
    return true;
}

std::shared_ptr<BaseParser> ParserManager::Configurator::GetParser(const std::wstring& name) {
    std::shared_ptr<BaseParser> parser = ParserManager::ConfigureParser(_node, name, _prefix, _visited);
    _nestedDepth = std::max(_nestedDepth, DepthOf(parser.get()));
    return parser;
}

std::wstring ParserManager::Configurator::InapplicableOptions() const {
    std::wstring list;
    for (const auto& option : GetSection()) {
        if (_usedKeys.count(option.first) != 0) continue;
        if (!list.empty()) list += L", ";
        list += L'\'' + option.first + L'\'';
    }
    return list;
}
