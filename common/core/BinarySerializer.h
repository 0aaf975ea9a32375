// A compact tagged byte format for values and the plain items of an event's binary form. Every
// item is one tag byte (size code in the high three bits, type in the low five), optionally
// followed by a length and data, all little-endian.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/date_time/posix_time/ptime.hpp>

class SerializerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes whole items to a stream it does not own; the stream's state is the caller's to check.
class BinarySerializer {
public:
    explicit BinarySerializer(std::ostream& stream) : _stream(stream) {}

    void WriteEmpty();
    void WriteInt64(std::int64_t value);
    void WriteUInt64(std::uint64_t value);
    void WriteDouble(double value);
    // Lengths above 0xFFFFFFFF throw SerializerError.
    void WriteString(std::string_view text);
    void WriteBinary(const std::vector<std::uint8_t>& bytes);
    void WriteTime(const boost::posix_time::ptime& time);

private:
    void WriteBytes(std::uint8_t type, const std::uint8_t* data, std::size_t size);

    std::ostream& _stream;
};

// Reads items back from a stream it does not own, checking that the caller asks for them in the
// order and with the types that were written. Running out of input throws SerializerError.
class BinaryDeserializer {
public:
    explicit BinaryDeserializer(std::istream& stream) : _stream(stream) {}

    // Reads the next tag and returns its type; the data is read by the next Read call.
    std::uint8_t ReadType();

    double ReadDouble();
    std::int64_t ReadInt64();
    std::uint64_t ReadUInt64();
    std::string ReadString();
    std::vector<std::uint8_t> ReadBinary();
    // Does not check the pending type: callers read the tag and dispatch on it first.
    boost::posix_time::ptime ReadTime();
    // ReadType, which must give an unsigned integer, then ReadUInt64.
    std::uint64_t ReadTaggedUInt64();

private:
    void CheckType(std::uint8_t expected) const;
    void ReadRaw(void* data, std::size_t size);
    std::uint64_t ReadLittleEndian(unsigned count);
    template <typename Container>
    Container ReadBytes();

    std::istream& _stream;
    bool _typeRead = false;
    std::uint8_t _pendingType = 0;
    std::uint8_t _pendingSizeCode = 0;
};
