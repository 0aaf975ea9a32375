// Small parsers for exercising the framework, and fixtures that register them and restore the
// process-wide parser state afterwards.
#pragma once

#include "common/core/Config.h"
#include "common/parsers/FieldParser.h"
#include "common/parsers/ParserManager.h"
#include "common/parsers/ParserRegistry.h"
#include "common/parsers/ValueParser.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testparsers {

// key=value pairs separated by blanks or commas. A value in double quotes may hold blanks and
// backslash escapes; with escapes it becomes a string whose span covers the raw quoted text,
// otherwise a span over the quoted text. The "keys" option keeps only the listed keys.
class PairParser : public FieldParser {
public:
    std::shared_ptr<BaseParser> Clone() const override { return std::make_shared<PairParser>(*this); }

    void Configure(Configurator& configurator) override {
        FieldParser::Configure(configurator);
        std::vector<std::string> keys;
        if (configurator.GetListOption(L"keys", keys)) _keys = std::set<std::string>(keys.begin(), keys.end());
    }

    FieldList Parse(std::string_view text) const override {
        FieldList fields;
        size_t pos = 0;
        while (pos < text.size()) {
            while (pos < text.size() && IsSeparator(text[pos])) ++pos;
            const size_t eq = text.find('=', pos);
            if (eq == std::string_view::npos) break;
            const std::string key(text.substr(pos, eq - pos));
            size_t valueStart = eq + 1;
            if (valueStart < text.size() && text[valueStart] == '"') {
                ++valueStart;
                std::string unescaped;
                bool escaped = false;
                size_t i = valueStart;
                for (; i < text.size() && text[i] != '"'; ++i) {
                    if (text[i] == '\\' && i + 1 < text.size()) {
                        escaped = true;
                        ++i;
                    }
                    unescaped += text[i];
                }
                if (i >= text.size()) break;  // no closing quote
                const std::string_view raw = text.substr(valueStart, i - valueStart);
                if (Wanted(key)) {
                    if (escaped) {
                        fields.emplace_back(key, ParsedValue(Value(unescaped), raw));
                    } else {
                        fields.emplace_back(key, raw);
                    }
                }
                pos = i + 1;
            } else {
                size_t end = valueStart;
                while (end < text.size() && !IsSeparator(text[end])) ++end;
                if (Wanted(key)) fields.emplace_back(key, text.substr(valueStart, end - valueStart));
                pos = end;
            }
        }
        return fields;
    }

private:
    static bool IsSeparator(char c) { return c == ' ' || c == ','; }
    bool Wanted(const std::string& key) const { return !key.empty() && (_keys.empty() || _keys.count(key) != 0); }

    std::set<std::string> _keys;
};

// Splits the text at the first "pattern" into the fields "head" and "tail". The option
// "pattern" is required.
class SplitParser : public FieldParser {
public:
    std::shared_ptr<BaseParser> Clone() const override { return std::make_shared<SplitParser>(*this); }

    void Configure(Configurator& configurator) override {
        FieldParser::Configure(configurator);
        std::wstring pattern;
        if (configurator.GetOption(L"pattern", pattern)) _pattern = std::string(pattern.begin(), pattern.end());
    }

    void Validate() const override {
        if (_pattern.empty()) throw ConfigError(L"Missing required ", L"pattern", "");
    }

    FieldList Parse(std::string_view text) const override {
        FieldList fields;
        const size_t at = text.find(_pattern);
        if (at == std::string_view::npos) return fields;
        fields.emplace_back("head", text.substr(0, at));
        fields.emplace_back("tail", text.substr(at + _pattern.size()));
        return fields;
    }

private:
    std::string _pattern;
};

// A decimal integer with its span; anything else gives no value.
class IntParser : public ValueParser {
public:
    std::shared_ptr<BaseParser> Clone() const override { return std::make_shared<IntParser>(*this); }

    ParsedValue Parse(std::string_view text) const override {
        if (text.empty() || text.size() > 18) return ParsedValue();
        long long number = 0;
        for (char c : text) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return ParsedValue();
            number = number * 10 + (c - '0');
        }
        return ParsedValue(Value(number), text);
    }
};

// Returns whatever its function makes of the text.
class FunctionParser : public FieldParser {
public:
    using Function = std::function<FieldList(std::string_view)>;
    explicit FunctionParser(Function function) : _function(std::move(function)) {}

    std::shared_ptr<BaseParser> Clone() const override { return std::make_shared<FunctionParser>(*this); }
    FieldList Parse(std::string_view text) const override { return _function(text); }

private:
    Function _function;
};

// Options from a map; parsers by name from another. Records which options were asked for.
class FakeConfigurator : public BaseParser::Configurator {
public:
    std::map<std::wstring, std::wstring> options;
    std::map<std::wstring, std::shared_ptr<BaseParser>> parsers;

    bool GetOption(const std::wstring& name, std::wstring& value) override {
        const auto found = options.find(name);
        if (found == options.end()) return false;
        value = found->second;
        return true;
    }
    std::shared_ptr<BaseParser> GetParser(const std::wstring& name) override {
        const auto found = parsers.find(name);
        if (found == parsers.end()) throw std::runtime_error("no parser");
        return found->second;
    }
};

// Registers the test parsers as built-ins "pairs", "split" and "int" and restores the
// registry and the manager's definitions afterwards.
class RegisteredParsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        _savedRegistry = GetBuiltInParsers();
        RegisterBuiltInParser(std::make_shared<PairParser>(), L"pairs");
        RegisterBuiltInParser(std::make_shared<SplitParser>(), L"split");
        RegisterBuiltInParser(std::make_shared<IntParser>(), L"int");
    }

    void TearDown() override {
        GetBuiltInParsers() = _savedRegistry;
        ParserManager::ConfigureParsers(Config(""));
    }

    // Configures the manifest and returns the executor of `name` (top level), failing the
    // test when there is none.
    static std::unique_ptr<ParseExecutor> Executor(const std::string& manifest, const wchar_t* name,
                                                   const wchar_t* scope = L"") {
        ParserManager::ConfigureParsers(Config(manifest));
        auto executor = ParserManager::CreateParseExecutor(name, scope);
        EXPECT_TRUE(executor) << "no executor for the parser";
        return executor;
    }

private:
    ParserMap _savedRegistry;
};

}  // namespace testparsers
