#include "common/flatlog/WildcardPattern.h"

#include "common/platform/TextClass.h"

#include <algorithm>

namespace {

wchar_t Fold(wchar_t c) {
    if (c == L'\\') return L'/';
    if (c < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    return platform::CharLower(c);
}

}  // namespace

WildcardPattern::WildcardPattern(std::wstring_view pattern, Syntax syntax) {
    _steps.reserve(pattern.size());
    const size_t size = pattern.size();
    for (size_t i = 0; i < size; ++i) {
        const wchar_t c = Fold(pattern[i]);
        const bool starNext = i + 1 < size && pattern[i + 1] == L'*';
        if (c == L'?') {
            _steps.push_back({Kind::AnyOne, 0});
        } else if (c == L'*' && syntax == Syntax::FileName) {
            _steps.push_back({Kind::AnyRun, 0});
        } else if (c == L'*' && starNext) {
            _steps.push_back({Kind::AnyRun, 0});
            ++i;
        } else if (c == L'*') {
            _steps.push_back({Kind::AnyRunInLevel, 0});
        } else if (c == L'/' && syntax == Syntax::Directory && starNext && i + 2 < size && pattern[i + 2] == L'*') {
            _steps.push_back({Kind::SubtreeStart, 0});
            _steps.push_back({Kind::AnyRun, 0});
            i += 2;
        } else {
            _steps.push_back({Kind::Literal, c});
        }
    }
}

bool WildcardPattern::Matches(std::wstring_view text) const {
    // active[i]: some way of matching the text read so far ends just before step i.
    const size_t count = _steps.size();
    std::vector<char> active(count + 1, 0);
    std::vector<char> next(count + 1, 0);
    // Steps that may match nothing pass their state on to later steps; those lie further on, so
    // one pass in order completes the set.
    auto close = [&](std::vector<char>& states) {
        for (size_t i = 0; i < count; ++i) {
            if (!states[i]) continue;
            switch (_steps[i].kind) {
            case Kind::AnyRun:
            case Kind::AnyRunInLevel:
                states[i + 1] = 1;
                break;
            case Kind::SubtreeStart:
                states[i + 2] = 1;
                break;
            default:
                break;
            }
        }
    };
    active[0] = 1;
    close(active);
    for (wchar_t raw : text) {
        const wchar_t c = Fold(raw);
        bool any = false;
        std::fill(next.begin(), next.end(), 0);
        for (size_t i = 0; i < count; ++i) {
            if (!active[i]) continue;
            const Step& step = _steps[i];
            switch (step.kind) {
            case Kind::Literal:
                if (c == step.c) next[i + 1] = any = true;
                break;
            case Kind::AnyOne:
                next[i + 1] = any = true;
                break;
            case Kind::AnyRun:
                next[i] = any = true;
                break;
            case Kind::AnyRunInLevel:
                if (c != L'/') next[i] = any = true;
                break;
            case Kind::SubtreeStart:
                if (c == L'/') next[i + 1] = any = true;
                break;
            }
        }
        if (!any) return false;
        close(next);
        active.swap(next);
    }
    return active[count] != 0;
}

std::vector<WildcardPattern> FileNamePatterns(std::wstring_view patterns) {
    std::vector<WildcardPattern> result;
    for (;;) {
        const size_t end = patterns.find(L';');
        result.emplace_back(patterns.substr(0, end), WildcardPattern::Syntax::FileName);
        if (end == std::wstring_view::npos) return result;
        patterns.remove_prefix(end + 1);
    }
}
