#include "common/utils/CachingDevice.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/iostreams/stream.hpp>

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;

std::string RandomBytes(int64_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string bytes(static_cast<size_t>(size), '\0');
    for (char& c : bytes) {
        c = static_cast<char>(rng());
    }
    return bytes;
}

// A source over fixed bytes that counts what it delivers and how often it is moved. It can
// refuse every seek (a forward-only source), fail when a read reaches a given offset, and report
// an end beyond its data (a truncated source).
class TestSource : public std::streambuf {
public:
    struct Options {
        bool seekable = true;
        int64_t failAt = -1;
        int64_t reportedSize = -1;
    };

    TestSource(std::string data, Options options) : _data(std::move(data)), _options(options) {}

    int64_t GetDelivered() const { return _delivered; }
    int GetSeeks() const { return _seeks; }

protected:
    int_type underflow() override {
        if (_position >= Size()) {
            return traits_type::eof();
        }
        FailIfReaching(_position + 1);
        return traits_type::to_int_type(_data[static_cast<size_t>(_position)]);
    }

    int_type uflow() override {
        const int_type c = underflow();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            ++_position;
            ++_delivered;
        }
        return c;
    }

    std::streamsize xsgetn(char* out, std::streamsize count) override {
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, Size() - _position));
        FailIfReaching(_position + n);
        std::memcpy(out, _data.data() + _position, static_cast<size_t>(n));
        _position += n;
        _delivered += n;
        return n;
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override {
        if (!_options.seekable) {
            return pos_type(off_type(-1));
        }
        if (offset == 0 && direction == std::ios_base::cur) {
            return pos_type(_position);
        }
        ++_seeks;
        const int64_t end = _options.reportedSize >= 0 ? _options.reportedSize : Size();
        const int64_t base = direction == std::ios_base::beg ? 0 : direction == std::ios_base::cur ? _position : end;
        const int64_t target = base + offset;
        if (target < 0 || target > std::max(end, Size())) {
            return pos_type(off_type(-1));
        }
        _position = target;
        return pos_type(target);
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    int64_t Size() const { return static_cast<int64_t>(_data.size()); }

    void FailIfReaching(int64_t end) const {
        if (_options.failAt >= 0 && _position <= _options.failAt && _options.failAt < end) {
            throw std::runtime_error("source read failed");
        }
    }

    std::string _data;
    Options _options;
    int64_t _position = 0;
    int64_t _delivered = 0;
    int _seeks = 0;
};

// An input stream over a TestSource.
struct Source {
    Source(std::string bytes, TestSource::Options options = {})
        : data(bytes), buffer(std::move(bytes), options), input(&buffer) {}

    std::string data;
    TestSource buffer;
    std::istream input;
};

