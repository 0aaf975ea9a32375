// The "regex" parser: the "format" option is a regular expression (Perl syntax, matched on the
// UTF-8 bytes of the entry) with named groups written (?<name>...); every named group that
// takes part in the first match found anywhere in the entry becomes a text field named after
// the group in lower case, with a span over what it matched.
//
// Contract: the expression is compiled once, when the parser is configured, and shared by the
// parser's clones. Expressions come from manifests and entries from outside: a match that the
// library gives up on (too complex, out of memory for its backtracking) counts as no match, so
// no entry can crash or hang the run. An entry without a match gives no fields (with "debug"
// on, one warning record names the format). Character classes follow the fixed C.UTF-8 text
// locale, never the process locale.
//
// Options: "format" (required; must hold at least one named group). Example section:
//     [parser|app.login]
//     base_parser = regex
//     format = (?<user>\w+) logged in from (?<ip>[\d.]+)
#pragma once

#include "common/parsers/FieldParser.h"

#include <boost/regex.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class RegexParser : public FieldParser {
public:
    RegexParser() = default;
    RegexParser(const RegexParser& other) = default;

    std::shared_ptr<BaseParser> Clone() const override;
    void Configure(Configurator& configurator) override;
    void Validate() const override;
    FieldList Parse(std::string_view text) const override;

    const std::string& GetFormat() const { return _format; }
    const std::vector<std::string>& GetFieldNames() const { return _fieldNames; }

private:
    void ConfigureFormat(const std::wstring& value);

    std::string _format;                     // UTF-8
    std::vector<std::string> _fieldNames;    // lower case, one per named group in order
    std::vector<std::string> _captureNames;  // the same groups' names as written
    // Per name, the numbers of the groups the library files under it, in its order: resolved
    // once instead of looked up by name in every match.
    std::vector<std::vector<int>> _groupNumbers;
    std::shared_ptr<const boost::regex> _regex;  // shared with clones
};
