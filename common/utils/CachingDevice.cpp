#include "common/utils/CachingDevice.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

const char* const kSeekCacheStartFailed = "Failed to seek to cache start in stream.";
const char* const kReadCacheFailed = "Failed to read cache from stream.";
const char* const kSeekBlockStartFailed = "Failed to seek to read block start in stream.";
const char* const kReadBlockFailed = "Failed to read a block in stream.";

// Positions derived from caller-given counts and offsets must not wrap.
int64_t AddClamped(int64_t a, int64_t b) {
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return sum;
}

[[noreturn]] void ThrowOutsideBoundaries(int64_t offset, std::ios_base::seekdir direction) {
    const char* name = direction == std::ios_base::beg   ? "std::ios_base::beg"
                       : direction == std::ios_base::cur ? "std::ios_base::cur"
                                                         : "std::ios_base::end";
    throw std::runtime_error("Cannot seek to given position: offset " + std::to_string(offset) + " relative to " +
                             name + ". Position is outside of file boundaries.).");
}

}  // namespace

CachingDevice::Block::Block(int64_t start, uint32_t capacity, std::vector<char>&& bytes)
    : _start(start),
      _end(start + static_cast<int64_t>(bytes.size())),
      _capacity(capacity),
      _head(static_cast<uint32_t>(bytes.size() % capacity)),
      _buffer(std::move(bytes)) {}

void CachingDevice::Block::Append(const char* bytes, int64_t count) {
    if (count <= 0) {
        return;
    }
    const size_t held = _buffer.size();
    if (held < _capacity && static_cast<uint64_t>(count) <= _capacity - held) {
        const size_t needed = held + static_cast<size_t>(count);
        if (needed > _buffer.capacity()) {
            _buffer.reserve(std::min<size_t>(_capacity, std::max(needed, 2 * _buffer.capacity())));
        }
        _buffer.insert(_buffer.end(), bytes, bytes + count);
        _head = static_cast<uint32_t>(needed % _capacity);
    } else {
        if (held < _capacity) {
            _buffer.reserve(_capacity);
            _buffer.resize(_capacity);
        }
        if (count >= _capacity) {
            std::memcpy(_buffer.data(), bytes + (count - _capacity), _capacity);
            _head = 0;
        } else {
            const size_t first = std::min<size_t>(static_cast<size_t>(count), _capacity - _head);
            std::memcpy(_buffer.data() + _head, bytes, first);
            std::memcpy(_buffer.data(), bytes + first, static_cast<size_t>(count) - first);
            _head = static_cast<uint32_t>((_head + static_cast<uint64_t>(count)) % _capacity);
        }
    }
    _end += count;
    if (_end - _start > static_cast<int64_t>(_capacity)) {
        _start = _end - _capacity;
    }
}

void CachingDevice::Block::CopyOut(int64_t from, int64_t to, char* out) const {
    if (from < _start || to > _end || from > to) {
        throw std::runtime_error("Given buffer is outside of cache boundaries.");
    }
    const int64_t count = to - from;
    if (count == 0) {
        return;
    }
    int64_t index = static_cast<int64_t>(_head) - (_end - from);
    if (index < 0) {
        index += _capacity;
    }
    const int64_t first = std::min<int64_t>(count, static_cast<int64_t>(_buffer.size()) - index);
    std::memcpy(out, _buffer.data() + index, static_cast<size_t>(first));
    std::memcpy(out + first, _buffer.data(), static_cast<size_t>(count - first));
}

CachingDevice::CachingDevice(std::istream& input) : _input(input) {
    const std::ios_base::iostate state = _input.rdstate();
    const std::streamoff at = _input.tellg();
    if (at >= 0) {
        _inputPosition = at;
        _inputDataEnd = at;
    } else {
        // A stream that cannot tell its position is taken to stand at its start.
        _input.clear(state);
    }
}