bool IsBoundariesError(const std::string& text) {
    const std::string prefix = "Cannot seek to given position: offset ";
    const std::string suffix = ". Position is outside of file boundaries.).";
    return text.size() > prefix.size() + suffix.size() && text.rfind(prefix, 0) == 0 &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

int64_t Uniform(std::mt19937_64& rng, int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(rng);
}

// The two ways the zip reader can see the cache: the device itself, and a Boost.Iostreams
// stream over the Boost device.
class Reader {
public:
    virtual ~Reader() = default;
    // The new position, or none when the seek was refused.
    virtual std::optional<int64_t> Seek(int64_t offset, std::ios_base::seekdir direction) = 0;
    virtual int64_t Read(char* buffer, int64_t count) = 0;
};

class DeviceReader : public Reader {
public:
    explicit DeviceReader(std::istream& input) : _device(input) {}

    std::optional<int64_t> Seek(int64_t offset, std::ios_base::seekdir direction) override {
        try {
            return _device.Seek(offset, direction);
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(IsBoundariesError(e.what())) << e.what();
            return std::nullopt;
        }
    }

    int64_t Read(char* buffer, int64_t count) override { return _device.Read(buffer, count); }

private:
    CachingDevice _device;
};

class StreamReader : public Reader {
public:
    explicit StreamReader(std::istream& input) : _stream(BoostCachingDevice(input)) {
        // Errors of the device then reach the caller with their own text.
        _stream.exceptions(std::ios_base::badbit);
    }

    std::optional<int64_t> Seek(int64_t offset, std::ios_base::seekdir direction) override {
        _stream.clear();
        try {
            _stream.seekg(offset, direction);
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(IsBoundariesError(e.what())) << e.what();
            _stream.clear();
            return std::nullopt;
        }
        if (_stream.fail()) {
            _stream.clear();
            return std::nullopt;
        }
        return static_cast<int64_t>(_stream.tellg());
    }

    int64_t Read(char* buffer, int64_t count) override {
        _stream.clear();
        _stream.read(buffer, count);
        return _stream.gcount();
    }

private:
    boost::iostreams::stream<BoostCachingDevice> _stream;
};

int64_t PickReadCount(std::mt19937_64& rng) {
    const int64_t kind = Uniform(rng, 0, 99);
    if (kind < 40) return Uniform(rng, 1, 64);
    if (kind < 75) return Uniform(rng, 1, 8 * kKiB);
    if (kind < 95) return Uniform(rng, 1, 70 * kKiB);
    return Uniform(rng, 1, 5 * kMiB / 2);
}

// A random seek: mostly inside the data, sometimes before its start or past its end.
void PickSeek(std::mt19937_64& rng, int64_t size, int64_t& offset, std::ios_base::seekdir& direction) {
    const int64_t kind = Uniform(rng, 0, 99);
    if (kind < 35) {
        direction = std::ios_base::beg;
        offset = Uniform(rng, 0, size);
        const int64_t odd = Uniform(rng, 0, 19);
        if (odd == 0) offset = size + Uniform(rng, 1, 100 * kKiB);
        if (odd == 1) offset = -Uniform(rng, 1, 1000);
    } else if (kind < 70) {
        direction = std::ios_base::cur;
        offset = Uniform(rng, -70 * kKiB, 70 * kKiB);
    } else if (kind < 85) {
        direction = std::ios_base::cur;
        offset = Uniform(rng, 32 * kKiB + 1, 3 * kMiB);
    } else {
        direction = std::ios_base::end;
        offset = Uniform(rng, 0, 9) == 0 ? Uniform(rng, 1, 1000) : -Uniform(rng, 0, size);
    }
}

// Runs random seeks and reads on the reader and on a string stream over the same bytes, and
// checks that every read gives the same bytes.
void CompareWithStringStream(Reader& reader, const std::string& data, uint32_t seed, int steps) {
    std::mt19937_64 rng(seed);
    std::istringstream reference(data);
    const int64_t size = static_cast<int64_t>(data.size());
    int64_t position = 0;
    std::vector<char> got;
    std::vector<char> want;
    for (int step = 0; step < steps; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(position));
        if (Uniform(rng, 0, 99) < 55) {
            const int64_t count = PickReadCount(rng);
            got.assign(static_cast<size_t>(count), 0);
            want.assign(static_cast<size_t>(count), 0);
            int64_t expected = 0;
            if (position < size) {
                reference.clear();
                reference.seekg(position);
                reference.read(want.data(), count);
                expected = reference.gcount();
            }
            const int64_t delivered = reader.Read(got.data(), count);
            ASSERT_EQ(delivered, expected) << "read of " << count;
            ASSERT_EQ(std::memcmp(got.data(), want.data(), static_cast<size_t>(delivered)), 0);
            position += delivered;
            if (position > size) {
                // Past the end nothing is read; start again from the end.
                ASSERT_EQ(reader.Seek(size, std::ios_base::beg), size);
                position = size;
            }
            continue;
        }
        int64_t offset = 0;
        std::ios_base::seekdir direction = std::ios_base::beg;
        PickSeek(rng, size, offset, direction);
        const int64_t base = direction == std::ios_base::beg ? 0 : direction == std::ios_base::cur ? position : size;
        const int64_t target = base + offset;
        const std::optional<int64_t> result = reader.Seek(offset, direction);
        if (target < 0) {
            ASSERT_FALSE(result) << "seek to " << target;
        } else if (target <= size) {
            ASSERT_EQ(result, target);
        } else if (result) {
            // Past the end is refused once the end is known, and accepted before.
            ASSERT_EQ(*result, target);
        }
        if (result) {
            position = *result;
        } else {
            position = std::min(position, size);
            ASSERT_EQ(reader.Seek(position, std::ios_base::beg), position);
        }
    }
}

