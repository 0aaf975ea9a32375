#include "common/utils/ZipIStreamApi.h"

#include <cstdint>
#include <istream>
#include <limits>
#include <stdexcept>

namespace {

std::istream& StreamOf(voidpf stream) { return *static_cast<std::istream*>(stream); }

ZipIStreamApi& ApiOf(voidpf opaque) { return *static_cast<ZipIStreamApi*>(opaque); }

// Failed or corrupted without having reached the end.
bool Failed(const std::istream& stream) { return stream.bad() || (stream.fail() && !stream.eof()); }

}  // namespace

ZipIStreamApi::ZipIStreamApi() : _functions() {
    _functions.zopen64_file = &Open;
    _functions.zread_file = &Read;
    _functions.zwrite_file = &Write;
    _functions.ztell64_file = &Tell;
    _functions.zseek64_file = &Seek;
    _functions.zclose_file = &Close;
    _functions.zerror_file = &Error;
    _functions.opaque = this;
}

void ZipIStreamApi::RethrowPending() {
    if (_pending) {
        std::exception_ptr error = _pending;
        _pending = nullptr;
        std::rethrow_exception(error);
    }
}

void ZipIStreamApi::Keep(std::exception_ptr error) {
    if (!_pending) _pending = error;
}

voidpf ZCALLBACK ZipIStreamApi::Open(voidpf, const void* name, int) { return const_cast<void*>(name); }

uLong ZCALLBACK ZipIStreamApi::Read(voidpf opaque, voidpf stream, void* buffer, uLong size) {
    try {
        std::istream& input = StreamOf(stream);
        // A read that met the end leaves failbit, which would refuse every later seek.
        input.clear();
        input.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
        return static_cast<uLong>(input.gcount());
    } catch (...) {
        ApiOf(opaque).Keep(std::current_exception());
        return 0;
    }
}

uLong ZCALLBACK ZipIStreamApi::Write(voidpf opaque, voidpf, const void*, uLong) {
    ApiOf(opaque).Keep(
        std::make_exception_ptr(std::runtime_error("ZipIStreamApi does not support writing to stream.")));
    return 0;
}

ZPOS64_T ZCALLBACK ZipIStreamApi::Tell(voidpf opaque, voidpf stream) {
    try {
        std::istream& input = StreamOf(stream);
        input.clear();
        return static_cast<ZPOS64_T>(static_cast<std::streamoff>(input.tellg()));
    } catch (...) {
        ApiOf(opaque).Keep(std::current_exception());
        return static_cast<ZPOS64_T>(-1);
    }
}

long ZCALLBACK ZipIStreamApi::Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
    std::ios_base::seekdir direction;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        direction = std::ios_base::beg;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        direction = std::ios_base::cur;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        direction = std::ios_base::end;
        break;
    default:
        return -1;
    }
    if (offset > static_cast<ZPOS64_T>(std::numeric_limits<int64_t>::max())) return -1;
    try {
        std::istream& input = StreamOf(stream);
        input.clear();
        input.seekg(static_cast<std::streamoff>(offset), direction);
        return Failed(input) ? -1 : 0;
    } catch (...) {
        ApiOf(opaque).Keep(std::current_exception());
        return -1;
    }
}

int ZCALLBACK ZipIStreamApi::Close(voidpf, voidpf) { return 0; }

int ZCALLBACK ZipIStreamApi::Error(voidpf, voidpf stream) { return Failed(StreamOf(stream)) ? -1 : 0; }
