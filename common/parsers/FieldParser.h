// A parser whose own split yields a list of fields, with the generic steps every such parser
// runs around that split: trimming, nested decoders, exclusion, renaming and a next parser.
#pragma once

#include "common/parsers/BaseParser.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

class FieldParser : public BaseParser {
public:
    using DecoderMap = std::map<std::string, std::shared_ptr<BaseParser>>;
    using RenameMap = std::map<std::string, std::string>;
    using NameSet = std::set<std::string>;

    FieldParser() = default;
    // Copies the decoders, the next parser and the renames (parsers derived through
    // "base_parser" inherit them); not the excluded fields, debug or name.
    FieldParser(const FieldParser& other);

    // The generic options: debug, next_parser, field_decoder, exclude_fields, field_rename.
    // Concrete parsers with options of their own call this first.
    void Configure(Configurator& configurator) override;
    // Parse, then the generic steps; exceptions from Parse, decoders and the next parser pass.
    FieldList Execute(std::string_view text, const std::string& context) const override;
    // The parser's own split; spans point into `text` (or into string values it returns).
    virtual FieldList Parse(std::string_view text) const = 0;

    const DecoderMap& GetFieldDecoders() const { return _fieldDecoder; }
    const std::shared_ptr<BaseParser>& GetNextParser() const { return _nextParser; }
    const RenameMap& GetFieldRenames() const { return _fieldRename; }
    const NameSet& GetExcludedFields() const { return _excludeFields; }

    // Removes white space at both ends of text fields: a span shrinks; a string value is
    // replaced by the trimmed string (and loses its span) only when something was removed.
    static void TrimFieldValues(FieldList& fields);
    // Makes the fields in [first, last) independent of the bytes of `owner`, which is about to
    // go: a typed value drops a span into it, a span-only field gets a string of its own.
    static void DetachSpans(const std::string& owner, FieldList::iterator first, FieldList::iterator last);

private:
    // Runs the decoders on the fields of `fields`; fields that do not replace their source are
    // moved to `decoded`.
    void DecodeFields(FieldList& fields, FieldList& decoded) const;
    // Removes the fields of the decoder result `result` whose names are excluded.
    void ExcludeDecodedFields(FieldList& result, const BaseParser& decoder) const;

    DecoderMap _fieldDecoder;  // all names lower-case UTF-8
    std::shared_ptr<BaseParser> _nextParser;
    RenameMap _fieldRename;
    NameSet _excludeFields;
};
