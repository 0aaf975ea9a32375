// A file read the way the importer reads it: the single-file reader's text stream in the
// section's character set, split into entries by the extractor.
#include "common/core/LogExtractor.h"
#include "common/utils/StringConv.h"
#include "importer/FileSourceReader.h"
#include "tests/support/TempTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Utf16(const std::wstring& text, bool bigEndian) {
    std::string bytes;
    for (wchar_t c : text) {
        auto put = [&](unsigned unit) {
            const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
            bytes += bigEndian ? high : low;
            bytes += bigEndian ? low : high;
        };
        const auto code = static_cast<unsigned>(c);
        if (code > 0xFFFF) {
            put(0xD800 + ((code - 0x10000) >> 10));
            put(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            put(code);
        }
    }
    return bytes;
}

std::vector<std::wstring> Extract(const boost::filesystem::path& path, const std::wstring& charset) {
    std::vector<std::wstring> entries;
    LogExtractor extractor(L"^\\d", [&entries](LogExtractor::EntryList& list) {
        entries.insert(entries.end(), list.begin(), list.end());
    });
    extractor.SetRetryCount(0);
    FileSourceReader reader(utf8_to_wstring(path.string()));
    SourceReaderInterface::FileInterface* file = reader.GetNextFile();
    if (!file) throw std::runtime_error("no file");
    std::wistream* stream = file->OpenTextStream(charset);
    if (!stream) throw std::runtime_error("no stream");
    extractor.Extract(*stream);
    return entries;
}

TEST(TextPathTest, EveryCharsetGivesTheSameEntries) {
    const std::wstring text = L"1 caf\u00E9 start\n  more \U0001F600\n2 second\r\n3 last";
    const std::vector<std::wstring> expected = {L"1 caf\u00E9 start\n  more \U0001F600", L"2 second",
                                                L"3 last"};
    struct Case {
        const char* name;
        std::wstring charset;
        std::string bytes;
    };
    const Case cases[] = {
        {"utf-8", L"UTF-8", wstring_to_utf8(text)},
        {"utf-8 with byte-order mark", L"UTF-8", "\xEF\xBB\xBF" + wstring_to_utf8(text)},
        {"unknown charset reads utf-8", L"LATIN1", wstring_to_utf8(text)},
        {"utf-16le", L"UTF-16LE", Utf16(text, false)},
        {"utf-16le with byte-order mark", L"UTF-16LE", "\xFF\xFE" + Utf16(text, false)},
        {"utf-16be", L"UTF-16BE", Utf16(text, true)},
        {"utf-16be with byte-order mark", L"UTF-16BE", "\xFE\xFF" + Utf16(text, true)},
        {"utf-16le file read with the big-endian setting follows its mark", L"UTF-16BE",
         "\xFF\xFE" + Utf16(text, false)},
    };
    for (const Case& c : cases) {
        TempTree tree;
        EXPECT_EQ(Extract(tree.Write("app.log", c.bytes), c.charset), expected) << c.name;
    }
}

}  // namespace
