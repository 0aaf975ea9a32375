// Small helpers the tests share for reading streams and catching errors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <ios>
#include <istream>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

// Reads a wide stream to its end, `chunk` characters at a time (small chunks exercise the
// stream's buffer edges). An exception of the stream passes through.
inline std::wstring ReadWideStream(std::wistream& stream, size_t chunk = 4096) {
    std::wstring text;
    std::vector<wchar_t> buffer(chunk);
    for (;;) {
        stream.read(buffer.data(), static_cast<std::streamsize>(chunk));
        text.append(buffer.data(), static_cast<size_t>(stream.gcount()));
        if (!stream) break;
    }
    return text;
}

// The message of the exception that `action` throws, or "no error".
inline std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// Serves a text in reads of random size up to `maxPiece` characters; may find nothing once at
// `dryAt` (a stream that ran dry for a moment) and fails for good from `failAt` on ("the member's
// data is corrupt"), as a damaged archive member does. Seeks within the text. The text must
// outlive the buffer.
template <class Char>
class PieceStreamBuffer : public std::basic_streambuf<Char> {
public:
    using Base = std::basic_streambuf<Char>;
    using typename Base::int_type;
    using typename Base::off_type;
    using typename Base::pos_type;
    using typename Base::traits_type;

    PieceStreamBuffer(const std::basic_string<Char>& text, std::uint32_t seed, size_t maxPiece, size_t failAt,
                      size_t dryAt)
        : _text(text), _rng(seed), _maxPiece(maxPiece), _failAt(failAt), _dryAt(dryAt) {}

    size_t Position() const { return _position; }

protected:
    std::streamsize xsgetn(Char* out, std::streamsize count) override {
        if (_position >= _failAt) throw std::runtime_error("the member's data is corrupt");
        if (_position >= _dryAt && !_dried) {
            _dried = true;
            return 0;
        }
        const size_t piece = std::uniform_int_distribution<size_t>(1, _maxPiece)(_rng);
        size_t n = std::min({static_cast<size_t>(count), piece, _text.size() - _position});
        if (_dryAt > _position) n = std::min(n, _dryAt - _position);
        if (_failAt > _position) n = std::min(n, _failAt - _position);
        std::copy_n(_text.data() + _position, n, out);
        _position += n;
        return static_cast<std::streamsize>(n);
    }
    int_type underflow() override { return traits_type::eof(); }
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override {
        const off_type base = way == std::ios_base::beg   ? 0
                              : way == std::ios_base::cur ? off_type(_position)
                                                          : off_type(_text.size());
        if (base + offset < 0 || base + offset > off_type(_text.size())) return pos_type(off_type(-1));
        _position = static_cast<size_t>(base + offset);
        return pos_type(base + offset);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    const std::basic_string<Char>& _text;
    std::mt19937 _rng;
    size_t _maxPiece;
    size_t _failAt;
    size_t _dryAt;
    bool _dried = false;
    size_t _position = 0;
};