struct RandomCase {
    const char* name;
    bool throughStream;
    int64_t size;
    uint32_t seed;
};

class CachingDeviceRandomTest : public ::testing::TestWithParam<RandomCase> {};

TEST_P(CachingDeviceRandomTest, ReadsTheSameBytesAsAStringStream) {
    const RandomCase& c = GetParam();
    Source source(RandomBytes(c.size, c.seed));
    std::unique_ptr<Reader> reader;
    if (c.throughStream) {
        reader = std::make_unique<StreamReader>(source.input);
    } else {
        reader = std::make_unique<DeviceReader>(source.input);
    }
    CompareWithStringStream(*reader, source.data, c.seed, 1500);
}

INSTANTIATE_TEST_SUITE_P(Runs, CachingDeviceRandomTest,
                         ::testing::Values(RandomCase{"Device", false, 6 * kMiB + 4321, 1},
                                           RandomCase{"DeviceOtherSeed", false, 9 * kMiB + 7, 2},
                                           RandomCase{"DeviceSmallInput", false, 150 * kKiB + 3, 3},
                                           RandomCase{"Stream", true, 6 * kMiB + 4321, 4},
                                           RandomCase{"StreamOtherSeed", true, 3 * kMiB + 1, 5},
                                           RandomCase{"StreamInputBelowOneBlock", true, 700 * kKiB + 9, 6}),
                         [](const ::testing::TestParamInfo<RandomCase>& info) { return info.param.name; });

// Random operations on a damaged source: every read either fails with an error or gives exactly
// the bytes the source holds there; a damaged source never shows as wrong or silently fewer bytes.
struct HostileCase {
    const char* name;
    TestSource::Options options;
};

class CachingDeviceHostileTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(CachingDeviceHostileTest, ReadsGiveTheSourceBytesOrAnError) {
    const int64_t size = 4 * kMiB + 99;
    Source source(RandomBytes(size, 11), GetParam().options);
    CachingDevice device(source.input);
    std::mt19937_64 rng(12);
    int64_t position = 0;
    int errors = 0;
    std::vector<char> got;
    for (int step = 0; step < 800; ++step) {
        SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(position));
        if (Uniform(rng, 0, 1) == 0) {
            const int64_t count = PickReadCount(rng);
            got.assign(static_cast<size_t>(count), 0);
            try {
                const int64_t delivered = device.Read(got.data(), count);
                ASSERT_EQ(delivered, std::max<int64_t>(0, std::min(count, size - position)));
                ASSERT_EQ(std::memcmp(got.data(), source.data.data() + std::min(position, size),
                                      static_cast<size_t>(delivered)),
                          0);
                position += delivered;
            } catch (const std::runtime_error&) {
                ++errors;
                // Where a failed read leaves the position is not defined.
                position = std::min(position, size);
                if (ErrorOf([&] { device.Seek(position, std::ios_base::beg); }) != "(no error)") {
                    position = 0;
                    device.Seek(0, std::ios_base::beg);
                }
            }
            continue;
        }
        int64_t offset = 0;
        std::ios_base::seekdir direction = std::ios_base::beg;
        PickSeek(rng, size, offset, direction);
        try {
            position = device.Seek(offset, direction);
        } catch (const std::runtime_error& e) {
            ASSERT_TRUE(IsBoundariesError(e.what())) << e.what();
        }
    }
    EXPECT_GT(errors, 0);
}

