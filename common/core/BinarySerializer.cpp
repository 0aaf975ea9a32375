#include "common/core/BinarySerializer.h"

#include <algorithm>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

namespace {

enum ItemType : std::uint8_t {
    kEmptyType = 0,
    kDoubleType = 1,
    kInt64Type = 2,
    kUInt64Type = 3,
    kStringType = 4,
    kTimeType = 5,
    kBinaryType = 6
};

const char kEndOfData[] = "Unexpected end of data.";
const char kInvalidStoreType[] = "Invalid data store type.";

constexpr std::int64_t kMicrosecondsPerDay = 86400000000LL;
// The first and last microsecond of the calendar the time type holds (1400-01-01 to 9999-12-31),
// as tick counts: Julian day numbers times a day.
constexpr std::int64_t kFirstTick = 2232400LL * kMicrosecondsPerDay;
constexpr std::int64_t kLastTick = 5373485LL * kMicrosecondsPerDay - 1;

std::uint8_t Tag(unsigned sizeCode, std::uint8_t type) { return static_cast<std::uint8_t>(sizeCode * 32 + type); }

// Code 7 stands for eight bytes: a seven-byte form does not exist.
unsigned ByteCount(unsigned sizeCode) { return sizeCode == 7 ? 8 : sizeCode; }

void PutLittleEndian(std::uint8_t* out, std::uint64_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Microseconds since the start of Julian day 0; the infinities take the extreme counts.
std::int64_t TickCount(const boost::posix_time::ptime& time) {
    if (time.is_pos_infinity()) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (time.is_neg_infinity()) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(time.date().day_number()) * kMicrosecondsPerDay +
           time.time_of_day().total_microseconds();
}

}  // namespace

void BinarySerializer::WriteEmpty() { _stream.put(static_cast<char>(Tag(0, kEmptyType))); }

void BinarySerializer::WriteInt64(std::int64_t value) {
    std::uint8_t buffer[9];
    const auto bits = static_cast<std::uint64_t>(value);
    unsigned count = 0;
    if (value != 0) {
        count = 8;
        // Drop top bytes that only repeat the sign of the byte below them.
        while (count > 1) {
            const auto top = static_cast<std::uint8_t>(bits >> (8 * (count - 1)));
            const bool nextNegative = ((bits >> (8 * (count - 1) - 1)) & 1) != 0;
            if ((value > 0 && top == 0x00 && !nextNegative) || (value < 0 && top == 0xFF && nextNegative)) {
                --count;
            } else {
                break;
            }
        }
    }
    const unsigned sizeCode = std::min(count, 7u);
    buffer[0] = Tag(sizeCode, kInt64Type);
    PutLittleEndian(buffer + 1, bits, ByteCount(sizeCode));
    _stream.write(reinterpret_cast<const char*>(buffer), 1 + ByteCount(sizeCode));
}

void BinarySerializer::WriteUInt64(std::uint64_t value) {
    std::uint8_t buffer[9];
    unsigned count = 0;
    for (std::uint64_t rest = value; rest != 0; rest >>= 8) {
        ++count;
    }
    const unsigned sizeCode = std::min(count, 7u);
    buffer[0] = Tag(sizeCode, kUInt64Type);
    PutLittleEndian(buffer + 1, value, ByteCount(sizeCode));
    _stream.write(reinterpret_cast<const char*>(buffer), 1 + ByteCount(sizeCode));
}

void BinarySerializer::WriteDouble(double value) {
    if (value == 0.0) {
        _stream.put(static_cast<char>(Tag(0, kDoubleType)));
        return;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    std::uint8_t buffer[9];
    buffer[0] = Tag(1, kDoubleType);
    PutLittleEndian(buffer + 1, bits, 8);
    _stream.write(reinterpret_cast<const char*>(buffer), sizeof(buffer));
}

void BinarySerializer::WriteTime(const boost::posix_time::ptime& time) {
    if (time.is_not_a_date_time()) {
        _stream.put(static_cast<char>(Tag(0, kTimeType)));
        return;
    }
    std::uint8_t buffer[9];
    buffer[0] = Tag(1, kTimeType);
    PutLittleEndian(buffer + 1, static_cast<std::uint64_t>(TickCount(time)), 8);
    _stream.write(reinterpret_cast<const char*>(buffer), sizeof(buffer));
}

void BinarySerializer::WriteString(std::string_view text) {
    WriteBytes(kStringType, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void BinarySerializer::WriteBinary(const std::vector<std::uint8_t>& bytes) {
    WriteBytes(kBinaryType, bytes.data(), bytes.size());
}

void BinarySerializer::WriteBytes(std::uint8_t type, const std::uint8_t* data, std::size_t size) {
    // The length field grows to four bytes only beyond what three can hold.
    unsigned sizeCode;
    if (size == 0) {
        sizeCode = 0;
    } else if (size < 0x100) {
        sizeCode = 1;
    } else if (size <= 0xFFFF) {
        sizeCode = 2;
    } else if (size <= 0xFFFFFF) {
        sizeCode = 3;
    } else if (size <= 0xFFFFFFFF) {
        sizeCode = 4;
    } else {
        throw SerializerError("Data too long to serialize.");
    }
    std::uint8_t header[5];
    header[0] = Tag(sizeCode, type);
    PutLittleEndian(header + 1, size, sizeCode);
    _stream.write(reinterpret_cast<const char*>(header), 1 + sizeCode);
    _stream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::uint8_t BinaryDeserializer::ReadType() {
    if (_typeRead && _pendingSizeCode != 0) {
        throw SerializerError("Previous data not deserialized.");
    }
    std::uint8_t tag;
    ReadRaw(&tag, 1);
    _pendingType = tag & 0x1F;
    _pendingSizeCode = tag >> 5;
    _typeRead = true;
    return _pendingType;
}

void BinaryDeserializer::CheckType(std::uint8_t expected) const {
    if (!_typeRead) {
        throw SerializerError("Data type must be read first.");
    }
    if (_pendingType != expected) {
        throw SerializerError("Data type mismatch.");
    }
}

void BinaryDeserializer::ReadRaw(void* data, std::size_t size) {
    _stream.read(static_cast<char*>(data), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(_stream.gcount()) != size) {
        throw SerializerError(kEndOfData);
    }
}

std::uint64_t BinaryDeserializer::ReadLittleEndian(unsigned count) {
    std::uint8_t bytes[8];
    ReadRaw(bytes, count);
    std::uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) {
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

double BinaryDeserializer::ReadDouble() {
    CheckType(kDoubleType);
    _typeRead = false;
    if (_pendingSizeCode == 0) {
        return 0.0;
    }
    if (_pendingSizeCode != 1) {
        throw SerializerError(kInvalidStoreType);
    }
    const std::uint64_t bits = ReadLittleEndian(8);
    double value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

std::int64_t BinaryDeserializer::ReadInt64() {
    CheckType(kInt64Type);
    _typeRead = false;
    if (_pendingSizeCode == 0) {
        return 0;
    }
    const unsigned count = ByteCount(_pendingSizeCode);
    std::uint64_t bits = ReadLittleEndian(count);
    if (count < 8 && ((bits >> (8 * count - 1)) & 1) != 0) {
        bits |= ~std::uint64_t(0) << (8 * count);
    }
    return static_cast<std::int64_t>(bits);
}

std::uint64_t BinaryDeserializer::ReadUInt64() {
    CheckType(kUInt64Type);
    _typeRead = false;
    if (_pendingSizeCode == 0) {
        return 0;
    }
    return ReadLittleEndian(ByteCount(_pendingSizeCode));
}

template <typename Container>
Container BinaryDeserializer::ReadBytes() {
    Container data;
    if (_pendingSizeCode == 0) {
        return data;
    }
    if (_pendingSizeCode > 4) {
        throw SerializerError(kInvalidStoreType);
    }
    const std::uint64_t length = ReadLittleEndian(_pendingSizeCode);
    // Grow with the data actually read, so that a length the input cannot back costs no memory.
    constexpr std::size_t kFirstChunk = 64 * 1024;
    while (data.size() < length) {
        const std::size_t done = data.size();
        const std::size_t step =
            static_cast<std::size_t>(std::min<std::uint64_t>(length - done, std::max(kFirstChunk, done)));
        data.resize(done + step);
        ReadRaw(&data[done], step);
    }
    _typeRead = false;
    return data;
}

std::string BinaryDeserializer::ReadString() {
    CheckType(kStringType);
    return ReadBytes<std::string>();
}

std::vector<std::uint8_t> BinaryDeserializer::ReadBinary() {
    CheckType(kBinaryType);
    return ReadBytes<std::vector<std::uint8_t>>();
}

boost::posix_time::ptime BinaryDeserializer::ReadTime() {
    if (_pendingSizeCode == 0) {
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    }
    if (_pendingSizeCode != 1) {
        throw SerializerError(kInvalidStoreType);
    }
    const auto ticks = static_cast<std::int64_t>(ReadLittleEndian(8));
    // The count is the time's own representation: the extreme counts are the infinities. Any
    // other count outside the calendar's years would make a time that cannot be rendered or
    // written back.
    if (ticks != std::numeric_limits<std::int64_t>::max() && ticks != std::numeric_limits<std::int64_t>::min() &&
        (ticks < kFirstTick || ticks > kLastTick)) {
        throw SerializerError(kInvalidStoreType);
    }
    _typeRead = false;
    return boost::posix_time::ptime(boost::posix_time::ptime::time_rep_type(ticks));
}

std::uint64_t BinaryDeserializer::ReadTaggedUInt64() {
    if (ReadType() != kUInt64Type) {
        throw SerializerError("Binary deserialize error: uint64_t type expected");
    }
    return ReadUInt64();
}
