#include "common/utils/IniFileParser.h"

#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <locale>
#include <stdexcept>
#include <utility>

#include "common/platform/TextClass.h"
#include "common/utils/Logger.h"

namespace {

// Comment keys must stay unique across every tree of the process, so the counter is never reset.
std::atomic<std::uint64_t> g_commentCounter{1};

bool IsWhite(wchar_t c) {
    const locale_t loc = platform::TextLocale();
    const auto wc = static_cast<wint_t>(c);
    return iswspace_l(wc, loc) != 0 || iswblank_l(wc, loc) != 0;
}

// Reads every byte as one character and never fails. The classic locale cannot stand in for it
// here: on Linux it fails on every byte from 0x80 on, just as the stream's own decoding did.
class ByteConversion : public std::codecvt<wchar_t, char, std::mbstate_t> {
protected:
    result do_in(state_type&, const char* from, const char* fromEnd, const char*& fromNext, wchar_t* to, wchar_t* toEnd,
                 wchar_t*& toNext) const override {
        while (from < fromEnd && to < toEnd) *to++ = static_cast<unsigned char>(*from++);
        fromNext = from;
        toNext = to;
        return ok;
    }
    result do_out(state_type&, const wchar_t* from, const wchar_t* fromEnd, const wchar_t*& fromNext, char* to,
                  char* toEnd, char*& toNext) const override {
        while (from < fromEnd && to < toEnd) *to++ = static_cast<char>(*from++);
        fromNext = from;
        toNext = to;
        return ok;
    }
    result do_unshift(state_type&, char* to, char*, char*& toNext) const override {
        toNext = to;
        return noconv;
    }
    int do_length(state_type&, const char* from, const char* fromEnd, size_t max) const override {
        return static_cast<int>(std::min<size_t>(static_cast<size_t>(fromEnd - from), max));
    }
    int do_encoding() const noexcept override { return 1; }
    int do_max_length() const noexcept override { return 1; }
    bool do_always_noconv() const noexcept override { return false; }
};

const std::locale& ByteLocale() {
    static const std::locale locale(std::locale::classic(), new ByteConversion);
    return locale;
}

}  // namespace

