#include "common/cfapi/GzipBody.h"

#include "common/cfapi/CurlException.h"

#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Room for the worst case: stored blocks (5 header bytes per 64 KiB) plus the gzip wrapper,
// with margin for the block headers the compressor may try first.
size_t WorstCaseSize(size_t input) { return input + input / 1024 * 5 + ISAL_DEF_MAX_HDR_SIZE + 1024; }

}  // namespace

std::string GzipBody(std::string_view body) {
    if (body.empty()) return std::string();
    const size_t outputSize = WorstCaseSize(body.size());
    if (body.size() > std::numeric_limits<uint32_t>::max() || outputSize > std::numeric_limits<uint32_t>::max()) {
        throw CurlException("Cannot gzip", 0, 1);
    }
    // A fresh stream per body: reusing a streaming state would lose the gzip header of every
    // body after the first on the library version we build with.
    thread_local std::unique_ptr<isal_zstream> stream(new isal_zstream);
    thread_local std::vector<uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
    isal_deflate_stateless_init(stream.get());
    stream->level = 1;
    stream->level_buf = levelBuffer.data();
    stream->level_buf_size = static_cast<uint32_t>(levelBuffer.size());
    stream->gzip_flag = IGZIP_GZIP;
    stream->end_of_stream = 1;
    stream->flush = NO_FLUSH;

    // The worst case is about the body's size, the result a tenth of it: compressing into a
    // kept buffer and copying out the result costs less than clearing worst-case room per body.
    thread_local std::vector<uint8_t> output;
    if (output.size() < outputSize) output.resize(outputSize);
    stream->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(body.data()));
    stream->avail_in = static_cast<uint32_t>(body.size());
    stream->next_out = output.data();
    stream->avail_out = static_cast<uint32_t>(outputSize);
    if (isal_deflate_stateless(stream.get()) != COMP_OK || stream->avail_in != 0) {
        throw CurlException("Cannot gzip", 0, 1);
    }
    return std::string(reinterpret_cast<const char*>(output.data()), stream->total_out);
}
