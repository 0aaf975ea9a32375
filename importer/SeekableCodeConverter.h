// The text side of a source file: decodes a byte stream into wide characters with the
// code-conversion facet of a charset locale, and keeps byte positions exact so that a reader
// can ask where the next character starts in the data and seek back to it.
//
// Layers, each over the one below: the byte stream (owned by the file), the
// SeekableCodeConverter, its StreamBuffer, and the std::wistream handed to the reader.
// TextStreamLayers owns the upper three and tears them down from the top.
#pragma once

#include <cstddef>
#include <cwchar>
#include <ios>
#include <istream>
#include <locale>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

class SeekableCodeConverter {
public:
    static constexpr size_t kDefaultByteBufferSize = 65536;

    // Decodes what `bytes` holds from its current position on, which counts as data offset 0.
    // The stream must outlive the converter; it is read through its stream buffer, so that an
    // exception of the device beneath (a read error, corrupt compressed data) reaches the
    // caller unchanged. The locale must hold a std::codecvt<wchar_t, char, std::mbstate_t>.
    SeekableCodeConverter(std::istream& bytes, const std::locale& locale,
                          size_t byteBufferSize = kDefaultByteBufferSize);
    SeekableCodeConverter(const SeekableCodeConverter&) = delete;
    SeekableCodeConverter& operator=(const SeekableCodeConverter&) = delete;

    void Imbue(const std::locale& locale);
    const std::locale& GetLocale() const { return _locale; }

    // Decodes at least one and at most `count` characters; 0 only at the end of the data.
    // With the UTF-8 facet, a byte-order mark at data offset 0 is skipped. Bytes the facet
    // cannot decode at the end of the data become one U+FFFD.
    size_t Read(wchar_t* destination, size_t count);

    // Data offset just after the first `characters` characters of the last Read.
    std::streamoff PositionInLastRead(size_t characters) const;
    // Data offset of the next character Read would deliver.
    std::streamoff Position() const { return _bufferPosition + static_cast<std::streamoff>(_begin); }

    // Drops everything decoded or buffered and seeks the byte stream: an offset from the start,
    // from Position(), or from the end. Returns the new data offset, or -1 when the byte stream
    // refuses; a device that throws on a bad target throws through. A seek to offset 0 starts
    // decoding afresh (byte-order detection included); elsewhere the byte order found so far
    // is kept.
    std::streamoff Seek(std::streamoff offset, std::ios_base::seekdir way);

    // The wide stream buffer over a converter: a get area of decoded characters whose
    // positions are the converter's byte offsets. A position query (a seek by 0 from the
    // current position) moves nothing; every other seek empties the get area and goes to the
    // converter.
    class StreamBuffer : public std::wstreambuf {
    public:
        static constexpr size_t kDefaultAreaSize = 16384;

        explicit StreamBuffer(SeekableCodeConverter& converter, size_t areaSize = kDefaultAreaSize);

    protected:
        int_type underflow() override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;
        void imbue(const std::locale& locale) override;

    private:
        std::streamoff Tell() const;

        SeekableCodeConverter& _converter;
        std::vector<wchar_t> _area;
    };

private:
    void Fill();
    bool IsUtf8Facet() const;
    size_t ReadReplacement(wchar_t* destination, size_t bytes);

    std::streambuf& _bytes;
    std::locale _locale;
    const std::codecvt<wchar_t, char, std::mbstate_t>* _facet;
    std::mbstate_t _state{};
    std::vector<char> _buffer;
    size_t _begin = 0;  // undecoded bytes are [_begin, _end)
    size_t _end = 0;
    std::streamoff _bufferPosition = 0;  // data offset of _buffer[0]
    bool _endOfData = false;
    bool _atDataStart = true;
    // Where the characters of the last Read came from, to turn a count of them into bytes.
    std::mbstate_t _lastState{};
    size_t _lastBegin = 0;
    size_t _lastBytes = 0;
    size_t _lastCount = 0;
};

// The text-stream layers of one open file over its byte stream. Replacing or destroying them
// goes from the top: the wide stream, its buffer, then the converter.
class TextStreamLayers {
public:
    TextStreamLayers() = default;
    ~TextStreamLayers() { Reset(); }
    TextStreamLayers(const TextStreamLayers&) = delete;
    TextStreamLayers& operator=(const TextStreamLayers&) = delete;

    // Builds the layers over `bytes` (which must outlive them) for the charset, replacing any
    // earlier ones. The stream is imbued with the charset locale (so a reader can take its
    // facet) and throws on a read error instead of ending quietly: its exception mask is badbit.
    std::wistream* Open(std::istream& bytes, const std::wstring& charset,
                        size_t byteBufferSize = SeekableCodeConverter::kDefaultByteBufferSize,
                        size_t areaSize = SeekableCodeConverter::StreamBuffer::kDefaultAreaSize);
    void Reset();

private:
    std::unique_ptr<SeekableCodeConverter> _converter;
    std::unique_ptr<SeekableCodeConverter::StreamBuffer> _buffer;
    std::unique_ptr<std::wistream> _stream;
};
