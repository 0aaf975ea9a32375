// Tags: extra fields that every event of a filelog section carries. A section states its own
// in its `tags` key as a JSON object text; the command line adds tags for every section, and
// the entry point one more, `bundle`, naming the source. These functions check tag texts, turn
// them into tag lists, and merge the incoming tags into every filelog section of the manifest
// before the importer starts, so that the collector and the assembler factory find one merged
// `tags` text per section.
//
// Contract:
// - A tag text is a JSON object whose member values are strings, numbers, true, false or null;
//   an empty text means no tags.
// - Problems with single tags are logged at warning severity and also written to the console
//   as lines of their own; the tag is skipped. Texts that are not usable tag texts throw
//   std::runtime_error from ParseTags and ValidateTags.
// - Every text the merge writes is a tag text again, whatever the names and values hold: null
//   is written as null, and quotes, backslashes and control characters are escaped.
//
// Usage, from the entry point:
//     ConfigHelper::ParseTags(tagsOption);                 // while checking the options
//     ConfigHelper::AddTagsToSections(L"{ \"bundle\" : \"" + ConfigHelper::JsonEscape(name) + L"\" }",
//                                     manifest);
//     ConfigHelper::AddTagsToSections(tagsOption, manifest); // wins over bundle and the sections
#pragma once

#include "common/core/EventAssembler.h"
#include "common/core/Value.h"

#include <string>
#include <utility>
#include <vector>

class Config;

namespace ConfigHelper {

// Tags in order of acceptance: lower-cased UTF-8 names, each at most once, with their values.
using TagList = ::TagList;

// Checks a tag text. Throws std::runtime_error with "JSON parsing error: " and the parser's
// description, "Tags must be defined as JSON object" or "Tag value cannot be object or array
// type". An empty text passes.
void ParseTags(const std::wstring& text);

// Appends the acceptable members of `text` to `tags`, in document order. A name is
// lower-cased and must be a valid field name ("hostname" is taken only with allowHostname);
// "timestamp" and names already in the list are refused. `source` names the text in the
// duplicate message ("command line tags", "<name> section tags"). Throws as ParseTags for a
// text that is not a tag text.
void ValidateTags(TagList& tags, const std::wstring& text, const std::wstring& source, bool allowHostname);

// Merges the tags of `text` into the `tags` key of every filelog section of `manifest`; they
// come first and win over a section's own tags of the same name. A section without tags gets
// `text` as it is; a section whose own text is not a tag text is warned about and gets `text`.
void AddTagsToSections(const std::wstring& text, Config& manifest);

// The text escaped for use between double quotes in JSON: backslash and double quote get a
// backslash, control characters (below U+0020) become \u00XX.
std::wstring JsonEscape(const std::wstring& text);

// A tag's value as written in a tag text: a string quoted and escaped, an empty value null,
// any other value its text form.
std::wstring TagValueText(const Value& value);

}  // namespace ConfigHelper
