#include "common/utils/GzipArchive.h"

#include "common/platform/SystemInfo.h"
#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/iostreams/device/file_descriptor.hpp>
#include <boost/iostreams/stream.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

const char* const kUnexpectedEnd = "Unexpected end of file: file data is corrupted";

using FileStream = boost::iostreams::stream<boost::iostreams::file_descriptor_source>;

// " Error: <text>" for a set error number, which is then cleared; empty otherwise.
std::string TakeErrnoSuffix() {
    if (errno == 0) return std::string();
    const std::string suffix = " Error: " + platform::GetErrorText(errno);
    errno = 0;
    return suffix;
}

const char* DirectionName(std::ios_base::seekdir direction) {
    return direction == std::ios_base::beg   ? "std::ios_base::beg"
           : direction == std::ios_base::cur ? "std::ios_base::cur"
                                             : "std::ios_base::end";
}

}  // namespace

GzipArchive::GzipArchive(const std::wstring& path)
    : _description("\"" + wstring_to_utf8(path) + "\" gzip archive file") {
    errno = 0;
    boost::iostreams::file_descriptor_source source(ToPath(path).native(), std::ios_base::in | std::ios_base::binary);
    if (errno == 0 && source.is_open()) _ownedStream = std::make_unique<FileStream>(source, kInputBufferSize);
    if (errno != 0 || !source.is_open() || !_ownedStream || (_ownedStream->fail() && !_ownedStream->eof())) {
        const std::string message = "Failed to open " + _description + "." + TakeErrnoSuffix();
        Close();
        throw std::runtime_error(message);
    }
    _input = _ownedStream.get();
    OpenMember();
}

GzipArchive::GzipArchive(std::istream* input) : _description("gzip archive"), _input(input) {
    if (_input == nullptr) throw std::runtime_error("Failed to open " + _description + ".");
    OpenMember();
}

GzipArchive::~GzipArchive() = default;

void GzipArchive::InflaterEnd::operator()(z_stream* stream) const noexcept {
    inflateEnd(stream);
    delete stream;
}

void GzipArchive::Close() noexcept {
    _inflater.reset();
    _ownedStream.reset();
    _input = nullptr;
}

void GzipArchive::Fail(const std::string& message) {
    Close();
    throw std::runtime_error(message);
}

void GzipArchive::EnsureOpen() {
    if (_input == nullptr) {
        throw std::runtime_error("Cannot read " + _description + ": it was closed after an earlier error.");
    }
}

void GzipArchive::OpenMember() {
    _nameBuffer.assign(kNameBufferSize, 0);
    _inputBuffer.resize(kInputBufferSize);
    ReadHeader();
}

void GzipArchive::ReadHeader() {
    auto inflater = std::make_unique<z_stream>();
    const int init = inflateInit2(inflater.get(), 31);
    if (init != Z_OK) Fail("Error when initializing gzip stream. Zlib error code: " + std::to_string(init));
    _inflater.reset(inflater.release());

    _header = gz_header{};
    _header.name = _nameBuffer.data();
    _header.name_max = static_cast<uInt>(kNameBufferSize);
    const int headerResult = inflateGetHeader(_inflater.get(), &_header);
    if (headerResult != Z_OK) {
        Fail("Error when setting gzip header pointer. Zlib error code: " + std::to_string(headerResult));
    }

    // Z_BLOCK stops right after the header, before any output is made.
    unsigned char scratch[1024];
    while (_header.done != 1) {
        if (_inflater->avail_in == 0) {
            FillInput();
            if (_inflater->avail_in == 0) Fail(kUnexpectedEnd);
        }
        _inflater->next_out = scratch;
        _inflater->avail_out = sizeof scratch;
        const int result = inflate(_inflater.get(), Z_BLOCK);
        if (result == Z_STREAM_END) break;
        CheckInflateResult(result);
    }
    if (_header.done != 1) Fail("Provided archive does not contain gzip header.");

    // zlib leaves the name without its terminating zero when it fills the whole buffer.
    const char* name = reinterpret_cast<const char*>(_nameBuffer.data());
    _memberName = utf8_to_wstring(name, strnlen(name, kNameBufferSize));
    ToSlashes(_memberName);
    _memberTime = boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) +
                  boost::posix_time::seconds(static_cast<long>(_header.time));
    _requestedPosition = 0;
    _inflatedPosition = 0;
}

void GzipArchive::CheckInput(const char* operation) {
    // A stream that reached its end is fine; a failed or broken one is not.
    const bool ok = errno == 0 && !_input->bad() && (_input->eof() || !_input->fail());
    if (!ok) Fail(std::string("Error when trying to ") + operation + _description + "." + TakeErrnoSuffix());
}

void GzipArchive::FillInput(uInt keep) {
    errno = 0;
    _input->read(_inputBuffer.data() + keep, static_cast<std::streamsize>(_inputBuffer.size() - keep));
    const std::streamsize count = _input->gcount();
    CheckInput("read from ");
    _inflater->next_in = reinterpret_cast<Bytef*>(_inputBuffer.data());
    _inflater->avail_in = keep + static_cast<uInt>(count);
}

