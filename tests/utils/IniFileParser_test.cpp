#include "common/utils/IniFileParser.h"

#include "common/utils/StringConv.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tests/support/TestStreams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Tree = IniFileParser::Tree;

// The tree in one line: key=value{children}, children joined by ','. Comment keys lose their
// number (it comes from a process-wide counter) and show as ';'.
std::string Dump(const Tree& tree) {
    std::string out;
    for (const auto& child : tree) {
        if (!out.empty()) out += ",";
        const bool comment = !child.first.empty() && child.first[0] == L';';
        out += comment ? ";" : wstring_to_utf8(child.first);
        if (!child.second.data().empty()) out += "=" + wstring_to_utf8(child.second.data());
        if (!child.second.empty()) out += "{" + Dump(child.second) + "}";
    }
    return out;
}

std::vector<std::string> Parse(const std::wstring& text, Tree& tree, SectionValidator validator = {}) {
    LogCapture log;
    std::wistringstream in(text);
    IniFileParser parser(in, tree, std::move(validator));
    for (const auto& record : log.Records()) EXPECT_EQ(record.severity, Logger::Warning) << record.text;
    return log.Messages();
}

struct ParseCase {
    const char* name;
    std::wstring text;
    std::string tree;
    std::vector<std::string> warnings;
};