INSTANTIATE_TEST_SUITE_P(Sources, CachingDeviceHostileTest,
                         ::testing::Values(HostileCase{"FailsMidway", {true, 2 * kMiB + 5, -1}},
                                           HostileCase{"ShorterThanItReports", {true, -1, 6 * kMiB}}),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// Reads at given positions, each checked for its bytes and for how many bytes it took from the
// source, which shows what the cache kept and what it dropped.
struct Probe {
    int64_t position;
    int64_t count;
    int64_t fromSource;  // -1: some
};

struct ProbeCase {
    const char* name;
    int64_t size;
    std::vector<Probe> probes;
};

TEST(CachingDeviceTest, KeepsAndDropsBlocksAsReadsMoveAround) {
    const ProbeCase cases[] = {
        {"a block slides forward once full, and the ring wraps",
         3 * kMiB,
         {{0, 700 * kKiB, 700 * kKiB},
          {700 * kKiB, 700 * kKiB, 700 * kKiB},
          {376 * kKiB, kMiB, 0},
          {376 * kKiB - 1, 1, 32 * kKiB + 1}}},
        {"a block filled exactly to its capacity goes on as a ring",
         3 * kMiB,
         {{0, 512 * kKiB, 512 * kKiB},
          {512 * kKiB, 512 * kKiB, 512 * kKiB},
          {0, kMiB, 0},
          {kMiB, 100 * kKiB, 100 * kKiB},
          {100 * kKiB, kMiB, 0}}},
        {"a read larger than a block keeps only the last block's worth",
         4 * kMiB,
         {{0, 3 * kMiB, 3 * kMiB},
          {2 * kMiB, kMiB, 0},
          {2 * kMiB - 4 * kKiB, 4 * kKiB, 36 * kKiB},
          {0, 4 * kKiB, 4 * kKiB}}},
        {"a jump of 10 KiB past a block reads through and keeps the gap",
         kMiB,
         {{0, 100 * kKiB, 100 * kKiB}, {110 * kKiB, 4 * kKiB, 14 * kKiB}, {0, 114 * kKiB, 0}}},
        {"a jump of exactly 32 KiB still reads through",
         kMiB,
         {{0, 100 * kKiB, 100 * kKiB}, {132 * kKiB, 1, 32 * kKiB + 1}, {0, 132 * kKiB + 1, 0}}},
        {"a jump of 100 KiB drops the block and starts one 32 KiB before the read",
         kMiB,
         {{0, 100 * kKiB, 100 * kKiB},
          {200 * kKiB, 4 * kKiB, 68 * kKiB},
          {168 * kKiB, 68 * kKiB, 0},
          {0, 4 * kKiB, 4 * kKiB}}},
        {"a read before the first block with five blocks drops the first",
         9 * kMiB,
         {{8 * kMiB, 4 * kKiB, 36 * kKiB},
          {6 * kMiB, 4 * kKiB, 36 * kKiB},
          {4 * kMiB, 4 * kKiB, 36 * kKiB},
          {2 * kMiB, 4 * kKiB, 36 * kKiB},
          {kMiB, 4 * kKiB, 36 * kKiB},
          {0, 4 * kKiB, 4 * kKiB},
          {2 * kMiB - 32 * kKiB, 36 * kKiB, 0},
          {4 * kMiB - 32 * kKiB, 36 * kKiB, 0},
          {8 * kMiB - 32 * kKiB, 36 * kKiB, 0},
          {kMiB, 4 * kKiB, -1}}},
        {"a read up to a block fills only the gap before it",
         kMiB,
         {{200 * kKiB, 10, 32 * kKiB + 10},
          {100 * kKiB, 100 * kKiB + 10, 100 * kKiB},
          {68 * kKiB, 132 * kKiB + 10, 0}}},
        {"a read across the gap between two blocks fills it and reads on",
         kMiB,
         {{200 * kKiB, 10, 32 * kKiB + 10},
          {0, 10, 10},
          {0, 300 * kKiB, (168 * kKiB - 10) + (100 * kKiB - 10)},
          {0, 300 * kKiB, 0}}},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Source source(RandomBytes(c.size, 21));
        CachingDevice device(source.input);
        for (const Probe& probe : c.probes) {
            SCOPED_TRACE(std::to_string(probe.position) + "+" + std::to_string(probe.count));
            const int64_t before = source.buffer.GetDelivered();
            std::vector<char> got(static_cast<size_t>(probe.count));
            ASSERT_EQ(device.Seek(probe.position, std::ios_base::beg), probe.position);
            ASSERT_EQ(device.Read(got.data(), probe.count), probe.count);
            ASSERT_EQ(std::memcmp(got.data(), source.data.data() + probe.position, got.size()), 0);
            const int64_t taken = source.buffer.GetDelivered() - before;
            if (probe.fromSource < 0) {
                EXPECT_GT(taken, 0);
            } else {
                EXPECT_EQ(taken, probe.fromSource);
            }
        }
    }
}

TEST(CachingDeviceTest, ForwardOnlySourceIsReadOnceAndRevisitsComeFromMemory) {
    const int64_t size = 3 * kMiB + 777;
    Source source(RandomBytes(size, 31), {false, -1, -1});
    CachingDevice device(source.input);
    std::mt19937_64 rng(32);
    int64_t frontier = 0;  // the furthest byte read so far
    std::vector<char> got;
    auto readAt = [&](int64_t position, int64_t count) {
        ASSERT_EQ(device.Seek(position, std::ios_base::beg), position);
        got.assign(static_cast<size_t>(count), 0);
        const int64_t expected = std::max<int64_t>(0, std::min(count, size - position));
        ASSERT_EQ(device.Read(got.data(), count), expected);
        ASSERT_EQ(std::memcmp(got.data(), source.data.data() + position, static_cast<size_t>(expected)), 0);
        frontier = std::max(frontier, position + expected);
        ASSERT_EQ(source.buffer.GetDelivered(), frontier);
    };
    while (frontier < size) {
        const int64_t kind = Uniform(rng, 0, 2);
        if (kind == 0) {
            ASSERT_NO_FATAL_FAILURE(readAt(frontier, Uniform(rng, 1, 100 * kKiB)));
        } else if (kind == 1) {
            // Back within the last block's worth, possibly reading on past the frontier.
            const int64_t back = Uniform(rng, 1, std::min<int64_t>(frontier, kMiB) + 1) - 1;
            ASSERT_NO_FATAL_FAILURE(readAt(frontier - back, Uniform(rng, 1, back + 1000)));
        } else {
            ASSERT_NO_FATAL_FAILURE(readAt(std::min(frontier + Uniform(rng, 1, 32 * kKiB), size), 100));
        }
    }
    ASSERT_NO_FATAL_FAILURE(readAt(size, 100));
    // The end was learnt by meeting it: seeking from the end needs the source no more.
    EXPECT_EQ(device.Seek(0, std::ios_base::end), size);
    char byte = 0;
    EXPECT_EQ(device.Read(&byte, 1), 0);
    EXPECT_EQ(source.buffer.GetDelivered(), size);
    // The start has slid out of the cache and the source cannot go back to it.
    device.Seek(0, std::ios_base::beg);
    EXPECT_EQ(ErrorOf([&] { device.Read(&byte, 1); }), "Failed to seek to cache start in stream.");
    ASSERT_NO_FATAL_FAILURE(readAt(size - kMiB, kMiB));
}

struct SeekCase {
    const char* name;
    int64_t offset;
    std::ios_base::seekdir direction;
    int64_t position;  // -1: refused
    const char* error;
};

TEST(CachingDeviceTest, SeeksStayWithinTheInput) {
    const int64_t size = 100000;
    const SeekCase cases[] = {
        {"to the end", 0, std::ios_base::end, size, nullptr},
        {"to the size", size, std::ios_base::beg, size, nullptr},
        {"back to the start", -50000, std::ios_base::cur, 0, nullptr},
        {"from the end", -size, std::ios_base::end, 0, nullptr},
        {"one past the size", size + 1, std::ios_base::beg, -1,
         "Cannot seek to given position: offset 100001 relative to std::ios_base::beg. "
         "Position is outside of file boundaries.)."},
        {"one past the end", 1, std::ios_base::end, -1,
         "Cannot seek to given position: offset 1 relative to std::ios_base::end. "
         "Position is outside of file boundaries.)."},
        {"before the start", -50001, std::ios_base::cur, -1,
         "Cannot seek to given position: offset -50001 relative to std::ios_base::cur. "
         "Position is outside of file boundaries.)."},
        {"before the start from the end", -size - 1, std::ios_base::end, -1,
         "Cannot seek to given position: offset -100001 relative to std::ios_base::end. "
         "Position is outside of file boundaries.)."},
        {"an offset that overflows", std::numeric_limits<int64_t>::max(), std::ios_base::cur, -1,
         "Cannot seek to given position: offset 9223372036854775807 relative to "
         "std::ios_base::cur. Position is outside of file boundaries.)."},
        {"the lowest offset", std::numeric_limits<int64_t>::min(), std::ios_base::end, -1,
         "Cannot seek to given position: offset -9223372036854775808 relative to "
         "std::ios_base::end. Position is outside of file boundaries.)."},
    };
    Source source(RandomBytes(size, 41));
    CachingDevice device(source.input);
    std::vector<char> all(size + 1);
    // The end is learnt by reading into it.
    ASSERT_EQ(device.Read(all.data(), size + 1), size);
    const int seeks = source.buffer.GetSeeks();
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(device.Seek(50000, std::ios_base::beg), 50000);
        if (c.position >= 0) {
            EXPECT_EQ(device.Seek(c.offset, c.direction), c.position);
            EXPECT_EQ(device.Seek(0, std::ios_base::cur), c.position);
        } else {
            EXPECT_EQ(ErrorOf([&] { device.Seek(c.offset, c.direction); }), c.error);
            EXPECT_EQ(device.Seek(0, std::ios_base::cur), 50000);
        }
    }
    // Reading at the size gives nothing; nothing here needed the source.
    device.Seek(0, std::ios_base::end);
    EXPECT_EQ(device.Read(all.data(), 1), 0);
    EXPECT_EQ(source.buffer.GetSeeks(), seeks);
    EXPECT_EQ(source.buffer.GetDelivered(), size);
}

