// Environment feature switches: optional features turned on for the whole run by a variable
// "QUOLLA_AGENT_<FEATURE NAME>" or by the master switch "QUOLLA_AGENT_ALL_FEATURES_ENABLED",
// set to "1" or "on".
#pragma once

#include <string>

// True when the feature's own variable is on, otherwise whether the master switch is on. The
// variable name is "QUOLLA_AGENT_" + `featureName`, upper-cased.
bool IsFeatureEnabled(const char* featureName);

// Whether the variable holds "1" or "on" (any case), white space at both ends ignored. Unset,
// empty and values of 128 characters or more are off.
bool IsEnvFlagOn(const char* variableName);

// Whether `value` is "on" in any mix of upper and lower case.
bool IsFeatureValueOn(const std::string& value);

// The features evaluated once at start-up (static initialisation); later changes to the
// environment do not change them.
extern const bool g_jsonParserFeature;     // "JSONParser_Feature"
extern const bool g_scriptedInputFeature;  // "ScriptedInput"; nothing reads it