bool GzipArchive::StartNextMember() {
    // The two magic bytes may be split between two reads of the input.
    if (_inflater->avail_in < 2) {
        const uInt keep = _inflater->avail_in;
        if (keep == 1) _inputBuffer[0] = static_cast<char>(*_inflater->next_in);
        FillInput(keep);
    }
    // Anything else (zero padding, for one) ends the data quietly, as it does for gzip itself.
    if (_inflater->avail_in < 2 || _inflater->next_in[0] != 0x1f || _inflater->next_in[1] != 0x8b) return false;
    // Keeps the window bits; the first member's header record is not filled again.
    const int result = inflateReset(_inflater.get());
    if (result != Z_OK) Fail("Error when setting gzip header pointer. Zlib error code: " + std::to_string(result));
    return true;
}

void GzipArchive::CheckInflateResult(int result) {
    if (result == Z_NEED_DICT || result == Z_STREAM_ERROR || result == Z_DATA_ERROR || result == Z_MEM_ERROR) {
        Fail("Error when decompressing data from archive file. Zlib error code: " + std::to_string(result));
    }
}

uint32_t GzipArchive::Inflate(char* out, uint32_t count) {
    if (_finished || count == 0) return 0;
    _inflater->next_out = reinterpret_cast<Bytef*>(out);
    _inflater->avail_out = count;
    while (_inflater->avail_out > 0) {
        if (_inflater->avail_in == 0) {
            FillInput();
            if (_inflater->avail_in == 0) Fail(kUnexpectedEnd);
        }
        const int result = inflate(_inflater.get(), Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            if (StartNextMember()) continue;
            _finished = true;
            break;
        }
        CheckInflateResult(result);
    }
    const uint32_t produced = count - _inflater->avail_out;
    _inflatedPosition += produced;
    if (_finished && !_endKnown) {
        _totalSize = _inflatedPosition;
        _endKnown = true;
    }
    return produced;
}

void GzipArchive::Rewind() {
    _input->clear();
    errno = 0;
    _input->seekg(0, std::ios_base::beg);
    CheckInput("seek in ");
    const int result = inflateReset(_inflater.get());
    if (result != Z_OK) Fail("Error when setting gzip header pointer. Zlib error code: " + std::to_string(result));
    _inflater->next_in = reinterpret_cast<Bytef*>(_inputBuffer.data());
    _inflater->avail_in = 0;
    _inflatedPosition = 0;
    _finished = false;
}

void GzipArchive::MoveToRequestedPosition() {
    if (_requestedPosition < _inflatedPosition) Rewind();
    int64_t remaining = _requestedPosition - _inflatedPosition;
    if (remaining > 0 && _scratch.empty()) _scratch.resize(kInputBufferSize);
    while (remaining > 0 && !_finished) {
        const uint32_t step = static_cast<uint32_t>(std::min<int64_t>(remaining, kInputBufferSize));
        remaining -= Inflate(_scratch.data(), step);
    }
    // A target beyond the end of the data ends up at the end.
    _requestedPosition = _inflatedPosition;
}

uint32_t GzipArchive::Read(char* buffer, uint32_t count) {
    EnsureOpen();
    if (_endKnown && _requestedPosition >= _totalSize) return 0;
    MoveToRequestedPosition();
    const uint32_t produced = Inflate(buffer, count);
    _requestedPosition += produced;
    return produced;
}

int64_t GzipArchive::Seek(int64_t offset, std::ios_base::seekdir direction) {
    const int64_t base = direction == std::ios_base::beg   ? 0
                         : direction == std::ios_base::cur ? _requestedPosition
                                                           : GetSize();
    int64_t target = 0;
    const bool overflow = __builtin_add_overflow(base, offset, &target);
    if (overflow || target < 0 || (_endKnown && target > _totalSize)) {
        throw std::runtime_error("Cannot seek to given position: offset " + std::to_string(offset) + " relative to " +
                                 DirectionName(direction) + ". Position is outside of \"" +
                                 wstring_to_utf8(_memberName) + "\" file boundaries.).");
    }
    _requestedPosition = target;
    return target;
}

int64_t GzipArchive::GetSize() {
    if (_endKnown) return _totalSize;
    EnsureOpen();
    if (_scratch.empty()) _scratch.resize(kInputBufferSize);
    while (!_finished) Inflate(_scratch.data(), static_cast<uint32_t>(_scratch.size()));
    return _totalSize;
}

bool GzipArchive::IsEmpty() {
    if (_endKnown) return _totalSize == 0;
    EnsureOpen();
    if (_inflatedPosition > 0) return false;
    // With no room for output, inflate gets through headers, empty blocks and trailers (of empty
    // members too), and stops at the first byte of data.
    Bytef none = 0;
    for (;;) {
        if (_inflater->avail_in == 0) {
            FillInput();
            if (_inflater->avail_in == 0) Fail(kUnexpectedEnd);
        }
        _inflater->next_out = &none;
        _inflater->avail_out = 0;
        const uInt before = _inflater->avail_in;
        const int result = inflate(_inflater.get(), Z_SYNC_FLUSH);
        if (result == Z_STREAM_END) {
            if (StartNextMember()) continue;
            _finished = true;
            _endKnown = true;
            _totalSize = 0;
            return true;
        }
        CheckInflateResult(result);
        // Input left over (or none taken) means inflate waits for room to write data.
        if (_inflater->avail_in > 0 || _inflater->avail_in == before) return false;
    }
}
