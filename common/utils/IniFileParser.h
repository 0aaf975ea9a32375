// Reads the manifest's INI syntax from a wide text stream into a wide property tree: sections
// ([name] or [type|name]), key lines and comment lines. Bad lines are logged and skipped.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree.hpp>

// Gets the section name as written between the brackets; returns false with a reason to
// reject the section.
using SectionValidator = std::function<bool(const std::wstring& name, std::wstring& reason)>;

class IniFileParser {
public:
    using Tree = boost::property_tree::wptree;

    // Parses the whole stream, then replaces the contents of `tree` with the result. Throws
    // std::runtime_error when the stream fails to decode a character; `tree` is then unchanged.
    IniFileParser(std::wistream& in, Tree& tree, SectionValidator validator = {});

    IniFileParser(const IniFileParser&) = delete;
    IniFileParser& operator=(const IniFileParser&) = delete;

    // White space at both ends removed, as the fixed text locale classifies space and blank.
    static std::wstring_view Trim(std::wstring_view text);

    // A key character: a letter or digit of any script, a kana, or '_'.
    static bool IsKeyChar(wchar_t c);

private:
    bool InputEnded();
    void ParseLine(std::wstring_view line);
    void ParseKeyLine(std::wstring_view line);
    void OpenSection(const std::wstring& name);
    void FinishSection();

    std::wistream& _in;
    SectionValidator _validator;
    bool _keepComments = true;
    unsigned _lineNumber = 0;
    std::wstring _line;
    Tree _root;
    Tree* _section = nullptr;
    // The parents of the nodes that opening the current section created, top down.
    std::vector<Tree*> _createdParents;
    std::wstring _sectionName;
};
