// Archives in a support bundle may be damaged or crafted. Seeded mutants of valid archives (bit
// flips, overwrites, truncation, moved ranges, absurd header fields) are walked the way the
// collector walks a source: each must be read or refused (only the source itself may be refused
// with an exception), never crash, hang, read out of bounds or use memory without bound, and the
// rest of the bundle is still read whole.
#include "importer/SourceReaderManager.h"

#include "common/core/LogExtractor.h"
#include "common/utils/StringConv.h"
#include "tests/support/ArchiveBuilders.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/FuzzWatchdog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempTree.h"
#include "tests/support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// A single allocation this large can only come from a length field taken on trust.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=1024"; }
#endif

namespace {

using testarchive::Gzip;
using testarchive::GzipOptions;
using testarchive::LogText;
using testarchive::TarWriter;

// ---------------------------------------------------------------------------------------------
// Mutations.

enum class Format { Zip, Tar, Gzip };

uint32_t GetLe(const std::string& bytes, size_t offset, int width) {
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    return value;
}

void PutLe(std::string& bytes, size_t offset, int width, uint32_t value) {
    for (int i = 0; i < width; ++i) bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::vector<size_t> FindAll(const std::string& bytes, const std::string& what) {
    std::vector<size_t> found;
    for (size_t at = bytes.find(what); at != std::string::npos; at = bytes.find(what, at + 1)) found.push_back(at);
    return found;
}

class Mutator {
public:
    explicit Mutator(uint32_t seed) : _rng(seed) {}

    size_t Below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(_rng); }
    bool OneIn(size_t n) { return Below(n) == 0; }
    std::mt19937& Rng() { return _rng; }
    const std::string& Description() const { return _description; }

    // One to three mutations, generic or aware of the format's headers.
    void Mutate(std::string& bytes, Format format) {
        const size_t count = 1 + Below(3);
        for (size_t i = 0; i < count; ++i) {
            if (OneIn(2)) {
                MutateStructure(bytes, format);
            } else {
                MutateBytes(bytes);
            }
        }
    }

private:
    void Note(const std::string& text) { _description += (_description.empty() ? "" : "; ") + text; }

    void MutateBytes(std::string& bytes) {
        static const unsigned char kInteresting[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
        switch (Below(6)) {
        case 0: {
            const size_t flips = 1 + Below(8);
            for (size_t i = 0; i < flips && !bytes.empty(); ++i) {
                const size_t at = Below(bytes.size());
                const int bit = static_cast<int>(Below(8));
                bytes[at] = static_cast<char>(bytes[at] ^ (1 << bit));
                Note("flip bit " + std::to_string(bit) + " at " + std::to_string(at));
            }
            break;
        }
        case 1: {
            const size_t writes = 1 + Below(4);
            for (size_t i = 0; i < writes && !bytes.empty(); ++i) {
                const size_t at = Below(bytes.size());
                const unsigned char value = kInteresting[Below(std::size(kInteresting))];
                bytes[at] = static_cast<char>(value);
                Note("byte " + std::to_string(value) + " at " + std::to_string(at));
            }
            break;
        }
        case 2: {
            const size_t size = Below(bytes.size());
            bytes.resize(size);
            Note("truncate to " + std::to_string(size));
            break;
        }
        case 3: {
            if (bytes.empty()) break;
            const size_t from = Below(bytes.size());
            const size_t length = 1 + Below(std::min<size_t>(bytes.size() - from, 1024));
            const size_t to = Below(bytes.size() + 1);
            bytes.insert(to, bytes.substr(from, length));
            Note("copy " + std::to_string(length) + " from " + std::to_string(from) + " to " + std::to_string(to));
            break;
        }
        case 4: {
            if (bytes.empty()) break;
            const size_t from = Below(bytes.size());
            const size_t length = 1 + Below(std::min<size_t>(bytes.size() - from, 1024));
            bytes.erase(from, length);
            Note("remove " + std::to_string(length) + " at " + std::to_string(from));
            break;
        }
        default: {
            // A run of one interesting byte, as padding or wiped sectors look.
            if (bytes.empty()) break;
            const size_t from = Below(bytes.size());
            const size_t length = 1 + Below(std::min<size_t>(bytes.size() - from, 600));
            const unsigned char value = kInteresting[Below(std::size(kInteresting))];
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(from), length, static_cast<char>(value));
            Note("fill " + std::to_string(length) + " with " + std::to_string(value) + " at " + std::to_string(from));
            break;
        }
        }
    }

    void MutateStructure(std::string& bytes, Format format) {
        switch (format) {
        case Format::Zip:
            MutateZip(bytes);
            break;
        case Format::Tar:
            MutateTar(bytes);
            break;
        case Format::Gzip:
            MutateGzip(bytes);
            break;
        }
    }

    // A value for a length, size or offset field of `width` bytes whose current value is `now`.
    uint32_t FieldValue(uint32_t now, int width, size_t fileSize) {
        const uint32_t max = width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
        switch (Below(9)) {
        case 0:
            return 0;
        case 1:
            return max;
        case 2:
            return max >> 1;
        case 3:
            return (max >> 1) + 1;
        case 4:
            return (now + 1) & max;
        case 5:
            return (now - 1) & max;
        case 6:
            return static_cast<uint32_t>(fileSize) & max;
        case 7:
            return static_cast<uint32_t>(fileSize * 2 + Below(64)) & max;
        default:
            return static_cast<uint32_t>(_rng()) & max;
        }
    }

    void MutateZip(std::string& bytes) {
        struct Field {
            int offset;
            int width;
            const char* name;
        };
        static const Field kLocal[] = {
            {4, 2, "version"},      {6, 2, "flags"},        {8, 2, "method"},           {10, 2, "time"},
            {12, 2, "date"},        {14, 4, "crc"},         {18, 4, "compressed size"}, {22, 4, "size"},
            {26, 2, "name length"}, {28, 2, "extra length"}};
        static const Field kCentral[] = {{8, 2, "flags"},           {10, 2, "method"},      {12, 2, "time"},
                                         {14, 2, "date"},           {16, 4, "crc"},         {20, 4, "compressed size"},
                                         {24, 4, "size"},           {28, 2, "name length"}, {30, 2, "extra length"},
                                         {32, 2, "comment length"}, {34, 2, "disk"},        {42, 4, "local offset"}};
        static const Field kEnd[] = {{4, 2, "disk"},           {6, 2, "directory disk"},  {8, 2, "entries on disk"},
                                     {10, 2, "entries"},       {12, 4, "directory size"}, {16, 4, "directory offset"},
                                     {20, 2, "comment length"}};
        const std::vector<size_t> locals = FindAll(bytes, std::string("PK\x03\x04", 4));
        const std::vector<size_t> centrals = FindAll(bytes, std::string("PK\x01\x02", 4));
        const std::vector<size_t> ends = FindAll(bytes, std::string("PK\x05\x06", 4));
        if (OneIn(4) && !ends.empty()) {
            return OneIn(2) ? AddZip64End(bytes, ends.back()) : AddZip64Extra(bytes, centrals, ends.back());
        }
        const size_t kind = Below(3);
        const std::vector<size_t>& records = kind == 0 ? locals : kind == 1 ? centrals : ends;
        if (records.empty()) return MutateBytes(bytes);
        const size_t record = records[Below(records.size())];
        const Field field = kind == 0   ? kLocal[Below(std::size(kLocal))]
                            : kind == 1 ? kCentral[Below(std::size(kCentral))]
                                        : kEnd[Below(std::size(kEnd))];
        if (record + static_cast<size_t>(field.offset + field.width) > bytes.size()) return;
        const uint32_t value = FieldValue(GetLe(bytes, record + field.offset, field.width), field.width, bytes.size());
        PutLe(bytes, record + field.offset, field.width, value);
        Note(std::string(kind == 0   ? "local"
                         : kind == 1 ? "central"
                                     : "end") +
             " record at " + std::to_string(record) + ": " + field.name + " = " + std::to_string(value));
    }

    // A 64-bit value for a zip64 field whose true value is `now`.
    uint64_t Field64(uint64_t now, size_t fileSize) {
        switch (Below(7)) {
        case 0:
            return now;
        case 1:
            return ~uint64_t{0};
        case 2:
            return ~uint64_t{0} >> 1;
        case 3:
            return uint64_t{1} << 32;
        case 4:
            return now + 1;
        case 5:
            return fileSize + Below(100);
        default:
            return (uint64_t{_rng()} << 32) | _rng();
        }
    }

    static void PutLe64(std::string& bytes, size_t offset, uint64_t value) {
        PutLe(bytes, offset, 4, static_cast<uint32_t>(value));
        PutLe(bytes, offset + 4, 4, static_cast<uint32_t>(value >> 32));
    }

    // A zip64 end record and its locator before the end record, with the end record's fields
    // marked as stored there.
    void AddZip64End(std::string& bytes, size_t end) {
        if (end + 22 > bytes.size()) return;
        const uint64_t entries = GetLe(bytes, end + 10, 2);
        const uint64_t directorySize = GetLe(bytes, end + 12, 4);
        const uint64_t directoryOffset = GetLe(bytes, end + 16, 4);
        std::string record("PK\x06\x06", 4);
        record.resize(56, '\0');
        PutLe64(record, 4, 44);
        PutLe(record, 12, 2, 45);
        PutLe(record, 14, 2, 45);
        // Mostly true values, so that the record is taken and one wrong value at a time is met.
        auto maybe = [&](uint64_t now) { return OneIn(8) ? Field64(now, bytes.size()) : now; };
        const uint64_t count = maybe(entries);
        PutLe64(record, 24, OneIn(4) ? maybe(entries) : count);
        PutLe64(record, 32, count);
        PutLe64(record, 40, maybe(directorySize));
        PutLe64(record, 48, maybe(directoryOffset));
        std::string locator("PK\x06\x07", 4);
        locator.resize(20, '\0');
        PutLe64(locator, 8, maybe(end));
        PutLe(locator, 16, 4, OneIn(8) ? 0xFFFFFFFFu : 1);
        bytes.insert(end, record + locator);
        const size_t moved = end + record.size() + locator.size();
        if (OneIn(2)) PutLe(bytes, moved + 10, 2, 0xFFFF);
        if (OneIn(2)) PutLe(bytes, moved + 12, 4, 0xFFFFFFFFu);
        if (OneIn(2)) PutLe(bytes, moved + 16, 4, 0xFFFFFFFFu);
        Note("zip64 end record added before " + std::to_string(end));
    }

    // A zip64 extra field in a central header, its sizes and offset marked as stored there.
    void AddZip64Extra(std::string& bytes, const std::vector<size_t>& centrals, size_t end) {
        if (centrals.empty() || end + 22 > bytes.size()) return;
        const size_t central = centrals[Below(centrals.size())];
        if (central + 46 > bytes.size() || central > end) return;
        const size_t nameLength = GetLe(bytes, central + 28, 2);
        const size_t extraLength = GetLe(bytes, central + 30, 2);
        const size_t at = central + 46 + nameLength + extraLength;
        if (at > end) return;
        std::string extra(4, '\0');
        PutLe(extra, 0, 2, 0x0001);
        const size_t values = Below(4);  // the first values of size, compressed size, offset, disk
        extra.resize(4 + 8 * values, '\0');
        const uint32_t stored[] = {GetLe(bytes, central + 24, 4), GetLe(bytes, central + 20, 4),
                                   GetLe(bytes, central + 42, 4)};
        for (size_t i = 0; i < values; ++i) PutLe64(extra, 4 + 8 * i, Field64(stored[i], bytes.size()));
        PutLe(extra, 2, 2, static_cast<uint32_t>(OneIn(4) ? 0xFFFF : 8 * values));
        if (OneIn(2)) PutLe(bytes, central + 24, 4, 0xFFFFFFFFu);
        if (OneIn(2)) PutLe(bytes, central + 20, 4, 0xFFFFFFFFu);
        if (OneIn(2)) PutLe(bytes, central + 42, 4, 0xFFFFFFFFu);
        PutLe(bytes, central + 30, 2, static_cast<uint32_t>(extraLength + extra.size()));
        PutLe(bytes, end + 12, 4, GetLe(bytes, end + 12, 4) + static_cast<uint32_t>(extra.size()));
        bytes.insert(at, extra);
        Note("zip64 extra field with " + std::to_string(values) + " values in central record at " +
             std::to_string(central));
    }

    static std::vector<size_t> TarHeaders(const std::string& tar) {
        std::vector<size_t> headers;
        for (size_t at = 0; at + 512 <= tar.size() && headers.size() < 64;) {
            if (std::all_of(tar.begin() + static_cast<std::ptrdiff_t>(at),
                            tar.begin() + static_cast<std::ptrdiff_t>(at + 512), [](char c) { return c == 0; })) {
                break;
            }
            headers.push_back(at);
            uint64_t size = 0;
            for (size_t i = 124; i < 136 && tar[at + i] >= '0' && tar[at + i] <= '7'; ++i) {
                size = size * 8 + static_cast<uint64_t>(tar[at + i] - '0');
            }
            if (size > tar.size()) break;
            at += 512 + (size + 511) / 512 * 512;
        }
        return headers;
    }

    static void FixTarChecksum(std::string& tar, size_t header) {
        std::memset(&tar[header + 148], ' ', 8);
        uint64_t sum = 0;
        for (size_t i = 0; i < 512; ++i) sum += static_cast<unsigned char>(tar[header + i]);
        char text[16];
        std::snprintf(text, sizeof text, "%06llo", static_cast<unsigned long long>(sum & 0777777));
        std::memcpy(&tar[header + 148], text, 6);
        tar[header + 154] = '\0';
    }

    void MutateTar(std::string& tar) {
        const std::vector<size_t> headers = TarHeaders(tar);
        if (headers.empty()) return MutateBytes(tar);
        const size_t header = headers[Below(headers.size())];
        auto put = [&](size_t offset, const std::string& text) {
            std::memcpy(&tar[header + offset], text.data(), std::min<size_t>(text.size(), 512 - offset));
        };
        std::string what;
        switch (Below(7)) {
        case 0: {
            static const char* const kSizes[] = {"77777777777", "00000000000", "7777777777777", "           0",
                                                 "00000001000", "00000000001", "0000000000x1",  "20000000000"};
            const char* size = kSizes[Below(std::size(kSizes))];
            put(124, std::string(size, std::min<size_t>(std::strlen(size), 12)));
            what = std::string("size field '") + size + "'";
            break;
        }
        case 1: {
            // A base-256 size, which is not read as a number.
            std::string field(12, '\0');
            field[0] = static_cast<char>(0x80);
            for (size_t i = 1; i < 12; ++i) field[i] = static_cast<char>(_rng());
            put(124, field);
            what = "base-256 size field";
            break;
        }
        case 2: {
            put(136, OneIn(2) ? "77777777777" : "00000000000");
            what = "time field";
            break;
        }
        case 3: {
            static const char kTypes[] = {'L', 'L', 'K', '5', '2', '1', 'x', 'g', '0', '\0', '7', 'S'};
            const char type = kTypes[Below(std::size(kTypes))];
            tar[header + 156] = type;
            what = std::string("type '") + (type == 0 ? std::string("\\0") : std::string(1, type)) + "'";
            break;
        }
        case 4: {
            put(0, std::string(100, static_cast<char>(OneIn(2) ? 'a' : 0xC3)));
            what = "name without end";
            break;
        }
        case 5: {
            put(345, std::string(155, static_cast<char>(OneIn(2) ? 'p' : 0xFF)));
            what = "prefix without end";
            break;
        }
        default: {
            // A long-name record of an absurd length.
            tar[header + 156] = 'L';
            put(124, OneIn(2) ? "77777777777" : "00000200001");
            what = "long-name record with a huge size";
            break;
        }
        }
        const bool fix = !OneIn(5);
        if (fix) FixTarChecksum(tar, header);
        Note("tar header at " + std::to_string(header) + ": " + what + (fix ? "" : " (checksum left)"));
    }

    void MutateGzip(std::string& gz) {
        std::vector<size_t> members = FindAll(gz, std::string("\x1f\x8b\x08", 3));
        if (members.empty() || members.front() != 0) members.insert(members.begin(), 0);
        const size_t member = members[Below(members.size())];
        if (member + 10 > gz.size()) return MutateBytes(gz);
        const size_t header = member;
        switch (Below(8)) {
        case 0: {
            static const unsigned char kFlags[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x80, 0x1E, 0xFF};
            const unsigned char flag = kFlags[Below(std::size(kFlags))];
            gz[header + 3] = static_cast<char>(gz[header + 3] | flag);
            Note("gzip member at " + std::to_string(member) + ": flag " + std::to_string(flag) + " set");
            break;
        }
        case 1: {
            // An extra field whose length runs past the data, or one of any length.
            static const uint32_t kLengths[] = {0xFFFF, 0x8000, 0x7FFF, 1, 0};
            const uint32_t length = kLengths[Below(std::size(kLengths))];
            std::string extra(2, '\0');
            PutLe(extra, 0, 2, length);
            extra += std::string(Below(64), 'e');
            gz[header + 3] = static_cast<char>(gz[header + 3] | 0x04);
            gz.insert(header + 10, extra);
            Note("gzip member at " + std::to_string(member) + ": extra field of length " + std::to_string(length));
            break;
        }
        case 2:
        case 3: {
            // A name or comment longer than the name buffer, or without its end.
            const bool comment = OneIn(2);
            static const size_t kLengths[] = {1023, 1024, 1025, 5000, 70000};
            const size_t length = kLengths[Below(std::size(kLengths))];
            const bool ended = !OneIn(4);
            std::string text(length, comment ? 'c' : 'n');
            if (ended) text += '\0';
            const unsigned char flags = static_cast<unsigned char>(gz[header + 3]);
            const size_t at = header + 10;
            if (!ended) {
                gz.resize(at);
                gz += text;
            } else {
                // Takes the place of a stored name, so that the data follows where it did.
                if ((flags & 0x08) != 0 && (flags & 0x04) == 0) {
                    const size_t end = gz.find('\0', at);
                    if (end != std::string::npos && end - at < 2048) gz.erase(at, end - at + 1);
                }
                gz.insert(at, text);
            }
            gz[header + 3] = static_cast<char>((flags & ~0x1C) | (comment ? 0x10 : 0x08));
            Note("gzip member at " + std::to_string(member) + ": " + (comment ? "comment" : "name") + " of " +
                 std::to_string(length) + (ended ? "" : " without end"));
            break;
        }
        case 4: {
            gz[header + 2] = static_cast<char>(OneIn(2) ? 0 : 9);
            Note("gzip member at " + std::to_string(member) + ": method changed");
            break;
        }
        case 5: {
            PutLe(gz, header + 4, 4, 0xFFFFFFFFu);
            Note("gzip member at " + std::to_string(member) + ": time 0xFFFFFFFF");
            break;
        }
        case 6: {
            // The trailer of the last member: CRC and length.
            if (gz.size() < 18) break;
            const size_t at = gz.size() - 8 + (OneIn(2) ? 0 : 4);
            PutLe(gz, at, 4, FieldValue(GetLe(gz, at, 4), 4, gz.size()));
            Note("gzip trailer at " + std::to_string(at) + " changed");
            break;
        }
        default: {
            static const char* const kTails[] = {
                "\x1f", "\x1f\x8b", "\x1f\x8b\x08", "\x1f\x8b\x08\x00\x00\x00", "garbage", "\x00\x00\x00\x00"};
            const size_t pick = Below(std::size(kTails) + 1);
            if (pick == std::size(kTails)) {
                gz += gz.substr(member);
                Note("gzip member at " + std::to_string(member) + " appended again");
            } else {
                gz += std::string(kTails[pick], pick == 5 ? 4 : std::strlen(kTails[pick]));
                Note("gzip tail " + std::to_string(pick) + " appended");
            }
            break;
        }
        }
    }

    std::mt19937 _rng;
    std::string _description;
};

// ---------------------------------------------------------------------------------------------
// The valid archives the mutants start from. An archive is built inside out: its innermost
// layer first, each further layer wrapping the one before. A mutant changes one layer and the
// layers around it are built again around the damage, so that damage deep inside a nested
// archive is reached, not only damage to the outermost bytes.

struct Layer {
    Format format;
    std::function<std::string(const std::string& inner)> wrap;  // null for the innermost
};

struct Base {
    const char* name;  // the file name of the source
    std::vector<Layer> layers;
    // Characters read of each file at most (0: all), for archives that hold large members.
    size_t readLimit = 0;
    // Builds the innermost layer; called only by the test that uses the base.
    std::function<std::string()> innermost;
};

std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& members, bool storeArchives = true) {
    ZipBuilder builder;
    for (const auto& [name, bytes] : members) {
        const bool stored = name.back() == '/' || name.find("stored") != std::string::npos ||
                            (storeArchives && SourceReaderManager::IsArchive(utf8_to_wstring(name)));
        builder.Add(name, bytes, stored ? 0 : Z_DEFLATED);
    }
    return builder.Build();
}

