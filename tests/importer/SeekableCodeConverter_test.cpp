#include "importer/SeekableCodeConverter.h"

#include "common/flatlog/FLogConfig.h"
#include "tests/support/TestStreams.h"
#include "tests/support/TextEncoding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/filesystem.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/stream.hpp>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

const std::wstring kText = L"a\u00e9\n\u20ac\U0001F600z line two\r\nend";

std::string Utf8(const std::wstring& text) {
    std::string out;
    for (wchar_t w : text) {
        const auto c = static_cast<char32_t>(w);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct Encoding {
    const char* label;
    const wchar_t* charset;
    std::string mark;  // byte-order mark before the text
    bool utf8;
    bool littleEndian;

    std::string Encode(const std::wstring& text) const {
        return utf8 ? Utf8(text) : EncodeUtf16(text, littleEndian ? ByteOrder::LittleEndian : ByteOrder::BigEndian);
    }
    std::string Data(const std::wstring& text) const { return mark + Encode(text); }
};

const Encoding kEncodings[] = {
    {"UTF-8", L"UTF-8", "", true, false},
    {"UTF-8 with mark", L"UTF-8", "\xEF\xBB\xBF", true, false},
    {"UTF-8 by default", L"", "\xEF\xBB\xBF", true, false},
    {"UTF-16LE", L"UTF-16LE", "", false, true},
    {"UTF-16LE with mark", L"UTF-16LE", "\xFF\xFE", false, true},
    {"UTF-16BE", L"UTF-16BE", "", false, false},
    {"UTF-16BE with mark", L"UTF-16BE", "\xFE\xFF", false, false},
    {"big-endian mark read as UTF-16LE", L"UTF-16LE", "\xFE\xFF", false, false},
};

struct Sizes {
    size_t bytes;
    size_t area;
};
const Sizes kSizes[] = {{1, 1}, {16, 3}, {17, 2}, {SeekableCodeConverter::kDefaultByteBufferSize, 16384}};

std::wstring ReadAll(std::wistream& stream) { return ReadWideStream(stream, 5); }

std::streamoff Tell(std::wistream& stream) {
    stream.clear();
    return stream.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
}

TEST(TextStreamTest, DecodesEveryEncodingWithAndWithoutMarksAtAnyBufferSize) {
    for (const auto& encoding : kEncodings) {
        for (const auto& sizes : kSizes) {
            const std::string data = encoding.Data(kText);
            std::istringstream bytes(data);
            TextStreamLayers layers;
            std::wistream* stream = layers.Open(bytes, encoding.charset, sizes.bytes, sizes.area);
            EXPECT_EQ(ReadAll(*stream), kText) << encoding.label << ", buffers " << sizes.bytes;
            EXPECT_EQ(Tell(*stream), static_cast<std::streamoff>(data.size())) << encoding.label;
        }
    }
}

TEST(TextStreamTest, PositionIsTheByteOffsetOfTheNextCharacter) {
    for (const auto& encoding : kEncodings) {
        for (const auto& sizes : kSizes) {
            for (size_t read = 0; read <= kText.size(); ++read) {
                std::istringstream bytes(encoding.Data(kText));
                TextStreamLayers layers;
                std::wistream* stream = layers.Open(bytes, encoding.charset, sizes.bytes, sizes.area);
                std::wstring head(read, L'\0');
                stream->read(&head[0], static_cast<std::streamsize>(read));
                ASSERT_EQ(head, kText.substr(0, read));
                // Before anything is decoded the stream stands at the start of the data.
                const std::streamoff expected =
                    read == 0 ? 0 : static_cast<std::streamoff>(encoding.mark.size() + encoding.Encode(head).size());
                EXPECT_EQ(Tell(*stream), expected) << encoding.label << " after " << read;
                // Asking again moves nothing.
                EXPECT_EQ(Tell(*stream), expected);
                EXPECT_EQ(ReadAll(*stream), kText.substr(read));
            }
        }
    }
}

TEST(TextStreamTest, RewindsUnconsumedTextTheWayTheExtractorDoes) {
    for (const auto& encoding : kEncodings) {
        std::istringstream bytes(encoding.Data(kText));
        TextStreamLayers layers;
        std::wistream* stream = layers.Open(bytes, encoding.charset, 16, 4);
        std::wstring all = ReadAll(*stream);
        ASSERT_EQ(all, kText);

        // Say the last 6 characters were read but not consumed.
        const std::wstring unconsumed = kText.substr(kText.size() - 6);
        const Codecvt& facet = std::use_facet<Codecvt>(stream->getloc());
        std::mbstate_t state{};
        std::vector<char> encoded(unconsumed.size() * 6);
        const wchar_t* fromNext = nullptr;
        char* toNext = nullptr;
        ASSERT_EQ(facet.out(state, unconsumed.data(), unconsumed.data() + unconsumed.size(), fromNext, encoded.data(),
                            encoded.data() + encoded.size(), toNext),
                  Codecvt::ok);
        const std::streamoff position = Tell(*stream);
        const std::streamoff target = position - (toNext - encoded.data());
        EXPECT_EQ(stream->rdbuf()->pubseekpos(target, std::ios_base::in), target) << encoding.label;
        EXPECT_EQ(ReadAll(*stream), unconsumed) << encoding.label;
    }
}

TEST(TextStreamTest, SeeksFromTheStartTheCurrentPositionAndTheEnd) {
    for (const auto& encoding : kEncodings) {
        const std::string data = encoding.Data(kText);
        std::istringstream bytes(data);
        TextStreamLayers layers;
        std::wistream* stream = layers.Open(bytes, encoding.charset, 16, 3);
        ReadAll(*stream);
        std::streambuf::pos_type end = stream->rdbuf()->pubseekoff(0, std::ios_base::end, std::ios_base::in);
        EXPECT_EQ(end, static_cast<std::streamoff>(data.size()));
        EXPECT_EQ(ReadAll(*stream), L"");

        // Back to the start: the byte-order mark is skipped again.
        stream->clear();
        stream->seekg(0);
        EXPECT_EQ(ReadAll(*stream), kText) << encoding.label;

        // The third character's offset, then one character on from there.
        const std::streamoff third =
            static_cast<std::streamoff>(encoding.mark.size() + encoding.Encode(kText.substr(0, 2)).size());
        stream->clear();
        stream->seekg(third);
        EXPECT_EQ(stream->get(), static_cast<std::wint_t>(kText[2]));
        const std::streamoff width = static_cast<std::streamoff>(encoding.Encode(kText.substr(3, 1)).size());
        const std::streamoff here = Tell(*stream);
        EXPECT_EQ(stream->rdbuf()->pubseekoff(width, std::ios_base::cur, std::ios_base::in), here + width);
        EXPECT_EQ(ReadAll(*stream), kText.substr(4)) << encoding.label;
    }
}

TEST(TextStreamTest, KeepsAByteOrderMarkOnlyWhenItIsNotAtTheStart) {
    std::istringstream bytes(
        "\xEF\xBB\xBF"
        "a\xEF\xBB\xBF"
        "b");
    TextStreamLayers layers;
    EXPECT_EQ(ReadAll(*layers.Open(bytes, L"UTF-8")), L"a\uFEFFb");

    std::istringstream onlyMark("\xEF\xBB\xBF");
    std::wistream* stream = layers.Open(onlyMark, L"UTF-8");
    EXPECT_EQ(ReadAll(*stream), L"");
    EXPECT_EQ(Tell(*stream), 3);

    std::istringstream empty("");
    stream = layers.Open(empty, L"UTF-16LE");
    EXPECT_EQ(ReadAll(*stream), L"");
    EXPECT_EQ(Tell(*stream), 0);
}

TEST(TextStreamTest, BadBytesBecomeReplacementCharactersAndNeverEndTheText) {
    struct Case {
        const wchar_t* charset;
        std::string data;
        std::wstring text;
    };
    const Case cases[] = {
        {L"UTF-8",
         "a\x80"
         "b",
         L"a\uFFFDb"},
        {L"UTF-8", "a\xE2\x41", L"a\uFFFDA"},
        {L"UTF-8", "ab\xE2\x82", L"ab\uFFFD"},                 // cut by the end of the data
        {L"UTF-16LE", std::string("a\0b", 3), L"a\uFFFD"},     // an odd trailing byte
        {L"UTF-16LE", std::string("\x3D\xD8", 2), L"\uFFFD"},  // a lone high surrogate at the end
    };
    for (const auto& c : cases) {
        for (const auto& sizes : kSizes) {
            std::istringstream bytes(c.data);
            TextStreamLayers layers;
            std::wistream* stream = layers.Open(bytes, c.charset, sizes.bytes, sizes.area);
            EXPECT_EQ(ReadAll(*stream), c.text) << "case #" << (&c - cases);
            EXPECT_EQ(Tell(*stream), static_cast<std::streamoff>(c.data.size()));
        }
    }
}

// Delivers its text, then fails the way a device with a read error does.
class FailingBuffer : public std::streambuf {
public:
    explicit FailingBuffer(std::string text) : _text(std::move(text)) {
        setg(&_text[0], &_text[0], &_text[0] + _text.size());
    }

protected:
    int_type underflow() override { throw std::ios_base::failure("disk on fire"); }

private:
    std::string _text;
};

TEST(TextStreamTest, AReadErrorBelowReachesTheReaderAsAnException) {
    FailingBuffer buffer("first line\nsecond");
    std::istream bytes(&buffer);
    TextStreamLayers layers;
    std::wistream* stream = layers.Open(bytes, L"UTF-8", 4, 2);
    wchar_t text[64];
    try {
        stream->read(text, 64);
        FAIL() << "no exception; read " << stream->gcount();
    } catch (const std::ios_base::failure& error) {
        EXPECT_THAT(error.what(), ::testing::HasSubstr("disk on fire"));
    }
    EXPECT_TRUE(stream->bad());
    EXPECT_FALSE(stream->eof());
}

TEST(TextStreamTest, ASystemReadErrorOfAFileDescriptorIsNotAnEndOfFile) {
    // Reading a folder's descriptor fails with EISDIR.
    boost::iostreams::stream<boost::iostreams::file_descriptor_source> bytes(
        boost::iostreams::file_descriptor_source(boost::filesystem::temp_directory_path().native()));
    ASSERT_TRUE(bytes.is_open());
    TextStreamLayers layers;
    std::wistream* stream = layers.Open(bytes, L"UTF-16BE");
    EXPECT_THROW(stream->get(), std::ios_base::failure);
}

TEST(TextStreamTest, OpeningAgainReplacesTheLayers) {
    std::istringstream first("first");
    std::istringstream second(std::string("\xFF\xFEs\0e\0c\0", 8));
    TextStreamLayers layers;
    std::wistream* stream = layers.Open(first, L"UTF-8");
    EXPECT_EQ(stream->get(), L'f');
    stream = layers.Open(second, L"UTF-16LE");
    EXPECT_EQ(ReadAll(*stream), L"sec");
    layers.Reset();
    layers.Reset();
}

}  // namespace
