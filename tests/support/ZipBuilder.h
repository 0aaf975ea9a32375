// Builds zip archives for tests with the zip library's own writer, so that no binary fixture is
// kept in the repository. Raw members are written as given, with the sizes, CRC and method the
// test states, to make damaged or unusual archives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

// An MS-DOS stamp (date in the high 16 bits, time in the low 16 bits).
constexpr uint32_t DosStamp(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                            unsigned second = 0) {
    return (((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (second / 2));
}
constexpr uint32_t kDefaultDosStamp = DosStamp(2021, 6, 15, 10, 20, 30);

class ZipBuilder {
public:
    // Compressed by the writer (Z_DEFLATED or 0 for stored).
    ZipBuilder& Add(const std::string& name, const std::string& data, int method = Z_DEFLATED,
                    uint32_t dosStamp = kDefaultDosStamp);
    // `bytes` are stored as the member's data as they are, under the stated method, CRC and
    // uncompressed size.
    ZipBuilder& AddRaw(const std::string& name, const std::string& bytes, int method, uint32_t crc,
                       uint64_t uncompressedSize, uint32_t dosStamp = kDefaultDosStamp);
    // The same with the data's real CRC and size.
    ZipBuilder& AddStoredRaw(const std::string& name, const std::string& data, uint32_t dosStamp);

    // The archive's bytes.
    std::string Build() const;

    static uint32_t Crc(const std::string& data);
    // Raw deflate data, as a zip member holds it.
    static std::string Deflate(const std::string& data);

private:
    struct Member {
        std::string name;
        std::string bytes;
        int method;
        bool raw;
        uint32_t crc;
        uint64_t uncompressedSize;
        uint32_t dosStamp;
    };
    std::vector<Member> _members;
};

// Offsets of the headers of the member named `name` in an archive: its local header and its
// central-directory header; -1 when not found.
struct ZipHeaders {
    int64_t local = -1;
    int64_t central = -1;
};
ZipHeaders FindZipHeaders(const std::string& archive, const std::string& name);

// Overwrites little-endian integers in place.
void PutLe16(std::string& bytes, int64_t offset, uint16_t value);
void PutLe32(std::string& bytes, int64_t offset, uint32_t value);