std::wstring_view IniFileParser::Trim(std::wstring_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWhite(text[begin])) ++begin;
    while (end > begin && IsWhite(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

bool IniFileParser::IsKeyChar(wchar_t c) {
    return c == L'_' || (c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FF) || platform::IsCharAlphaNumeric(c);
}

IniFileParser::IniFileParser(std::wistream& in, Tree& tree, SectionValidator validator)
    : _in(in), _validator(std::move(validator)) {
    while (_in.good()) {
        ++_lineNumber;
        std::getline(_in, _line);
        // Leave after this line whatever the stream state says, so a stream that keeps
        // failing can never keep the loop going.
        bool last = false;
        if (!_in.good()) {
            if (!InputEnded()) {
                throw std::runtime_error("Invalid character encountered on line " + std::to_string(_lineNumber) +
                                         ". UTF8 encoding is required.");
            }
            last = true;
        }
        std::wstring_view line(_line);
        if (!line.empty() && line.front() == 0xFEFF) line.remove_prefix(1);
        ParseLine(Trim(line));
        if (last) break;
    }
    FinishSection();
    tree.swap(_root);
}

bool IniFileParser::InputEnded() {
    // A stream's reader throws (the stream turns bad) when its decoding fails. A byte left over
    // then shows the failure; so does a clean end right after it (a sequence cut by the end of
    // the input). A reader that throws again on the peek is a stream that keeps failing: its
    // input has ended.
    const bool readerThrew = _in.bad();
    const std::locale saved = _in.getloc();
    _in.imbue(ByteLocale());
    _in.clear();
    const bool atEnd = std::wistream::traits_type::eq_int_type(_in.peek(), std::wistream::traits_type::eof());
    const bool peekThrew = _in.bad();
    _in.imbue(saved);
    return atEnd && (!readerThrew || peekThrew);
}

void IniFileParser::ParseLine(std::wstring_view line) {
    if (line.empty()) return;
    const wchar_t first = line.front();
    if (first == L';' || first == L'#') {
        if (_section && _keepComments) {
            _section->push_back(
                Tree::value_type(L";" + std::to_wstring(g_commentCounter.fetch_add(1)), Tree(std::wstring(line))));
        }
        return;
    }
    if (first == L'[') {
        FinishSection();
        const size_t close = line.find(L']');
        if (close == std::wstring_view::npos) {
            LOG_WARNING << L"INI parser Error: in line " << _lineNumber << L" unmatched '[', ignoring section.";
            return;
        }
        OpenSection(std::wstring(line.substr(1, close - 1)));
        return;
    }
    if (!_section) {
        LOG_WARNING << L"INI parser Error: Line " << _lineNumber << L" is out of section, ignoring line.";
        return;
    }
    ParseKeyLine(line);
}

void IniFileParser::ParseKeyLine(std::wstring_view line) {
    const size_t eq = line.find(L'=');
    if (eq == std::wstring_view::npos) {
        LOG_WARNING << L"INI parser Error: '=' character not found in line " << _lineNumber << L", ignoring line.";
        return;
    }
    if (eq == 0) {
        LOG_WARNING << L"INI parser Error: key expected in line " << _lineNumber << L", ignoring line.";
        return;
    }
    const std::wstring_view key = Trim(line.substr(0, eq));
    for (wchar_t c : key) {
        if (!IsKeyChar(c)) {
            LOG_WARNING << L"INI parser Error: not a valid key in line " << _lineNumber << L", ignoring line.";
            return;
        }
    }
    std::wstring keyText(key);
    if (_section->find(keyText) != _section->not_found()) {
        LOG_WARNING << L"INI parser Error: duplicate key '" << keyText << L"' on line " << _lineNumber
                    << L", ignoring line.";
        return;
    }
    _section->push_back(Tree::value_type(std::move(keyText), Tree(std::wstring(Trim(line.substr(eq + 1))))));
}

void IniFileParser::OpenSection(const std::wstring& name) {
    std::wstring reason;
    if (_validator && !_validator(name, reason)) {
        LOG_WARNING << L"INI parser Error at line: " << _lineNumber << L". " << reason << L", ignoring line.";
        return;
    }

    const std::wstring_view whole(name);
    const size_t bar = whole.find(L'|');
    std::vector<std::wstring> parts;
    parts.emplace_back(Trim(whole.substr(0, bar)));
    if (bar != std::wstring_view::npos) {
        const std::wstring_view rest = whole.substr(bar + 1);
        if (rest.find(L'|') != std::wstring_view::npos) {
            LOG_WARNING << L"INI parser error: invalid section in line " << _lineNumber
                        << L". Section name can contain only one " << L"|" << L" character" << L", ignoring section.";
            return;
        }
        parts.emplace_back(Trim(rest));
    }
    for (const std::wstring& part : parts) {
        if (part.empty()) {
            LOG_WARNING << L"INI parser error: invalid section in line " << _lineNumber
                        << L". Section name cannot be empty" << L", ignoring section.";
            return;
        }
    }

    Tree* node = &_root;
    _createdParents.clear();
    for (std::wstring& part : parts) {
        const auto found = node->find(part);
        if (found != node->not_found()) {
            node = &found->second;
            _createdParents.clear();
        } else {
            _createdParents.push_back(node);
            node = &node->push_back(Tree::value_type(std::move(part), Tree()))->second;
        }
    }
    if (_createdParents.empty()) {
        LOG_WARNING << L"INI parser Error: duplicate section in line " << _lineNumber << L", ignoring section.";
        return;
    }
    _section = node;
    _sectionName = name;
}

void IniFileParser::FinishSection() {
    if (_section && _section->empty()) {
        // Undo exactly what opening the section added; nodes that existed before stay.
        for (auto parent = _createdParents.rbegin(); parent != _createdParents.rend(); ++parent) {
            if ((*parent)->empty()) break;
            (*parent)->pop_back();
        }
        if (_sectionName.find(L'|') != std::wstring::npos) {
            LOG_WARNING << L"Section [" << _sectionName << L"] is empty, ignoring section.";
        }
    }
    _section = nullptr;
    _createdParents.clear();
}
