// One wildcard pattern of a filelog section, matched against whole texts without regard to case
// (folded with the fixed text locale) and with "\" read as "/". The matcher follows every place
// in the pattern at once instead of backtracking, so a match costs at most the text's length
// times the pattern's, for any pattern and any text, and always answers.
//
//     const WildcardPattern pattern(L"logs/**", WildcardPattern::Syntax::Directory);
//     pattern.Matches(L"logs/web/old");  // true
#pragma once

#include <string>
#include <string_view>
#include <vector>

class WildcardPattern {
public:
    enum class Syntax {
        // "*" is any run of characters, "?" any one character.
        FileName,
        // "*" is a run within one folder level, "**" any run across levels, "/**" the folder
        // itself and everything below it, "?" any one character ("/" included).
        Directory,
    };

    WildcardPattern(std::wstring_view pattern, Syntax syntax);

    bool Matches(std::wstring_view text) const;

private:
    enum class Kind : unsigned char {
        Literal,        // the character itself (folded)
        AnyOne,         // any one character
        AnyRun,         // any characters, none included
        AnyRunInLevel,  // any characters but "/", none included
        SubtreeStart,   // nothing, or a "/" that goes on into the AnyRun that follows
    };
    struct Step {
        Kind kind;
        wchar_t c;
    };

    std::vector<Step> _steps;
};

// Splits a file-name pattern list at ';' into its patterns (an empty one matches only the
// empty name).
std::vector<WildcardPattern> FileNamePatterns(std::wstring_view patterns);