void CachingDevice::CacheRange(int64_t start, int64_t end, uint32_t capacity) {
    start = std::max<int64_t>(start, 0);
    if (capacity == 0 || end < start) {
        return;
    }
    if (_sizeKnown) {
        if (start >= _size) {
            return;
        }
        end = std::min(end, _size);
    }
    end = std::min(end, AddClamped(start, capacity));

    // Trim the range to the gap it begins in; the new block goes where the walk stops.
    size_t insertAt = 0;
    for (; insertAt < _blocks.size(); ++insertAt) {
        const Block& block = _blocks[insertAt];
        if (block.GetStart() <= start && end <= block.GetEnd()) {
            return;
        }
        if (block.GetStart() < end && end <= block.GetEnd()) {
            end = block.GetStart();
            break;
        }
        if (block.GetStart() <= start && start < block.GetEnd()) {
            start = block.GetEnd();
            continue;
        }
        if (start < block.GetStart() && block.GetEnd() < end) {
            end = block.GetStart();
            break;
        }
        if (end <= block.GetStart()) {
            break;
        }
    }

    std::vector<char> bytes;
    if (start != end) {
        if (!MoveInput(start, kSeekCacheStartFailed)) {
            return;
        }
        if (_sizeKnown) {
            end = std::min(end, _size);
        }
        bytes.resize(static_cast<size_t>(end - start));
        const int64_t got = ReadInput(bytes.data(), end - start, kReadCacheFailed);
        if (got < end - start) {
            bytes.resize(static_cast<size_t>(got));
            bytes.shrink_to_fit();
        }
    }
    _blocks.insert(_blocks.begin() + static_cast<std::ptrdiff_t>(insertAt), Block(start, capacity, std::move(bytes)));
}

int64_t CachingDevice::Read(char* buffer, int64_t count) {
    if (count <= 0 || (_sizeKnown && _position >= _size)) {
        return 0;
    }
    int64_t fromInput = 0;
    if (_blocks.empty() || _position < _blocks.front().GetStart()) {
        if (_blocks.size() >= kEvictionBlockCount) {
            DropBlock(0);
        }
        CacheRange(std::max<int64_t>(_position - kNearDistance, 0), AddClamped(_position, count), kReadBlockCapacity);
        return ReadThroughBlocks(0, buffer, count, fromInput);
    }
    size_t previous = 0;
    for (size_t i = 0; i < _blocks.size(); ++i) {
        const Block& block = _blocks[i];
        if (block.GetStart() <= _position && _position <= block.GetEnd()) {
            return ReadThroughBlocks(i, buffer, count, fromInput);
        }
        if (block.GetStart() < _position) {
            previous = i;
        }
    }
    // The position lies in a gap after `previous`: a short jump reads through that block.
    const int64_t gap = _position - _blocks[previous].GetEnd();
    if (gap <= kNearDistance) {
        _position = _blocks[previous].GetEnd();
        _scratch.resize(static_cast<size_t>(gap));
        if (ReadThroughBlocks(previous, _scratch.data(), gap, fromInput) < gap) {
            return 0;
        }
        return ReadThroughBlocks(previous, buffer, count, fromInput);
    }
    DropBlock(previous);
    CacheRange(_position - kNearDistance, AddClamped(_position + kNearDistance, count), kReadBlockCapacity);
    return ReadThroughBlocks(0, buffer, count, fromInput);
}

int64_t CachingDevice::ReadThroughBlocks(size_t index, char* buffer, int64_t count, int64_t& fromInput) {
    fromInput = 0;
    if (count <= 0 || (_sizeKnown && _position >= _size)) {
        return 0;
    }
    if (index >= _blocks.size()) {
        fromInput = ReadFromInput(buffer, count);
        return fromInput;
    }
    // No block is added or removed while reading through, so the reference stays valid.
    Block& block = _blocks[index];
    const int64_t requestEnd = AddClamped(_position, count);
    if (requestEnd <= block.GetStart() || block.GetEnd() < _position) {
        return ReadThroughBlocks(index + 1, buffer, count, fromInput);
    }
    int64_t done = 0;
    if (_position < block.GetStart()) {
        int64_t direct = 0;
        done = ReadThroughBlocks(index + 1, buffer, block.GetStart() - _position, direct);
        if (_position != block.GetStart()) {
            throw std::runtime_error(
                "CachingDevice internal error: After reading data preceding cache block read head "
                "was not moved to current block start.");
        }
        fromInput = done;
    }
    const int64_t copyEnd = std::min(block.GetEnd(), requestEnd);
    block.CopyOut(_position, copyEnd, buffer + done);
    done += copyEnd - _position;
    _position = copyEnd;
    if (_position < block.GetEnd() || done == count) {
        return done;
    }
    int64_t direct = 0;
    const int64_t rest = ReadThroughBlocks(index + 1, buffer + done, count - done, direct);
    block.Append(buffer + done, direct);
    return done + rest;
}

