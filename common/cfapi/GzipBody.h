// Request bodies as one gzip member each, compressed with ISA-L's igzip at level 1 in a single
// stateless call (much faster than zlib's deflate stream at a slightly better ratio).
//
// Contract: an empty body stays empty (it is sent empty). Any other body comes back as one
// complete gzip member that zlib, gzip and other readers decode to the same bytes. A body the
// compressor cannot take (larger than 4 GiB, or an internal failure) throws CurlException
// "Cannot gzip" (code 0, transport 1). Thread-safe: each thread keeps its own work buffers,
// the output room as large as the largest body it compressed.
#pragma once

#include <string>
#include <string_view>

std::string GzipBody(std::string_view body);