std::string GzipNamed(const std::string& bytes, const char* name) {
    GzipOptions options;
    options.name = name;
    options.time = 1600000000;
    return Gzip(bytes, options);
}

std::string PlainTar() {
    TarWriter tar;
    tar.File("var/log/a.log", LogText(2000, 3));
    tar.LongNameFile(std::string(120, 'l') + "/long-name.log", LogText(1500, 4));
    TarWriter::Entry prefixed("p.log", LogText(600, 5));
    prefixed.prefix = "some/prefix";
    tar.Add(prefixed);
    tar.Add(TarWriter::Entry("var/log/", "", '5'));
    tar.File("empty.log", "");
    tar.File("b.txt", LogText(700, 6), 0);
    return tar.Finish();
}

std::string PlainZip() {
    return ZipOf({{"logs/", ""},
                  {"logs/stored.log", LogText(3000, 7)},
                  {"logs/deflated.log", LogText(20000, 8)},
                  {"empty.log", ""},
                  {"notes.stored.txt", "note\n"},
                  {"win\\path.log", LogText(500, 9)}});
}

const std::vector<Base>& Bases() {
    static const std::vector<Base> bases = [] {
        std::vector<Base> all;
        all.push_back({"bundle.zip", {{Format::Zip, nullptr}}, 0, PlainZip});
        all.push_back({"bundle.tar", {{Format::Tar, nullptr}}, 0, PlainTar});
        all.push_back({"bundle.tar.gz",
                       {{Format::Tar, nullptr}, {Format::Gzip, [](const std::string& tar) { return Gzip(tar); }}},
                       0,
                       PlainTar});
        all.push_back({"app.log.gz", {{Format::Gzip, nullptr}}, 0, [] {
                           return GzipNamed(LogText(30000, 10), "app.log") + Gzip("second member\n");
                       }});
        // zip > tar.gz > logs
        all.push_back({"nested.zip",
                       {{Format::Tar, nullptr},
                        {Format::Gzip, [](const std::string& tar) { return Gzip(tar); }},
                        {Format::Zip,
                         [](const std::string& tgz) {
                             return ZipOf({{"data/app.tar.gz", tgz}, {"top.log", LogText(900, 11)}});
                         }}},
                       0,
                       [] {
                           TarWriter tar;
                           tar.File("app/one.log", LogText(2500, 12));
                           tar.File("app/two.log", LogText(800, 13));
                           return tar.Finish();
                       }});
        // tgz > zip > logs
        all.push_back({"nested.tgz",
                       {{Format::Zip, nullptr},
                        {Format::Tar,
                         [](const std::string& zip) {
                             TarWriter tar;
                             tar.File("inner.zip", zip);
                             tar.File("side.log", LogText(700, 14));
                             return tar.Finish();
                         }},
                        {Format::Gzip, [](const std::string& tar) { return Gzip(tar); }}},
                       0,
                       [] {
                           return ZipOf({{"a.stored.log", LogText(1200, 15)}, {"b.log", LogText(4000, 16)}});
                       }});
        // A zip larger than the first cached block, so that reading it from a stream jumps
        // between cache blocks; only the start of each member is read.
        all.push_back({"large.zip", {{Format::Zip, nullptr}}, 4096, [] {
                           return ZipOf({{"first.log", LogText(600, 17)},
                                         {"blob.stored.bin", testarchive::MixedBytes(1200000)},
                                         {"after.log", LogText(3000, 18)},
                                         {"last.stored.log", LogText(500, 19)}});
                       }});
        // The same read from a gzip stream, on which every step back decompresses anew.
        all.push_back({"large.zip.gz",
                       {{Format::Zip, nullptr}, {Format::Gzip, [](const std::string& zip) { return Gzip(zip); }}},
                       4096,
                       all.back().innermost});
        return all;
    }();
    return bases;
}

