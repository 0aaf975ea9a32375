// A file read the way the importer reads it: the single-file reader's text stream in the
// section's character set, split into entries by the extractor.
#include "common/core/LogExtractor.h"
#include "common/utils/StringConv.h"
#include "importer/FileSourceReader.h"
#include "tests/support/TempTree.h"
#include "tests/support/TextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
    const std::vector<std::wstring> expected = {L"1 caf\u00E9 start\n  more \U0001F600", L"2 second", L"3 last"};
    struct Case {
        const char* name;
        std::wstring charset;
        std::string bytes;
    };
    const Case cases[] = {
        {"utf-8", L"UTF-8", wstring_to_utf8(text)},
        {"utf-8 with byte-order mark", L"UTF-8", "\xEF\xBB\xBF" + wstring_to_utf8(text)},
        {"unknown charset reads utf-8", L"LATIN1", wstring_to_utf8(text)},
        {"utf-16le", L"UTF-16LE", EncodeUtf16(text, ByteOrder::LittleEndian)},
        {"utf-16le with byte-order mark", L"UTF-16LE", "\xFF\xFE" + EncodeUtf16(text, ByteOrder::LittleEndian)},
        {"utf-16be", L"UTF-16BE", EncodeUtf16(text, ByteOrder::BigEndian)},
        {"utf-16be with byte-order mark", L"UTF-16BE", "\xFE\xFF" + EncodeUtf16(text, ByteOrder::BigEndian)},
        {"utf-16le file read with the big-endian setting follows its mark", L"UTF-16BE",
         "\xFF\xFE" + EncodeUtf16(text, ByteOrder::LittleEndian)},
    };
    for (const Case& c : cases) {
        TempTree tree;
        EXPECT_EQ(Extract(tree.Write("app.log", c.bytes), c.charset), expected) << c.name;
    }
}

}  // namespace
