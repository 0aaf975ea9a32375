// The configuration store: a wide property tree filled from INI text (the manifest or the
// command-line options), typed getters driven by static parameter descriptors that log what
// they read or why they fall back to the default, and the rules for section names.
#pragma once

#include <string>

#include <boost/property_tree/ptree.hpp>

// How a getter reports what it reads.
enum class ParamLogMode {
    Verbose = 0,  // a missing section or key with the default used, and the value read
    Quiet = 1,    // the value read, but no missing section or key
    Secret = 2,   // as Quiet, and the value never reaches the log
};

struct IntParam {
    const wchar_t* section;
    const wchar_t* key;
    int defaultValue;
    int minValue;
    int maxValue;
    ParamLogMode mode;
};

struct StringParam {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* defaultValue;
    ParamLogMode mode;
};

// The part of a BoolParam that applies to any section node.
struct BoolKey {
    const wchar_t* key;
    bool defaultValue;
    ParamLogMode mode;
};

struct BoolParam {
    const wchar_t* section;
    const wchar_t* key;
    bool defaultValue;
    ParamLogMode mode;

    BoolKey GetKey() const { return BoolKey{key, defaultValue, mode}; }
};

class Config {
public:
    using Tree = boost::property_tree::wptree;

    // Parses UTF-8 INI text; text that cannot be parsed gives an empty tree.
    explicit Config(const std::string& text);

    // Converts the UTF-8 text (invalid bytes are dropped) and parses it into `tree` with the
    // section-name rules. Never throws: a failed parse is logged and leaves `tree` unchanged.
    static void ParseIni(const std::string& text, Tree& tree);

    // Getters never throw and fall back to the descriptor's default. Sections, custom names and
    // keys are single exact keys ('.' is an ordinary character); the first child of a name counts.
    // customName, when not empty, names the child of the section to read from ([type|name]).
    int GetInt(const std::wstring& customName, const IntParam& param) const;
    std::wstring GetString(const std::wstring& customName, const StringParam& param) const;
    bool GetBool(const BoolParam& param) const;

    // Reads a yes/no key of any section node; sectionName is used in messages only.
    static bool ReadBool(const BoolKey& key, const Tree& section, const std::wstring& sectionName, bool log);

    // The section-name rules, as a SectionValidator of the INI parser.
    static bool CheckSectionName(const std::wstring& name, std::wstring& reason);
    // The section-type rules (plain sections and named section types).
    static bool CheckSectionType(const std::wstring& name, std::wstring& reason);

    // The first child of `parent` named `key`, or null. `key` is one key, never a path.
    static const Tree* FindChild(const Tree& parent, const std::wstring& key);
    static Tree* FindChild(Tree& parent, const std::wstring& key);

    Tree& GetTree() { return _tree; }
    const Tree& GetTree() const { return _tree; }

private:
    Tree _tree;
};

// The custom name of a section without its last dotted part: "a.b" for filelog|a.b.c, empty for
// filelog|a. A name without '|' is taken as the custom name itself.
std::wstring GetCustomNameParent(const std::wstring& sectionName);