TEST(IniFileParserTest, BuildsTreeAndWarnsWithLineNumbers) {
    const ParseCase cases[] = {
        {"byte-order mark before the first section", L"\uFEFF[server]\nhost=a", "server{host=a}", {}},
        {"byte-order mark on any line", L"[server]\n\uFEFFhost=a", "server{host=a}", {}},
        {"blank lines, blanks and CR LF",
         L"\r\n[server]\r\n  \t \r\n\t host = a b \r\nport=1\r\n",
         "server{host=a b,port=1}",
         {}},
        {"last line without line feed", L"[server]\nk=v", "server{k=v}", {}},
        {"trailing line feeds", L"[server]\nk=v\n\n\n", "server{k=v}", {}},
        {"Unicode spaces trimmed by the fixed locale",
         L"\u3000[server]\u2003\nk\u2002=\u3000v\u3000",
         "server{k=v}",
         {}},
        {"no-break space is not white space", L"[server]\nk=\u00A0v", "server{k=\u00A0v}", {}},
        {"comments before a section are dropped, inside kept",
         L"; top\n#top\n[filelog|a]\n  # c one \n;two\nk=v",
         "filelog{a{;=# c one,;=;two,k=v}}",
         {}},
        {"section holding only a comment stays", L"[server]\n;c", "server{;=;c}", {}},
        {"empty plain section removed silently", L"[server]\n\n[storage]\nk=1", "storage{k=1}", {}},
        {"empty named section and its created parent removed",
         L"[filelog|a]\n",
         "",
         {"Section [filelog|a] is empty, ignoring section."}},
        {"empty named section under an existing type",
         L"[filelog|x]\nk=1\n[filelog|a]\n",
         "filelog{x{k=1}}",
         {"Section [filelog|a] is empty, ignoring section."}},
        {"empty section named as written",
         L"[ filelog | a ]\n[server]\nk=1",
         "server{k=1}",
         {"Section [ filelog | a ] is empty, ignoring section."}},
        {"empty section under a plain section with keys",
         L"[filelog]\nk=1\n[filelog2|a]\n[filelog|b]",
         "filelog{k=1}",
         {"Section [filelog2|a] is empty, ignoring section.", "Section [filelog|b] is empty, ignoring section."}},
        {"parts are trimmed", L"[ filelog | a.b ]\nk=1", "filelog{a.b{k=1}}", {}},
        {"keys and sub-sections in one node", L"[filelog]\nk=1\n[filelog|a]\nj=2", "filelog{k=1,a{j=2}}", {}},
        {"second bar",
         L"[filelog|a|b]\nk=1\nj=2",
         "",
         {"INI parser error: invalid section in line 1. Section name can contain only one | character, ignoring "
          "section.",
          "INI parser Error: Line 2 is out of section, ignoring line.",
          "INI parser Error: Line 3 is out of section, ignoring line."}},
        {"bar count is checked before an empty first part",
         L"[|a|b]",
         "",
         {"INI parser error: invalid section in line 1. Section name can contain only one | character, ignoring "
          "section."}},
        {"empty type",
         L"[|a]\nk=1",
         "",
         {"INI parser error: invalid section in line 1. Section name cannot be empty, ignoring section.",
          "INI parser Error: Line 2 is out of section, ignoring line."}},
        {"empty custom name",
         L"\n[a| ]\nk=1",
         "",
         {"INI parser error: invalid section in line 2. Section name cannot be empty, ignoring section.",
          "INI parser Error: Line 3 is out of section, ignoring line."}},
        {"empty name",
         L"[ ]",
         "",
         {"INI parser error: invalid section in line 1. Section name cannot be empty, ignoring section."}},
        {"duplicate named section",
         L"[filelog|a]\nk=1\n[filelog|a]\nj=2",
         "filelog{a{k=1}}",
         {"INI parser Error: duplicate section in line 3, ignoring section.",
          "INI parser Error: Line 4 is out of section, ignoring line."}},
        {"type after a named section is a duplicate",
         L"[filelog|a]\nk=1\n[filelog]\nj=2",
         "filelog{a{k=1}}",
         {"INI parser Error: duplicate section in line 3, ignoring section.",
          "INI parser Error: Line 4 is out of section, ignoring line."}},
        {"a bad section line closes the open section",
         L"[server]\nk=1\n[a|b|c]\nj=2",
         "server{k=1}",
         {"INI parser error: invalid section in line 3. Section name can contain only one | character, ignoring "
          "section.",
          "INI parser Error: Line 4 is out of section, ignoring line."}},
        {"unmatched bracket",
         L"[abc\nk=1",
         "",
         {"INI parser Error: in line 1 unmatched '[', ignoring section.",
          "INI parser Error: Line 2 is out of section, ignoring line."}},
        {"text after the bracket ignored", L"[abc] text\nk=1", "abc{k=1}", {}},
        {"name ends at the first bracket", L"[a[b]c]\nk=1", "a[b{k=1}", {}},
        {"key line before any section",
         L"\n\nk=1\n[server]\nj=2",
         "server{j=2}",
         {"INI parser Error: Line 3 is out of section, ignoring line."}},
        {"key line errors",
         L"[server]\n=x\nabc\nmy key=1\nk-1=2\nk.1=3\n = y\nok=1",
         "server{ok=1}",
         {"INI parser Error: key expected in line 2, ignoring line.",
          "INI parser Error: '=' character not found in line 3, ignoring line.",
          "INI parser Error: not a valid key in line 4, ignoring line.",
          "INI parser Error: not a valid key in line 5, ignoring line.",
          "INI parser Error: not a valid key in line 6, ignoring line.",
          "INI parser Error: key expected in line 7, ignoring line."}},
        {"values are taken as written",
         L"[server]\nkey = a=b\nempty =\nq=\"x\" ; not a comment\\n",
         "server{key=a=b,empty,q=\"x\" ; not a comment\\n}",
         {}},
        {"duplicate key keeps the first",
         L"[server]\nk=1\nk = 2\nK=3",
         "server{k=1,K=3}",
         {"INI parser Error: duplicate key 'k' on line 3, ignoring line."}},
        {"key characters of any script, kana, digits and underscore",
         L"[server]\ncl\u00E9=1\n\u043A\u043B\u044E\u0447=2\n\u30AD\u30FC=3\n\u3072\u3089=4\n\u6570=5\n_9=6\n\u30FC=7",
         "server{cl\u00E9=1,\u043A\u043B\u044E\u0447=2,\u30AD\u30FC=3,\u3072\u3089=4,\u6570=5,_9=6,\u30FC=7}",
         {}},
        {"kana bounds",
         L"[server]\n\u3040=1\n\u3097=2\n\u30A0=3",
         "",
         {"INI parser Error: not a valid key in line 2, ignoring line.",
          "INI parser Error: not a valid key in line 3, ignoring line.",
          "INI parser Error: not a valid key in line 4, ignoring line."}},
        {"embedded NUL characters",
         L"[server]\nk=a\0b\nj\0=1\n[se\0rver]\nx=1"s,
         "server{k=a\0b},se\0rver{x=1}"s,
         {"INI parser Error: not a valid key in line 3, ignoring line."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree;
        const auto warnings = Parse(c.text, tree);
        EXPECT_THAT(warnings, ElementsAreArray(c.warnings));
        EXPECT_EQ(Dump(tree), c.tree);
    }
}

TEST(IniFileParserTest, ValidatorSeesTheNameAsWrittenAndRejectsWithItsReason) {
    std::vector<std::wstring> seen;
    const SectionValidator validator = [&seen](const std::wstring& name, std::wstring& reason) {
        seen.push_back(name);
        if (name.find(L"bad") == std::wstring::npos) return true;
        reason = L"Bad name.";
        return false;
    };
    Tree tree;
    const auto warnings = Parse(L"[ good | a ]\nk=1\n[bad]\nj=2\n[x|y|z]", tree, validator);
    EXPECT_THAT(seen, ElementsAre(L" good | a ", L"bad", L"x|y|z"));
    EXPECT_THAT(warnings,
                ElementsAre("INI parser Error at line: 3. Bad name., ignoring line.",
                            "INI parser Error: Line 4 is out of section, ignoring line.",
                            "INI parser error: invalid section in line 5. Section name can contain only one | "
                            "character, ignoring section."));
    EXPECT_EQ(Dump(tree), "good{a{k=1}}");
}

TEST(IniFileParserTest, CommentKeysCountOnAcrossParses) {
    Tree first;
    Tree second;
    Parse(L"[server]\n;a\n#b", first);
    Parse(L";dropped\n[storage]\n; c", second);
    const auto number = [](const Tree::value_type& entry) {
        EXPECT_EQ(entry.first.substr(0, 1), L";");
        return std::stoull(wstring_to_utf8(entry.first.substr(1)));
    };
    const Tree& server = first.find(L"server")->second;
    const Tree& storage = second.find(L"storage")->second;
    ASSERT_EQ(server.size(), 2u);
    ASSERT_EQ(storage.size(), 1u);
    const auto a = number(server.front());
    EXPECT_GE(a, 1u);
    EXPECT_EQ(number(server.back()), a + 1);
    EXPECT_EQ(number(storage.front()), a + 2);
    EXPECT_EQ(server.front().second.data(), L";a");
    EXPECT_EQ(storage.front().second.data(), L"; c");
}

TEST(IniFileParserTest, ReplacesTheWholeOutputTree) {
    Tree tree;
    tree.put(L"old", L"1");
    Parse(L"[server]\nk=1", tree);
    EXPECT_EQ(Dump(tree), "server{k=1}");
}

// Serves `before`, then fails once (the way a stream's decoding fails), then serves `after`.
// With `alwaysFail` every read after `before` fails.
class FailingBuffer : public std::wstreambuf {
public:
    FailingBuffer(std::wstring before, std::wstring after, bool alwaysFail = false)
        : _before(std::move(before)), _after(std::move(after)), _alwaysFail(alwaysFail) {}

protected:
    int_type underflow() override {
        ++_phase;
        if (_phase == 1 && !_before.empty()) {
            setg(_before.data(), _before.data(), _before.data() + _before.size());
            return traits_type::to_int_type(_before[0]);
        }
        if (_phase <= 2 || _alwaysFail) throw std::runtime_error("cannot decode");
        if (_phase == 3 && !_after.empty()) {
            setg(_after.data(), _after.data(), _after.data() + _after.size());
            return traits_type::to_int_type(_after[0]);
        }
        return traits_type::eof();
    }

private:
    std::wstring _before;
    std::wstring _after;
    bool _alwaysFail;
    int _phase = 0;
};

TEST(IniFileParserTest, DecodingFailureThrowsAndLeavesTheTreeUnchanged) {
    FailingBuffer buffer(L"[server]\nk=1\nj=", L"2\n");
    std::wistream in(&buffer);
    const std::locale before = in.getloc();
    Tree tree;
    tree.put(L"old", L"1");
    try {
        IniFileParser parser(in, tree);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid character encountered on line 3. UTF8 encoding is required.");
    }
    EXPECT_EQ(Dump(tree), "old=1");
    EXPECT_TRUE(in.getloc() == before);
}

// A file stream whose strict decoder fails on a byte the "C" locale cannot decode either: the
// failure must not look like the end of the input.
TEST(IniFileParserTest, FileDecodingFailureThrowsAndLeavesTheTreeUnchanged) {
    struct Case {
        const char* label;
        std::string bytes;
        unsigned line;
    };
    const Case cases[] = {
        {"bytes FF FE within a value", "[server]\nk=1\nx=\xFF\xFE\ny=2\n[other]\nz=3", 3},
        {"a lone continuation byte at a line start", "[server]\nk=1\n\x80\n", 3},
    };
    for (const auto& c : cases) {
        TempTree folder;
        const boost::filesystem::path path = folder.Write("manifest.ini", c.bytes);
        std::wifstream in(path.string(), std::ios::binary);
        in.imbue(std::locale("C.UTF-8"));
        const std::locale before = in.getloc();
        Tree tree;
        tree.put(L"old", L"1");
        EXPECT_EQ(ErrorOf([&] { IniFileParser parser(in, tree); }),
                  "Invalid character encountered on line " + std::to_string(c.line) + ". UTF8 encoding is required.")
            << c.label;
        EXPECT_EQ(Dump(tree), "old=1") << c.label;
        EXPECT_TRUE(in.getloc() == before) << c.label;
    }
}

TEST(IniFileParserTest, FileThatDecodesToItsEndIsRead) {
    TempTree folder;
    const boost::filesystem::path path = folder.Write("manifest.ini", "[server]\nk=caf\xC3\xA9\nj=2");
    std::wifstream in(path.string(), std::ios::binary);
    in.imbue(std::locale("C.UTF-8"));
    Tree tree;
    IniFileParser parser(in, tree);
    EXPECT_EQ(Dump(tree), "server{k=caf\xC3\xA9,j=2}");
}

TEST(IniFileParserTest, DecodingFailureOfTheLastBytesThrows) {
    FailingBuffer buffer(L"[server]\nk=1\nj=", L"");
    std::wistream in(&buffer);
    Tree tree;
    EXPECT_EQ(ErrorOf([&] { IniFileParser parser(in, tree); }),
              "Invalid character encountered on line 3. UTF8 encoding is required.");
    EXPECT_TRUE(tree.empty());
}

TEST(IniFileParserTest, StreamThatKeepsFailingEndsTheParse) {
    FailingBuffer buffer(L"[server]\nk=1\nj=2", L"", true);
    std::wistream in(&buffer);
    Tree tree;
    IniFileParser parser(in, tree);
    EXPECT_EQ(Dump(tree), "server{k=1,j=2}");
}

TEST(IniFileParserTest, LargeInputsParse) {
    std::wstring text =
        L"[server]\nlong=" + std::wstring(1 << 20, L'x') + L"\n[filelog|" + std::wstring(1 << 16, L'n') + L"]\nk=1\n";
    for (int i = 0; i < 20000; ++i) text += L"[parser|p" + std::to_wstring(i) + L"]\nk=" + std::to_wstring(i) + L"\n";
    Tree tree;
    const auto warnings = Parse(text, tree);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(tree.find(L"server")->second.find(L"long")->second.data().size(), size_t(1) << 20);
    EXPECT_EQ(tree.find(L"parser")->second.size(), 20000u);
    EXPECT_EQ(tree.find(L"parser")->second.find(L"p19999")->second.find(L"k")->second.data(), L"19999");
}

}  // namespace
