#include "importer/SeekableCodeConverter.h"

#include "common/flatlog/FLogConfig.h"
#include "common/utils/CodeCvtUTF8.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

using Codecvt = std::codecvt<wchar_t, char, std::mbstate_t>;

constexpr wchar_t kReplacementChar = 0xFFFD;
// More undecodable bytes than any facet's longest sequence: the facet is stuck, not waiting.
constexpr size_t kStuckBytes = 8;
constexpr size_t kMinimumByteBuffer = 2 * kStuckBytes;

}  // namespace

SeekableCodeConverter::SeekableCodeConverter(std::istream& bytes, const std::locale& locale, size_t byteBufferSize)
    : _bytes(*bytes.rdbuf()),
      _locale(locale),
      _facet(&std::use_facet<Codecvt>(_locale)),
      _buffer(std::max(byteBufferSize, kMinimumByteBuffer)) {}

void SeekableCodeConverter::Imbue(const std::locale& locale) {
    _locale = locale;
    _facet = &std::use_facet<Codecvt>(_locale);
}

bool SeekableCodeConverter::IsUtf8Facet() const { return dynamic_cast<const CodeCvtUTF8*>(_facet) != nullptr; }

void SeekableCodeConverter::Fill() {
    if (_begin > 0) {
        std::memmove(_buffer.data(), _buffer.data() + _begin, _end - _begin);
        _bufferPosition += static_cast<std::streamoff>(_begin);
        _end -= _begin;
        _begin = 0;
    }
    const std::streamsize got =
        _bytes.sgetn(_buffer.data() + _end, static_cast<std::streamsize>(_buffer.size() - _end));
    if (got <= 0) {
        _endOfData = true;
    } else {
        _end += static_cast<size_t>(got);
    }
}

size_t SeekableCodeConverter::ReadReplacement(wchar_t* destination, size_t bytes) {
    destination[0] = kReplacementChar;
    _lastState = _state;
    _lastBegin = _begin;
    _lastBytes = bytes;
    _lastCount = 1;
    _begin += bytes;
    return 1;
}

size_t SeekableCodeConverter::Read(wchar_t* destination, size_t count) {
    _lastCount = 0;
    if (count == 0) return 0;
    for (;;) {
        if (_atDataStart) {
            if (_end - _begin < 3 && !_endOfData) {
                Fill();
                continue;
            }
            _atDataStart = false;
            // The UTF-8 facet would decode a byte-order mark as U+FEFF at the start of the text.
            static const char kUtf8Mark[] = {'\xEF', '\xBB', '\xBF'};
            if (_end - _begin >= 3 && std::memcmp(_buffer.data() + _begin, kUtf8Mark, 3) == 0 && IsUtf8Facet()) {
                _begin += 3;
            }
        }
        if (_begin < _end) {
            const std::mbstate_t before = _state;
            const char* from = _buffer.data() + _begin;
            const char* fromNext = from;
            wchar_t* toNext = destination;
            const auto result =
                _facet->in(_state, from, _buffer.data() + _end, fromNext, destination, destination + count, toNext);
            const size_t produced = static_cast<size_t>(toNext - destination);
            if (produced > 0) {
                _lastState = before;
                _lastBegin = _begin;
                _lastBytes = static_cast<size_t>(fromNext - from);
                _lastCount = produced;
                _begin += _lastBytes;
                return produced;
            }
            _begin += static_cast<size_t>(fromNext - from);  // a byte-order mark, say
            const bool stuck = result == Codecvt::partial ? _end - _begin >= kStuckBytes : result != Codecvt::ok;
            if (stuck && _begin < _end) return ReadReplacement(destination, 1);
        }
        if (_endOfData) {
            if (_begin < _end) return ReadReplacement(destination, _end - _begin);
            return 0;
        }
        Fill();
    }
}

std::streamoff SeekableCodeConverter::PositionInLastRead(size_t characters) const {
    if (_lastCount == 0 || characters >= _lastCount) return Position();
    const std::streamoff start = _bufferPosition + static_cast<std::streamoff>(_lastBegin);
    if (characters == 0) return start;
    std::mbstate_t state = _lastState;
    const char* from = _buffer.data() + _lastBegin;
    return start + _facet->length(state, from, from + _lastBytes, characters);
}

std::streamoff SeekableCodeConverter::Seek(std::streamoff offset, std::ios_base::seekdir way) {
    if (way == std::ios_base::cur) {
        offset += Position();
        way = std::ios_base::beg;
    }
    _begin = _end = 0;
    _lastCount = 0;
    _endOfData = false;
    const std::streamoff position = _bytes.pubseekoff(offset, way, std::ios_base::in);
    if (position < 0) {
        // The next read starts wherever the device stands now.
        const std::streamoff here = _bytes.pubseekoff(0, std::ios_base::cur, std::ios_base::in);
        _bufferPosition = here < 0 ? 0 : here;
        return -1;
    }
    _bufferPosition = position;
    if (position == 0) {
        _state = std::mbstate_t();
        _atDataStart = true;
    }
    return position;
}

SeekableCodeConverter::StreamBuffer::StreamBuffer(SeekableCodeConverter& converter, size_t areaSize)
    : _converter(converter), _area(std::max<size_t>(areaSize, 1)) {}

SeekableCodeConverter::StreamBuffer::int_type SeekableCodeConverter::StreamBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Empty first, so that the area stays consistent when the read throws.
    setg(_area.data(), _area.data(), _area.data());
    const size_t count = _converter.Read(_area.data(), _area.size());
    if (count == 0) return traits_type::eof();
    setg(_area.data(), _area.data(), _area.data() + count);
    return traits_type::to_int_type(*gptr());
}

std::streamoff SeekableCodeConverter::StreamBuffer::Tell() const {
    if (eback() == nullptr) return _converter.Position();
    return _converter.PositionInLastRead(static_cast<size_t>(gptr() - eback()));
}

SeekableCodeConverter::StreamBuffer::pos_type SeekableCodeConverter::StreamBuffer::seekoff(
    off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) {
    if ((which & std::ios_base::in) == 0) return pos_type(off_type(-1));
    if (way == std::ios_base::cur) {
        if (offset == 0) return pos_type(Tell());
        offset += Tell();
        way = std::ios_base::beg;
    }
    setg(nullptr, nullptr, nullptr);
    return pos_type(_converter.Seek(offset, way));
}

SeekableCodeConverter::StreamBuffer::pos_type SeekableCodeConverter::StreamBuffer::seekpos(
    pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

void SeekableCodeConverter::StreamBuffer::imbue(const std::locale& locale) { _converter.Imbue(locale); }

std::wistream* TextStreamLayers::Open(std::istream& bytes, const std::wstring& charset, size_t byteBufferSize,
                                      size_t areaSize) {
    Reset();
    const std::unique_ptr<std::locale> locale = CreateCharsetLocale(charset);
    _converter = std::make_unique<SeekableCodeConverter>(bytes, *locale, byteBufferSize);
    _buffer = std::make_unique<SeekableCodeConverter::StreamBuffer>(*_converter, areaSize);
    _stream = std::make_unique<std::wistream>(_buffer.get());
    _stream->imbue(*locale);
    _stream->exceptions(std::ios_base::badbit);
    return _stream.get();
}

void TextStreamLayers::Reset() {
    _stream.reset();
    _buffer.reset();
    _converter.reset();
}
