// The zip library's file functions over a byte stream, so that an archive lying inside another
// archive can be read from its parent's stream. The "file name" given to the zip library's open
// is the std::istream* itself.
#pragma once

#include <exception>

#include <minizip/ioapi.h>

class ZipIStreamApi {
public:
    ZipIStreamApi();
    ZipIStreamApi(const ZipIStreamApi&) = delete;
    ZipIStreamApi& operator=(const ZipIStreamApi&) = delete;

    // The table to pass to the zip library's open; valid while this object lives.
    zlib_filefunc64_def* GetFileFunctions() { return &_functions; }

    // No exception may unwind through the zip library's C code: the functions catch whatever
    // the stream throws, keep the first exception and report a failure to the library. Call
    // this after each library call to throw it (and forget it).
    void RethrowPending();

private:
    static voidpf ZCALLBACK Open(voidpf opaque, const void* name, int mode);
    static uLong ZCALLBACK Read(voidpf opaque, voidpf stream, void* buffer, uLong size);
    static uLong ZCALLBACK Write(voidpf opaque, voidpf stream, const void* buffer, uLong size);
    static ZPOS64_T ZCALLBACK Tell(voidpf opaque, voidpf stream);
    static long ZCALLBACK Seek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
    static int ZCALLBACK Close(voidpf opaque, voidpf stream);
    static int ZCALLBACK Error(voidpf opaque, voidpf stream);

    void Keep(std::exception_ptr error);

    zlib_filefunc64_def _functions;
    std::exception_ptr _pending;
};
