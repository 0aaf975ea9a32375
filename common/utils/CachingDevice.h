// A read cache of a few large blocks between a byte stream that is slow to reposition (an
// archive member inside another archive) and a reader that jumps back and forth in it (the zip
// library), so that the areas the reader revisits come from memory.
#pragma once

#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <vector>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>

// Positions are byte offsets of the input stream. Every failure, including a failure of the
// input stream, is thrown as std::runtime_error; a damaged input never shows as shorter data.
class CachingDevice {
public:
    // Capacity of a block made by a read.
    static constexpr uint32_t kReadBlockCapacity = 0x100000;
    // Capacity of the blocks the zip reader asks for.
    static constexpr uint32_t kArchiveBlockCapacity = 0x800000;
    // A new block made by a read starts this far before the read position, and a forward jump
    // up to this far past a block is read through that block.
    static constexpr int64_t kNearDistance = 0x8000;
    // A read before the first block drops that block when this many blocks exist.
    static constexpr size_t kEvictionBlockCount = 5;

    // The input must outlive the device; nothing else may move it meanwhile.
    explicit CachingDevice(std::istream& input);

    CachingDevice(const CachingDevice&) = delete;
    CachingDevice& operator=(const CachingDevice&) = delete;

    // Reads the part of [start, end) not yet cached (at most `capacity` bytes from start) into
    // one new block; nothing when all of it is cached or it lies at or after the end.
    void CacheRange(int64_t start, int64_t end, uint32_t capacity);

    // Bytes delivered at the position, fewer than count only at the end of the input; 0 there.
    int64_t Read(char* buffer, int64_t count);

    // Moves the position only, nothing is read (a seek from the end first measures the input
    // when its end is not yet known); throws when the target is negative or beyond the end
    // once the end is known.
    int64_t Seek(int64_t offset, std::ios_base::seekdir direction);

private:
    // Holds the bytes [start, end) of the stream in a ring of at most `capacity` bytes; reading
    // on past its end slides it forward. Memory grows with the bytes held, up to the capacity.
    class Block {
    public:
        Block(int64_t start, uint32_t capacity, std::vector<char>&& bytes);

        int64_t GetStart() const { return _start; }
        int64_t GetEnd() const { return _end; }
        void Append(const char* bytes, int64_t count);
        // Copies [from, to), which must lie within [start, end].
        void CopyOut(int64_t from, int64_t to, char* out) const;

    private:
        int64_t _start;
        int64_t _end;
        uint32_t _capacity;
        // Index of the byte at position end; the byte at p lies at (p - end + head) mod capacity.
        uint32_t _head;
        // Fewer than capacity bytes only while the block has never been full; then it is laid
        // out from index 0 and head equals its size.
        std::vector<char> _buffer;
    };

    int64_t ReadThroughBlocks(size_t index, char* buffer, int64_t count, int64_t& fromInput);
    int64_t ReadFromInput(char* buffer, int64_t count);
    // Places the input at target; false when the input turns out to end at or before target.
    bool MoveInput(int64_t target, const char* failure);
    int64_t ReadInput(char* buffer, int64_t count, const char* failure);
    bool MeasureInput();
    void DropBlock(size_t index);

    std::istream& _input;
    int64_t _position = 0;
    std::vector<Block> _blocks;  // sorted by start, never overlapping
    bool _sizeKnown = false;
    int64_t _size = 0;
    // Where the input stands (-1 when unknown after a failure), and the furthest position up to
    // which it has delivered bytes.
    int64_t _inputPosition = 0;
    int64_t _inputDataEnd = 0;
    std::vector<char> _scratch;
};

// The caching device as a seekable Boost.Iostreams input device; copies share one cache and one
// position. Its failures are thrown from read and seek: a std::istream over it turns them into
// badbit, and rethrows them when badbit is in its exceptions mask.
class BoostCachingDevice {
public:
    typedef char char_type;
    struct category : boost::iostreams::input_seekable, boost::iostreams::device_tag {};

    // Caches [0, 1 MiB) of the input at once.
    explicit BoostCachingDevice(std::istream& input);

    // -1 at the end of the input, as Boost.Iostreams expects.
    std::streamsize read(char* buffer, std::streamsize count);
    std::streampos seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction);

    // Caches [start, end) in a block of 8 MiB.
    void CacheRange(int64_t start, int64_t end);

private:
    std::shared_ptr<CachingDevice> _device;
};
