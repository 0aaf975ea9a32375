// Field names taken from the data itself (JSON member names, LTSV labels) made usable, as
// SanitizeFieldName does, with a quick path for plain ASCII names: parsers call this once per
// value of every entry, and the general rewrite converts the name to wide text and back.
#pragma once

#include <string>

// The result and the error are exactly those of SanitizeFieldName (common/core/Event.h).
bool SanitizeDataFieldName(std::string& name, std::string* error);