TEST(CachingDeviceTest, ReadPastAnUnknownEndGivesNothing) {
    const int64_t size = 2 * kMiB;
    Source source(RandomBytes(size, 42));
    CachingDevice device(source.input);
    std::vector<char> got(4 * kKiB);
    ASSERT_EQ(device.Read(got.data(), 4 * kKiB), 4 * kKiB);
    // Before the end is known a seek past it is taken; the read there finds no data.
    ASSERT_EQ(device.Seek(size + 500 * kKiB, std::ios_base::beg), size + 500 * kKiB);
    EXPECT_EQ(device.Read(got.data(), 4 * kKiB), 0);
    // The end is now known, and the bytes before it still read.
    EXPECT_EQ(device.Seek(0, std::ios_base::end), size);
    ASSERT_EQ(device.Seek(-100, std::ios_base::end), size - 100);
    ASSERT_EQ(device.Read(got.data(), 4 * kKiB), 100);
    EXPECT_EQ(std::memcmp(got.data(), source.data.data() + size - 100, 100), 0);
}

struct ErrorCase {
    const char* name;
    TestSource::Options options;
    std::function<void(CachingDevice&)> before;
    std::function<void(CachingDevice&)> action;
    const char* error;
};

void ReadAt(CachingDevice& device, int64_t position, int64_t count) {
    std::vector<char> buffer(static_cast<size_t>(count));
    device.Seek(position, std::ios_base::beg);
    device.Read(buffer.data(), count);
}

