// Archives built in memory for tests: gzip members (with or without a stored name and time)
// through zlib, and tar archives through a small ustar writer that can also write GNU long-name
// records, ustar prefixes, signed checksums and damaged headers.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace testarchive {

struct GzipOptions {
    const char* name = nullptr;  // stored in the header when set
    uint32_t time = 0;           // 0: no time stored
    int level = Z_DEFAULT_COMPRESSION;
    // Emits a full flush (an empty stored block) before the data.
    bool flushFirst = false;
};

inline std::string Deflate(const std::string& data, int windowBits, const GzipOptions& options) {
    z_stream stream{};
    if (deflateInit2(&stream, options.level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    gz_header header{};
    if (windowBits > 15) {
        header.name = reinterpret_cast<Bytef*>(const_cast<char*>(options.name));
        header.time = options.time;
        header.os = 3;
        deflateSetHeader(&stream, &header);
    }
    std::string out;
    char buffer[65536];
    auto pump = [&](int flush) {
        int result;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    };
    if (options.flushFirst) {
        stream.avail_in = 0;
        pump(Z_FULL_FLUSH);
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    pump(Z_FINISH);
    deflateEnd(&stream);
    return out;
}

inline std::string Gzip(const std::string& data, const GzipOptions& options = {}) { return Deflate(data, 31, options); }
// The zlib wrapper, not gzip.
inline std::string ZlibCompress(const std::string& data) { return Deflate(data, 15, {}); }

// Text of `size` bytes in lines of 100 bytes (99 characters and a line end).
inline std::string LogText(size_t size, unsigned seed = 1) {
    std::string text;
    text.reserve(size + 100);
    unsigned value = seed;
    for (size_t line = 0; text.size() < size; ++line) {
        value = value * 1103515245u + 12345u;
        char head[64];
        const int length = std::snprintf(head, sizeof head, "2024-01-01 00:00:%02zu.%06u INFO line %zu value %u ",
                                         line % 60, value % 1000000, line, value >> 8);
        std::string row(head, static_cast<size_t>(length));
        while (row.size() < 99) row += static_cast<char>('a' + (row.size() + line) % 26);
        row.resize(99);
        text += row;
        text += '\n';
    }
    text.resize(size);
    return text;
}

// Bytes of poor compressibility, for positions that must not line up with anything.
inline std::string MixedBytes(size_t size, unsigned seed = 7) {
    std::string bytes(size, '\0');
    unsigned value = seed;
    for (size_t i = 0; i < size; ++i) {
        value = value * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>((i % 3 == 0) ? (value >> 24) : 'a' + (value >> 28));
    }
    return bytes;
}

class TarWriter {
public:
    struct Entry {
        Entry() = default;
        Entry(std::string name_, std::string data_, char type_ = '0')
            : name(std::move(name_)), data(std::move(data_)), type(type_) {}

        std::string name;
        std::string data;
        char type = '0';
        uint64_t time = 1600000000;
        std::string prefix;           // the ustar prefix field
        bool signedChecksum = false;  // checksum over the bytes taken as signed
        bool badChecksum = false;
        int64_t sizeField = -1;              // stored size when not the data's length (data is written as given)
        const char* rawSizeField = nullptr;  // 12 bytes written as they are
    };

    TarWriter& Add(const Entry& entry) {
        std::string header = Header(entry);
        _bytes += header;
        _bytes += entry.data;
        Pad();
        return *this;
    }

    TarWriter& File(const std::string& name, const std::string& data, uint64_t time = 1600000000) {
        Entry entry;
        entry.name = name;
        entry.data = data;
        entry.time = time;
        return Add(entry);
    }

    // A GNU long-name record ('L') holding the name, then the member with the name cut to 100.
    TarWriter& LongNameFile(const std::string& name, const std::string& data, char type = '0') {
        Entry record;
        record.name = "././@LongLink";
        record.type = 'L';
        record.data = name + '\0';
        record.time = 0;
        Add(record);
        Entry entry;
        entry.name = name.substr(0, 100);
        entry.data = data;
        entry.type = type;
        return Add(entry);
    }

    // Bytes added as they are (no padding).
    TarWriter& Raw(const std::string& bytes) {
        _bytes += bytes;
        return *this;
    }

    // The archive with `endBlocks` zero blocks at its end.
    std::string Finish(int endBlocks = 2) const { return _bytes + std::string(512 * endBlocks, '\0'); }
    const std::string& Bytes() const { return _bytes; }

    static std::string Header(const Entry& entry) {
        std::string header(512, '\0');
        auto put = [&](size_t offset, size_t length, const std::string& text) {
            std::memcpy(&header[offset], text.data(), std::min(length, text.size()));
        };
        auto octal = [](uint64_t value, int digits) {
            char text[32];
            std::snprintf(text, sizeof text, "%0*llo", digits, static_cast<unsigned long long>(value));
            return std::string(text);
        };
        put(0, 100, entry.name);
        put(100, 8, "0000644");
        put(108, 8, "0001750");
        put(116, 8, "0001750");
        if (entry.rawSizeField != nullptr) {
            std::memcpy(&header[124], entry.rawSizeField, 12);
        } else {
            put(124, 12, octal(entry.sizeField >= 0 ? static_cast<uint64_t>(entry.sizeField) : entry.data.size(), 11));
        }
        put(136, 12, octal(entry.time, 11));
        header[156] = entry.type;
        put(257, 6, std::string("ustar\0", 6));
        put(263, 2, "00");
        put(265, 32, "user");
        put(297, 32, "group");
        put(345, 155, entry.prefix);
        std::memset(&header[148], ' ', 8);
        int64_t sum = 0;
        for (char c : header) {
            sum += entry.signedChecksum ? static_cast<int64_t>(static_cast<signed char>(c))
                                        : static_cast<int64_t>(static_cast<unsigned char>(c));
        }
        if (entry.badChecksum) sum += 1;
        put(148, 8, octal(static_cast<uint64_t>(sum), 6) + std::string("\0 ", 2));
        return header;
    }

private:
    void Pad() {
        if (_bytes.size() % 512 != 0) _bytes.append(512 - _bytes.size() % 512, '\0');
    }

    std::string _bytes;
};

// Bytes served from memory whose reads throw once they would reach `failAt`.
class BreakingSource : public std::streambuf {
public:
    BreakingSource(std::string bytes, size_t failAt) : _bytes(std::move(bytes)), _failAt(failAt) {}

protected:
    std::streamsize xsgetn(char* out, std::streamsize count) override {
        if (_position + static_cast<size_t>(count) > _failAt) throw std::runtime_error("device broke");
        if (_position >= _bytes.size()) return 0;
        const std::streamsize n =
            std::min<std::streamsize>(count, static_cast<std::streamsize>(_bytes.size() - _position));
        std::copy_n(_bytes.data() + _position, n, out);
        _position += static_cast<size_t>(n);
        return n;
    }
    int_type underflow() override { return traits_type::eof(); }
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode) override {
        const off_type base = way == std::ios_base::beg ? 0 : way == std::ios_base::cur ? _position : _bytes.size();
        _position = static_cast<size_t>(base + offset);
        return _position;
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(position, std::ios_base::beg, which);
    }

private:
    std::string _bytes;
    size_t _failAt;
    size_t _position = 0;
};

}  // namespace testarchive