// The bytes of a mutant of the base, and what was done to it.
std::string MakeMutant(const Base& base, const std::string& innermost, uint32_t seed, std::string& description) {
    Mutator mutator(seed);
    const size_t target = mutator.Below(base.layers.size());
    std::string bytes = innermost;
    for (size_t i = 1; i <= target; ++i) bytes = base.layers[i].wrap(bytes);
    mutator.Mutate(bytes, base.layers[target].format);
    for (size_t i = target + 1; i < base.layers.size(); ++i) bytes = base.layers[i].wrap(bytes);
    description = "layer " + std::to_string(target) + ": " + mutator.Description();
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Walking a source as the collector does.

constexpr size_t kTextCap = 16u << 20;  // characters (64 MiB of wide text) read of one mutant

struct WalkResult {
    std::map<std::string, std::string> complete;  // the files read to their end without error
    size_t files = 0;
    size_t characters = 0;
    bool capped = false;
    std::vector<std::string> badNames;  // names not below the source's own name
};

const wchar_t* const kCharsets[] = {L"UTF-8", L"UTF-16LE", L"UTF-16BE", L"windows-1252"};

// Markers that leave different amounts of text unconsumed when a read fails, for the stream to
// be moved back over.
const wchar_t* const kMarkers[] = {L"^", L"^\\d{4}-\\d\\d-\\d\\d ", L"$", L"(?=.)", L"value \\d+9 "};

// Reads the stream to its end: plainly (marker null), or through the log extractor with the
// marker as the collector does. False when the read ended by an exception.
bool ReadStream(std::wistream& stream, const wchar_t* marker, size_t limit, const std::function<void()>& midway,
                WalkResult& result, std::wstring* text) {
    try {
        if (marker != nullptr) {
            if (midway) midway();
            LogExtractor extractor(marker, [&](LogExtractor::EntryList& entries) {
                for (const std::wstring& entry : entries) result.characters += entry.size();
            });
            extractor.SetRetryCount(0);
            extractor.Extract(stream);
            return true;
        }
        wchar_t buffer[4096];
        size_t read = 0;
        for (;;) {
            stream.read(buffer, 4096);
            const size_t got = static_cast<size_t>(stream.gcount());
            read += got;
            result.characters += got;
            if (text != nullptr) text->append(buffer, got);
            if (midway && read == got) midway();
            if (!stream || (limit != 0 && read >= limit) || result.characters > kTextCap) break;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Walk(SourceReaderInterface& reader, Mutator& choices, size_t limit, WalkResult& result) {
    const std::wstring prefix = reader.GetName() + L"/";
    const size_t heapBefore = fuzzsupport::AllocatedBytes();
    while (SourceReaderInterface::FileInterface* file = reader.GetNextFile()) {
        ++result.files;
        const std::wstring name = file->GetFileName();
        if (name.compare(0, prefix.size(), prefix) != 0) result.badNames.push_back(wstring_to_utf8(name));
        // Good files are read plainly and whole; the rest in any way the collector might.
        const bool good = name.find(L"good-") != std::wstring::npos;
        // The collector asks for the time; the size may be learnt by decompressing the data.
        file->GetModificationTime();
        const int sizeQuery = good ? 0 : static_cast<int>(choices.Below(3));
        auto querySize = [&] {
            try {
                file->GetFileSize();
            } catch (const std::exception&) {
            }
        };
        if (sizeQuery == 1) querySize();
        const wchar_t* charset = good ? L"UTF-8" : kCharsets[choices.Below(std::size(kCharsets))];
        std::wistream* stream = nullptr;
        try {
            stream = file->OpenTextStream(charset);
        } catch (const std::exception&) {
        }
        if (stream != nullptr) {
            std::wstring text;
            // Members read only in part are never given to the extractor, which reads them whole.
            const wchar_t* marker =
                !good && limit == 0 && choices.OneIn(2) ? kMarkers[choices.Below(std::size(kMarkers))] : nullptr;
            // Asking for the size in the middle of reading moves a gzip archive's inflater away.
            std::function<void()> midway = sizeQuery == 2 ? std::function<void()>(querySize) : nullptr;
            if (ReadStream(*stream, marker, good ? 0 : limit, midway, result, good ? &text : nullptr) && good) {
                result.complete[wstring_to_utf8(name)] = wstring_to_utf8(text);
            }
        }
        if (result.characters > kTextCap || fuzzsupport::AllocatedBytes() > heapBefore + (512u << 20)) {
            result.capped = true;
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The tests: every base, its mutants alone, in a folder between two good logs, and inside a
// valid archive between two good logs.

enum class Placement { Alone, InFolder, InArchive };

struct FuzzCase {
    size_t base;
    Placement placement;
    int mutants;
};

void PrintTo(const FuzzCase& fuzz, std::ostream* out) { *out << fuzz.mutants << " mutants"; }

std::string CaseName(const ::testing::TestParamInfo<FuzzCase>& info) {
    std::string name = Bases()[info.param.base].name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    const char* placement = info.param.placement == Placement::Alone      ? "Alone"
                            : info.param.placement == Placement::InFolder ? "InFolder"
                                                                          : "InArchive";
    return name + "_" + placement;
}

const std::string& FirstGoodText() {
    static const std::string text = LogText(5000, 101);
    return text;
}
const std::string& LastGoodText() {
    static const std::string text = LogText(3000, 102);
    return text;
}

class ArchiveFuzzTest : public ::testing::TestWithParam<FuzzCase> {};

TEST_P(ArchiveFuzzTest, MutantsAreReadOrRejectedAndTheRestOfTheBundleIsRead) {
    const FuzzCase& fuzz = GetParam();
    const Base& base = Bases()[fuzz.base];
    const uint32_t baseSeed =
        1000u * static_cast<uint32_t>(fuzz.base + 1) + 100000u * static_cast<uint32_t>(fuzz.placement);
    fuzzsupport::Watchdog watchdog;
    LogCapture log;
    TempTree tree;
    const std::string innermost = base.innermost();

    for (int i = 0; i < fuzz.mutants; ++i) {
        const uint32_t seed = baseSeed + static_cast<uint32_t>(i);
        std::string description;
        const std::string mutant = MakeMutant(base, innermost, seed, description);
        const std::string label = CaseName({fuzz, 0}) + " seed " + std::to_string(seed) + " (mutant " +
                                  std::to_string(i) + "): " + description;
        SCOPED_TRACE(label);
        watchdog.Begin(label);
        ConsoleCapture console;
        log.Clear();

        std::string sourcePath;
        std::map<std::string, std::string> goods;
        const std::string folder = "m" + std::to_string(i);
        if (fuzz.placement == Placement::Alone) {
            sourcePath = tree.Write(folder + "/" + base.name, mutant).native();
        } else if (fuzz.placement == Placement::InFolder) {
            const std::string root = (tree / folder).native();
            tree.Write(folder + "/a-good-first.log", FirstGoodText());
            tree.Write(folder + "/m-" + base.name, mutant);
            tree.Write(folder + "/z-good-last.log", LastGoodText());
            sourcePath = root;
            goods[root + "/a-good-first.log"] = FirstGoodText();
            goods[root + "/z-good-last.log"] = LastGoodText();
        } else {
            // Alternately a tar and a zip around the mutant, which is then read from a stream.
            const bool zip = i % 2 == 1;
            const std::string outer = zip ? "outer.zip" : "outer.tar";
            std::string bytes;
            if (zip) {
                bytes = ZipOf(
                    {{"a-good-first.log", FirstGoodText()}, {base.name, mutant}, {"z-good-last.log", LastGoodText()}},
                    i % 4 == 1);
            } else {
                TarWriter tar;
                tar.File("a-good-first.log", FirstGoodText());
                tar.File(base.name, mutant);
                tar.File("z-good-last.log", LastGoodText());
                bytes = tar.Finish();
            }
            sourcePath = tree.Write(folder + "/" + outer, bytes).native();
            goods[sourcePath + "/a-good-first.log"] = FirstGoodText();
            goods[sourcePath + "/z-good-last.log"] = LastGoodText();
        }

        Mutator choices(seed ^ 0x5EEDu);
        WalkResult result;
        std::unique_ptr<SourceReaderInterface> reader;
        try {
            reader = SourceReaderManager::CreateReader(utf8_to_wstring(sourcePath));
        } catch (const std::exception& error) {
            // Only the damaged archive itself, named as the source, may be refused outright.
            ASSERT_EQ(fuzz.placement, Placement::Alone) << error.what();
            ASSERT_EQ(std::string(error.what()).rfind("Failed to read data from \"" + sourcePath + "\": ", 0), 0u)
                << error.what();
        }
        if (reader) Walk(*reader, choices, base.readLimit, result);
        reader.reset();

        ASSERT_FALSE(result.capped) << "more than " << kTextCap << " characters or 512 MiB of heap from one mutant";
        ASSERT_TRUE(result.badNames.empty()) << result.badNames.front();
        for (const auto& [name, text] : goods) {
            const auto found = result.complete.find(name);
            ASSERT_NE(found, result.complete.end()) << name << " was not read to its end";
            ASSERT_EQ(found->second.size(), text.size()) << name;
            ASSERT_TRUE(found->second == text) << name;
        }
        boost::filesystem::remove_all(tree / folder);
    }
}

std::vector<FuzzCase> FuzzCases() {
    std::vector<FuzzCase> cases;
    for (size_t base = 0; base < Bases().size(); ++base) {
        const bool large = std::string(Bases()[base].name).rfind("large", 0) == 0;
        for (const Placement placement : {Placement::Alone, Placement::InFolder, Placement::InArchive}) {
            cases.push_back({base, placement, large ? 25 : 600});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Bases, ArchiveFuzzTest, ::testing::ValuesIn(FuzzCases()), CaseName);

}  // namespace
