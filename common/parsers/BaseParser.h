// The interface of every parser: a parser turns UTF-8 text (a log entry, or the value of one
// field) into named, typed fields. Also the interface through which a parser reads its parser
// section of the manifest (Configurator) and the configuration error that knows where it lies.
//
// Adding a parser: derive from FieldParser (or ValueParser for a single value), implement
// Clone, Parse and, when it has options of its own, Configure (call the base Configure first)
// and Validate; then add it to the list in BuiltInParsers.cpp. The generic options and steps
// (debug, field_decoder, next_parser, field_rename, exclude_fields) are handled by the bases.
#pragma once

#include "common/parsers/Field.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class BaseParser {
public:
    class ConfigError;
    class Configurator;

    BaseParser() = default;
    // A copy starts with debug off and no name: settings that belong to a parser definition
    // and are not inherited by parsers derived from it.
    BaseParser(const BaseParser&) {}
    BaseParser& operator=(const BaseParser&) = delete;
    virtual ~BaseParser() = default;

    virtual std::shared_ptr<BaseParser> Clone() const = 0;
    // Reads the options; throws ConfigError or std::runtime_error. This level reads "debug".
    virtual void Configure(Configurator& configurator);
    // Throws ConfigError, with the option set, when a required option is missing.
    virtual void Validate() const {}
    // `context` is the name of the field whose value is decoded, empty for a log entry. Changes
    // nothing in the parser: one instance may serve many callers at once.
    virtual FieldList Execute(std::string_view text, const std::string& context) const = 0;

    bool IsDebug() const { return _debug; }
    // The registry name of a built-in parser, or the full dotted name of a configured one.
    const std::wstring& GetName() const { return _name; }
    void SetName(std::wstring name) { _name = std::move(name); }

protected:
    bool _debug = false;
    std::wstring _name;
};

// A configuration error: the message (UTF-8, what()) and where it lies.
class BaseParser::ConfigError : public std::runtime_error {
public:
    ConfigError(std::wstring head, std::wstring option, const std::string& message);
    // `text` is a configuration text the error lies in (a format), shown with a marker under
    // the character at `position` carrying `hint`. The narrow form takes UTF-8.
    ConfigError(std::wstring head, std::wstring option, const std::string& message, const std::string& text,
                int position, std::wstring hint);
    ConfigError(std::wstring head, std::wstring option, const std::string& message, std::wstring text, int position,
                std::wstring hint);
    // A copy of `other` that names the section it lies in ("parser|web").
    ConfigError(const ConfigError& other, std::wstring section);

    const std::wstring& GetHead() const { return _head; }
    const std::wstring& GetOption() const { return _option; }
    const std::wstring& GetSection() const { return _section; }
    const std::wstring& GetText() const { return _text; }
    int GetPosition() const { return _position; }
    const std::wstring& GetHint() const { return _hint; }

    // Writes the error as one record at error level, with a marker under `text` when it has
    // one: "Error in configuration option 'x' in section [parser|y]: message".
    void Log() const;

private:
    std::wstring _head;
    std::wstring _option;
    std::wstring _section;
    std::wstring _text;
    int _position = 0;
    std::wstring _hint;
};

// The options of the parser section being configured.
class BaseParser::Configurator {
public:
    virtual ~Configurator() = default;

    // True with `value` set when the section has the option.
    virtual bool GetOption(const std::wstring& name, std::wstring& value) = 0;
    // The parser of that name as seen from this section, configured first when needed; throws
    // std::runtime_error (unknown, disabled, circular) or ConfigError.
    virtual std::shared_ptr<BaseParser> GetParser(const std::wstring& name) = 0;

    // "yes"/"1" or "no"/"0" (any case); the default when absent; ConfigError otherwise.
    bool GetBoolOption(const std::wstring& name, bool defaultValue);
    // A JSON object whose members all hold strings, in document order (duplicates kept); false
    // when absent; ConfigError for bad JSON, a non-object or a non-string member.
    bool GetJsonObjectOption(const std::wstring& name, std::vector<std::pair<std::wstring, std::wstring>>& pairs);
    // Items separated by ';' or ',', trimmed, lower-cased UTF-8, without repeats (an empty
    // piece gives one empty item); false when absent.
    bool GetListOption(const std::wstring& name, std::vector<std::string>& items);
};
