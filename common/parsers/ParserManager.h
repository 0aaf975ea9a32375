// Builds the parsers named in the manifest's parser sections ([parser|name], names scoped by
// dots: [parser|web.access] is "access" in scope "web") and hands them out by name. A section
// that fails disables the parsers of its chain for the run; nothing stops the run.
//     RegisterBuiltInParsers();
//     ParserManager::ConfigureParsers(Config(manifestText));          // once, on the main thread
//     auto executor = ParserManager::CreateParseExecutor(L"access", L"web");
//     if (executor) fields = executor->Execute(entryText);            // FieldMap of the entry
//     // a null executor: the parser is unknown or its section failed (logged)
#pragma once

#include "common/core/Config.h"
#include "common/parsers/BaseParser.h"
#include "common/parsers/ParseExecutor.h"

#include <cstddef>
#include <memory>
#include <set>
#include <string>

class ParserManager {
public:
    class Configurator;

    // Deeper chains of parser references (while configuring, or of decoders and next parsers
    // when running) are refused, so that hostile manifests cannot exhaust the stack.
    static constexpr size_t kMaxNesting = 100;

    // Rebuilds the parser definitions from the manifest's "parser" sections: the built-ins plus
    // every section that configures. Logs what fails; always returns true.
    static bool ConfigureParsers(const Config& manifest);

    // An executor of the parser `name` as seen from `scope` (a built-in name wins), or null with
    // a record saying why. Null without a record for an empty name.
    static std::unique_ptr<ParseExecutor> CreateParseExecutor(const std::wstring& name, const std::wstring& scope);

    // The parser `name` in `scope`, configured from its section in `node` (the manifest's
    // "parser" node) when not done yet. `visited` holds the chain being configured. Called with
    // the manager's lock held. Throws std::runtime_error or BaseParser::ConfigError.
    static std::shared_ptr<BaseParser> ConfigureParser(const Config::Tree& node, const std::wstring& name,
                                                       const std::wstring& scope, std::set<std::wstring>& visited);
};

// The options of one parser section while it is configured.
class ParserManager::Configurator : public BaseParser::Configurator {
public:
    Configurator(const Config::Tree& node, std::wstring name, std::wstring prefix, std::set<std::wstring>& visited);

    bool GetOption(const std::wstring& name, std::wstring& value) override;
    // Configures the parser in this section's scope, with the same chain.
    std::shared_ptr<BaseParser> GetParser(const std::wstring& name) override;

    // scope + "." + name, or the name alone at top level.
    std::wstring FullName() const;
    // The section of FullName(); throws std::runtime_error ("Unknown parser ...") when missing.
    const Config::Tree& GetSection() const;
    // The section's keys never asked for, in manifest order: "'a', 'b'"; empty when none.
    std::wstring InapplicableOptions() const;
    // How deep the parsers handed out by GetParser nest (0 when none was asked for).
    size_t GetNestedDepth() const { return _nestedDepth; }

private:
    const Config::Tree& _node;
    std::wstring _name;
    std::wstring _prefix;
    std::set<std::wstring>& _visited;
    std::set<std::wstring> _usedKeys;
    size_t _nestedDepth = 0;
};