int64_t CachingDevice::ReadFromInput(char* buffer, int64_t count) {
    if (_sizeKnown && _position >= _size) {
        return 0;
    }
    if (!MoveInput(_position, kSeekBlockStartFailed)) {
        return 0;
    }
    if (_sizeKnown) {
        count = std::min(count, _size - _position);
    }
    const int64_t got = ReadInput(buffer, count, kReadBlockFailed);
    _position += got;
    return got;
}

bool CachingDevice::MoveInput(int64_t target, const char* failure) {
    if (target == _inputPosition) {
        return true;
    }
    // Never move the input beyond its data: many streams refuse that, and one that allows it
    // would report a wrong end. Past what has been seen, measure the input first.
    if (!_sizeKnown && target > _inputDataEnd && !MeasureInput()) {
        throw std::runtime_error(failure);
    }
    if (_sizeKnown && target >= _size) {
        return false;
    }
    if (target != _inputPosition) {
        if (_inputPosition >= 0) {
            _input.seekg(target - _inputPosition, std::ios_base::cur);
        } else {
            _input.seekg(target, std::ios_base::beg);
        }
        if (_input.fail()) {
            _inputPosition = -1;
            throw std::runtime_error(failure);
        }
        _inputPosition = target;
    }
    return true;
}

int64_t CachingDevice::ReadInput(char* buffer, int64_t count, const char* failure) {
    _input.read(buffer, count);
    const int64_t got = _input.gcount();
    // A stream whose source threw is bad even when it also met its end.
    if (_input.bad() || (_input.fail() && !_input.eof())) {
        _inputPosition = -1;
        throw std::runtime_error(failure);
    }
    _inputPosition += got;
    _inputDataEnd = std::max(_inputDataEnd, _inputPosition);
    if (_input.eof()) {
        _input.clear();
        if (!_sizeKnown) {
            _size = _inputPosition;
            _sizeKnown = true;
        } else if (_inputPosition < _size) {
            // The input ended before the end it reported: truncated data.
            throw std::runtime_error(failure);
        }
    }
    return got;
}

bool CachingDevice::MeasureInput() {
    _input.seekg(0, std::ios_base::end);
    const std::streamoff end = _input.fail() ? -1 : std::streamoff(_input.tellg());
    if (end < 0 || _input.fail()) {
        // The failure stays on the input; where it stands is no longer known.
        _input.setstate(std::ios_base::failbit);
        _inputPosition = -1;
        return false;
    }
    _input.clear();
    _size = end;
    _sizeKnown = true;
    _inputPosition = end;
    return true;
}

int64_t CachingDevice::Seek(int64_t offset, std::ios_base::seekdir direction) {
    int64_t base = 0;
    if (direction == std::ios_base::cur) {
        base = _position;
    } else if (direction == std::ios_base::end) {
        if (!_sizeKnown && !MeasureInput()) {
            ThrowOutsideBoundaries(offset, direction);
        }
        base = _size;
    } else if (direction != std::ios_base::beg) {
        ThrowOutsideBoundaries(offset, direction);
    }
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0 || (_sizeKnown && target > _size)) {
        ThrowOutsideBoundaries(offset, direction);
    }
    _position = target;
    return target;
}

void CachingDevice::DropBlock(size_t index) { _blocks.erase(_blocks.begin() + static_cast<std::ptrdiff_t>(index)); }

BoostCachingDevice::BoostCachingDevice(std::istream& input) : _device(std::make_shared<CachingDevice>(input)) {
    _device->CacheRange(0, CachingDevice::kReadBlockCapacity, CachingDevice::kReadBlockCapacity);
}

std::streamsize BoostCachingDevice::read(char* buffer, std::streamsize count) {
    const int64_t got = _device->Read(buffer, count);
    return got == 0 && count > 0 ? -1 : got;
}

std::streampos BoostCachingDevice::seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir direction) {
    return std::streampos(std::streamoff(_device->Seek(offset, direction)));
}

void BoostCachingDevice::CacheRange(int64_t start, int64_t end) {
    _device->CacheRange(start, end, CachingDevice::kArchiveBlockCapacity);
}