TEST(CachingDeviceTest, SourceFailuresSurfaceAsErrors) {
    const int64_t size = 2 * kMiB;
    const ErrorCase cases[] = {
        {"the source fails while a block is filled",
         {true, 50 * kKiB, -1},
         [](CachingDevice&) {},
         [](CachingDevice& d) { ReadAt(d, 0, 100 * kKiB); },
         "Failed to read cache from stream."},
        {"the source fails while reading on past a block",
         {true, 150 * kKiB, -1},
         [](CachingDevice& d) { ReadAt(d, 0, 100 * kKiB); },
         [](CachingDevice& d) { ReadAt(d, 100 * kKiB, 100 * kKiB); },
         "Failed to read a block in stream."},
        {"the source ends before the end it reported",
         {true, -1, 3 * kMiB},
         [](CachingDevice& d) { ASSERT_EQ(d.Seek(0, std::ios_base::end), 3 * kMiB); },
         [](CachingDevice& d) { ReadAt(d, size - 10, 100); },
         "Failed to read cache from stream."},
        {"the source ends early while reading on past a block",
         {true, -1, 3 * kMiB},
         [](CachingDevice& d) {
             ASSERT_EQ(d.Seek(0, std::ios_base::end), 3 * kMiB);
             ReadAt(d, size - 100 * kKiB, 10);
         },
         [](CachingDevice& d) { ReadAt(d, size - 100 * kKiB + 10, 200 * kKiB); },
         "Failed to read a block in stream."},
        {"a forward-only source cannot jump far ahead",
         {false, -1, -1},
         [](CachingDevice& d) { ReadAt(d, 0, 10); },
         [](CachingDevice& d) { ReadAt(d, kMiB, 10); },
         "Failed to seek to cache start in stream."},
        {"a forward-only source has no end to seek from",
         {false, -1, -1},
         [](CachingDevice&) {},
         [](CachingDevice& d) { d.Seek(0, std::ios_base::end); },
         "Cannot seek to given position: offset 0 relative to std::ios_base::end. "
         "Position is outside of file boundaries.)."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Source source(RandomBytes(size, 51), c.options);
        CachingDevice device(source.input);
        ASSERT_NO_FATAL_FAILURE(c.before(device));
        EXPECT_EQ(ErrorOf([&] { c.action(device); }), c.error);
        // The failure stays: trying again fails again rather than giving fewer bytes.
        EXPECT_NE(ErrorOf([&] { c.action(device); }), "(no error)");
    }
}

TEST(BoostCachingDeviceTest, SmallInputIsHeldWhole) {
    const int64_t size = 300 * kKiB;
    Source source(RandomBytes(size, 61));
    BoostCachingDevice device(source.input);
    EXPECT_EQ(source.buffer.GetDelivered(), size);
    const int seeks = source.buffer.GetSeeks();
    EXPECT_EQ(static_cast<int64_t>(device.seek(0, std::ios_base::end)), size);

    boost::iostreams::stream<BoostCachingDevice> stream(device);
    stream.seekg(0);
    std::string all((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(all == source.data);
    stream.clear();
    stream.seekg(-10, std::ios_base::end);
    char tail[10];
    EXPECT_EQ(stream.read(tail, 10).gcount(), 10);
    EXPECT_EQ(std::memcmp(tail, source.data.data() + size - 10, 10), 0);
    EXPECT_EQ(source.buffer.GetDelivered(), size);
    EXPECT_EQ(source.buffer.GetSeeks(), seeks);
    // Boost.Iostreams takes -1, not 0, as the end of a device.
    EXPECT_EQ(device.read(tail, 10), -1);
}

// The zip reader's opening: the start, the end of the archive and its directory are cached at
// once, and reading them afterwards never goes back to the source.
TEST(BoostCachingDeviceTest, CachedRangesServeTheArchiveFromMemory) {
    const int64_t size = 10 * kMiB + 1234;
    Source source(RandomBytes(size, 71));
    BoostCachingDevice device(source.input);
    EXPECT_EQ(source.buffer.GetDelivered(), kMiB);
    ASSERT_EQ(static_cast<int64_t>(device.seek(0, std::ios_base::end)), size);
    device.CacheRange(size - 8 * kMiB, size);
    EXPECT_EQ(source.buffer.GetDelivered(), 9 * kMiB);
    // Already cached: nothing more is read.
    device.CacheRange(size - 4 * kMiB, size - 3 * kMiB);
    EXPECT_EQ(source.buffer.GetDelivered(), 9 * kMiB);
    // A directory that begins inside the first block: only the gap between the blocks is read.
    device.CacheRange(500 * kKiB, 500 * kKiB + 8 * kMiB);
    EXPECT_EQ(source.buffer.GetDelivered(), size);
    const int seeks = source.buffer.GetSeeks();

    boost::iostreams::stream<BoostCachingDevice> stream(device);
    struct Area {
        int64_t offset;
        std::ios_base::seekdir direction;
        int64_t count;
    };
    const Area areas[] = {
        {-22, std::ios_base::end, 22},       {size - 5 * kMiB, std::ios_base::beg, 64 * kKiB},
        {0, std::ios_base::beg, 30},         {100 * kKiB, std::ios_base::cur, 100},
        {kMiB - 10, std::ios_base::beg, 20}, {size - 8 * kMiB - 10, std::ios_base::beg, 20},
        {0, std::ios_base::beg, size},
    };
    std::vector<char> got;
    for (const Area& area : areas) {
        SCOPED_TRACE(area.offset);
        stream.clear();
        stream.seekg(area.offset, area.direction);
        const int64_t position = stream.tellg();
        ASSERT_GE(position, 0);
        got.assign(static_cast<size_t>(area.count), 0);
        ASSERT_EQ(stream.read(got.data(), area.count).gcount(), area.count);
        EXPECT_EQ(std::memcmp(got.data(), source.data.data() + position, got.size()), 0);
    }
    EXPECT_EQ(source.buffer.GetDelivered(), size);
    EXPECT_EQ(source.buffer.GetSeeks(), seeks);
}

TEST(BoostCachingDeviceTest, SourceFailureReachesTheStreamReader) {
    Source source(RandomBytes(3 * kMiB, 81), {true, 2 * kMiB, -1});
    boost::iostreams::stream<BoostCachingDevice> stream{BoostCachingDevice(source.input)};
    std::vector<char> got(3 * kMiB);
    stream.read(got.data(), 3 * kMiB);
    EXPECT_TRUE(stream.bad());
    EXPECT_LT(stream.gcount(), 3 * kMiB);

    Source again(RandomBytes(3 * kMiB, 81), {true, 2 * kMiB, -1});
    boost::iostreams::stream<BoostCachingDevice> throwing{BoostCachingDevice(again.input)};
    throwing.exceptions(std::ios_base::badbit);
    EXPECT_EQ(ErrorOf([&] { throwing.read(got.data(), 3 * kMiB); }), "Failed to read a block in stream.");
    EXPECT_EQ(ErrorOf([&] {
                  Source failing(RandomBytes(kMiB, 82), {true, 1000, -1});
                  BoostCachingDevice device(failing.input);
              }),
              "Failed to read cache from stream.");
}

}  // namespace
