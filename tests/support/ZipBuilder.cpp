#include "tests/support/ZipBuilder.h"

#include <boost/filesystem.hpp>

#include <minizip/zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

ZipBuilder& ZipBuilder::Add(const std::string& name, const std::string& data, int method, uint32_t dosStamp) {
    _members.push_back({name, data, method, false, 0, 0, dosStamp});
    return *this;
}

ZipBuilder& ZipBuilder::AddRaw(const std::string& name, const std::string& bytes, int method, uint32_t crc,
                               uint64_t uncompressedSize, uint32_t dosStamp) {
    _members.push_back({name, bytes, method, true, crc, uncompressedSize, dosStamp});
    return *this;
}

ZipBuilder& ZipBuilder::AddStoredRaw(const std::string& name, const std::string& data, uint32_t dosStamp) {
    return AddRaw(name, data, 0, Crc(data), data.size(), dosStamp);
}

std::string ZipBuilder::Build() const {
    namespace fs = boost::filesystem;
    const fs::path path = fs::temp_directory_path() / fs::unique_path("orva-zip-%%%%-%%%%-%%%%.zip");
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) throw std::runtime_error("cannot create " + path.native());
    bool ok = true;
    for (const Member& member : _members) {
        zip_fileinfo info{};
        if (member.dosStamp == 0) {
            // The writer turns this date into the all-zero stamp (day 0 of month 0).
            info.tmz_date.tm_year = 1980;
            info.tmz_date.tm_mon = static_cast<uInt>(-1);
        }
        info.dosDate = member.dosStamp;
        // The writer takes only the methods it can compress with; others are patched in below.
        const int method = member.method == Z_DEFLATED ? Z_DEFLATED : 0;
        ok = ok && zipOpenNewFileInZip2_64(zip, member.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                           Z_DEFAULT_COMPRESSION, member.raw ? 1 : 0, 0) == ZIP_OK;
        ok = ok && (member.bytes.empty() || zipWriteInFileInZip(zip, member.bytes.data(),
                                                                static_cast<unsigned>(member.bytes.size())) == ZIP_OK);
        if (member.raw) {
            ok = ok && zipCloseFileInZipRaw64(zip, member.uncompressedSize, member.crc) == ZIP_OK;
        } else {
            ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
        }
    }
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    std::ifstream in(path.native(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    boost::system::error_code ignored;
    fs::remove(path, ignored);
    if (!ok) throw std::runtime_error("the zip writer failed");
    for (const Member& member : _members) {
        if (member.method != 0 && member.method != Z_DEFLATED) {
            const ZipHeaders headers = FindZipHeaders(bytes, member.name);
            PutLe16(bytes, headers.local + 8, static_cast<uint16_t>(member.method));
            PutLe16(bytes, headers.central + 10, static_cast<uint16_t>(member.method));
        }
    }
    return bytes;
}

uint32_t ZipBuilder::Crc(const std::string& data) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string ZipBuilder::Deflate(const std::string& data) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

namespace {

uint16_t GetLe16(const std::string& bytes, size_t offset) {
    return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                 (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

}  // namespace

ZipHeaders FindZipHeaders(const std::string& archive, const std::string& name) {
    ZipHeaders headers;
    // Local header: name length at 26, name at 30. Central header: name length at 28, name at 46.
    for (size_t at = archive.find("PK\x03\x04"); at != std::string::npos; at = archive.find("PK\x03\x04", at + 1)) {
        if (at + 30 <= archive.size() && archive.compare(at + 30, GetLe16(archive, at + 26), name) == 0 &&
            GetLe16(archive, at + 26) == name.size()) {
            headers.local = static_cast<int64_t>(at);
            break;
        }
    }
    for (size_t at = archive.find("PK\x01\x02"); at != std::string::npos; at = archive.find("PK\x01\x02", at + 1)) {
        if (at + 46 <= archive.size() && GetLe16(archive, at + 28) == name.size() &&
            archive.compare(at + 46, name.size(), name) == 0) {
            headers.central = static_cast<int64_t>(at);
            break;
        }
    }
    return headers;
}

void PutLe16(std::string& bytes, int64_t offset, uint16_t value) {
    bytes.at(static_cast<size_t>(offset)) = static_cast<char>(value & 0xFF);
    bytes.at(static_cast<size_t>(offset) + 1) = static_cast<char>(value >> 8);
}

void PutLe32(std::string& bytes, int64_t offset, uint32_t value) {
    PutLe16(bytes, offset, static_cast<uint16_t>(value & 0xFFFF));
    PutLe16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}
