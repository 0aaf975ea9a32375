#include "importer/SourceReaderManager.h"

#include "common/utils/PathUtils.h"
#include "common/utils/StringConv.h"
#include "tests/support/ArchiveBuilders.h"
#include "tests/support/ConsoleCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/TempTree.h"
#include "tests/support/ZipBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;
using testarchive::Gzip;
using testarchive::GzipOptions;
using testarchive::TarWriter;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A file placed in an archive. A time of 0 stores none, so the file takes its archive's time.
struct Member {
    std::string name;
    std::string bytes;
    std::time_t time = 0;
};

// Zip stamps are local time; the tests run in UTC, so they read back as these seconds.
uint32_t DosStampOf(std::time_t time) {
    if (time == 0) return 0;
    std::tm parts{};
    gmtime_r(&time, &parts);
    return DosStamp(static_cast<unsigned>(parts.tm_year + 1900), static_cast<unsigned>(parts.tm_mon + 1),
                    static_cast<unsigned>(parts.tm_mday), static_cast<unsigned>(parts.tm_hour),
                    static_cast<unsigned>(parts.tm_min), static_cast<unsigned>(parts.tm_sec));
}

// Members whose name ends in "/" are directory entries; ".stored" members are not compressed.
std::string Zip(const std::vector<Member>& members) {
    ZipBuilder builder;
    for (const Member& m : members) {
        const bool stored = m.name.back() == '/' || m.name.find(".stored") != std::string::npos;
        builder.Add(m.name, m.bytes, stored ? 0 : Z_DEFLATED, DosStampOf(m.time));
    }
    return builder.Build();
}

std::string Tar(const std::vector<Member>& members) {
    TarWriter writer;
    for (const Member& m : members) writer.File(m.name, m.bytes, static_cast<uint64_t>(m.time));
    return writer.Finish();
}

// One gzip member; the name is stored in the header when given.
std::string GzipMember(const std::string& bytes, const char* name = nullptr, std::time_t time = 0) {
    GzipOptions options;
    options.name = name;
    options.time = static_cast<uint32_t>(time);
    return Gzip(bytes, options);
}

// What the walk found: the full name, the text read through the text stream (or the error that
// ended the read), and the modification time. "<dir>" in an expected name stands for the folder
// that holds the source.
struct Found {
    std::string name;
    std::string text;
    pt::ptime time;

    bool operator==(const Found& other) const { return name == other.name && text == other.text && time == other.time; }
    friend std::ostream& operator<<(std::ostream& out, const Found& found) {
        return out << "{" << found.name << ", " << found.text.size() << " bytes \"" << found.text.substr(0, 40)
                   << "\", " << pt::to_simple_string(found.time) << "}";
    }
};

pt::ptime At(std::time_t seconds) { return pt::from_time_t(seconds); }

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

std::string ReadText(std::wistream& stream) {
    std::wstring text;
    wchar_t buffer[4096];
    try {
        for (;;) {
            stream.read(buffer, 4096);
            text.append(buffer, static_cast<size_t>(stream.gcount()));
            if (!stream) break;
        }
    } catch (const std::exception& error) {
        return "<error: " + std::string(error.what()) + ">";
    }
    return wstring_to_utf8(text);
}

const std::time_t kFileTime = 1500000000;  // the sources' modification time
const std::time_t kZipTime = 1623752430;   // 2021-06-15 10:20:30, a zip stamp
const std::time_t kTarTime = 1600000000;
const std::time_t kOtherTarTime = 1550000000;
const std::time_t kGzipTime = 1450000000;
const std::time_t kOtherZipTime = 1400000000;  // 2014-05-13 16:53:20

// A source file with what reading it yields.
struct Source {
    const char* file;  // its name in the folder
    std::string bytes;
    std::vector<Found> expected;
};

std::vector<Source> Sources() {
    const std::string big = testarchive::LogText(1500000);
    std::vector<Source> sources;

    // A zip holding a .tar.gz holding logs, and multi-member .gz files inside the tar and the zip.
    const std::string appTar = Tar({
        {"var/log/a.log", "A1\nA2\n", kTarTime},
        {"var/log/b.log", "B\n"},
        {"var/log/c.log.gz", GzipMember("c1\n", "c.log") + GzipMember("c2\n", "other.log", kGzipTime), kOtherTarTime},
    });
    sources.push_back(
        {"bundle.zip",
         Zip({{"logs/", ""},
              {"logs/app.tar.gz", Gzip(appTar), kZipTime},
              {"direct.log.gz", GzipMember("d1\n", nullptr, kGzipTime) + Gzip("") + Gzip("d2\n"), kZipTime},
              {"readme.stored.txt", "read me\n"}}),
         {{"<dir>/bundle.zip/logs/app.tar.gz/app.tar/var/log/a.log", "A1\nA2\n", At(kTarTime)},
          {"<dir>/bundle.zip/logs/app.tar.gz/app.tar/var/log/b.log", "B\n", At(kZipTime)},
          {"<dir>/bundle.zip/logs/app.tar.gz/app.tar/var/log/c.log.gz/c.log", "c1\nc2\n", At(kOtherTarTime)},
          {"<dir>/bundle.zip/direct.log.gz/direct.log", "d1\nd2\n", At(kGzipTime)},
          {"<dir>/bundle.zip/readme.stored.txt", "read me\n", At(kFileTime)}}});

    // A .tgz holding zips, one of them with a backslash-separated member name.
    const std::string logsTar = Tar({
        {"one.zip", Zip({{"x.log", "X\n", kZipTime}, {"zero.log", "Z\n"}}), kTarTime},
        {"nested/two.zip", Zip({{"win\\y.log", "Y\n"}})},
    });
    sources.push_back({"logs.tgz",
                       GzipMember(logsTar, nullptr, kGzipTime),
                       {{"<dir>/logs.tgz/logs.tar/one.zip/x.log", "X\n", At(kZipTime)},
                        {"<dir>/logs.tgz/logs.tar/one.zip/zero.log", "Z\n", At(kTarTime)},
                        {"<dir>/logs.tgz/logs.tar/nested/two.zip/win/y.log", "Y\n", At(kGzipTime)}}});

    // Zips in zips, each read from its parent's stream through the caching device; the stored
    // log makes the inner archive larger than the block cached first.
    const std::string inner = Zip({
        {"big.stored.log", big, kOtherZipTime},
        {"deep.zip", Zip({{"a.log", "deepest\n"}})},
        {"b.log", "B\n", kOtherZipTime},
    });
    sources.push_back({"outer.zip",
                       Zip({{"inner.zip", inner, kZipTime}, {"c.log", "C\n", kOtherZipTime}}),
                       {{"<dir>/outer.zip/inner.zip/big.stored.log", big, At(kOtherZipTime)},
                        {"<dir>/outer.zip/inner.zip/deep.zip/a.log", "deepest\n", At(kZipTime)},
                        {"<dir>/outer.zip/inner.zip/b.log", "B\n", At(kOtherZipTime)},
                        {"<dir>/outer.zip/c.log", "C\n", At(kOtherZipTime)}}});

    // A .gz of a .tar, named by its header.
    sources.push_back(
        {"backup.gz",
         GzipMember(Tar({{"etc/app.log", "app\n"}, {"etc/sys.log", "sys\n", kTarTime}}), "backup.tar", kGzipTime),
         {{"<dir>/backup.gz/backup.tar/etc/app.log", "app\n", At(kGzipTime)},
          {"<dir>/backup.gz/backup.tar/etc/sys.log", "sys\n", At(kTarTime)}}});
    return sources;
}

class NestedArchivesTest : public ::testing::Test {
protected:
    std::string Dir(const std::string& relative = "") const {
        return relative.empty() ? _tree.Root().native() : (_tree / relative).native();
    }

    void WriteSource(const std::string& relative, const std::string& bytes) const {
        fs::last_write_time(_tree.Write(relative, bytes), kFileTime);
    }

    // Every file of the source as the importer reads it.
    std::vector<Found> Walk(const std::string& relative) const {
        std::unique_ptr<SourceReaderInterface> reader =
            SourceReaderManager::CreateReader(utf8_to_wstring(Dir(relative)));
        if (!reader) throw std::runtime_error("no reader");
        std::vector<Found> found;
        while (SourceReaderInterface::FileInterface* file = reader->GetNextFile()) {
            std::wistream* text = file->OpenTextStream(L"UTF-8");
            found.push_back({wstring_to_utf8(file->GetFileName()), text ? ReadText(*text) : "<no stream>",
                             file->GetModificationTime()});
        }
        EXPECT_EQ(reader->GetNextFile(), nullptr);
        return found;
    }

    static std::vector<Found> WithDir(std::vector<Found> found, const std::string& dir) {
        for (Found& f : found) f.name = Replace(f.name, "<dir>", dir);
        return found;
    }

    ScopedTimeZone _zone{"UTC0"};
    TempTree _tree;
    LogCapture _log;
    ConsoleCapture _console;
};

TEST_F(NestedArchivesTest, EachChainIsReadWithItsFullNamesTimesAndText) {
    for (const Source& source : Sources()) {
        SCOPED_TRACE(source.file);
        WriteSource(source.file, source.bytes);
        EXPECT_THAT(Walk(source.file), ElementsAreArray(WithDir(source.expected, Dir())));
    }
    EXPECT_THAT(_log.Messages(Logger::Error), IsEmpty());
    EXPECT_EQ(_console.Text(), "");
}

TEST_F(NestedArchivesTest, AFolderOfChainsSkipsEmptyAndCorruptArchivesAndGoesOn) {
    const std::vector<Source> sources = Sources();
    for (const Source& source : sources) WriteSource(std::string("b/") + source.file, source.bytes);
    const std::string second = testarchive::LogText(300000);
    const std::string cutTgz = Gzip(Tar({{"first.log", "F\n"}, {"second.log", second}}));
    WriteSource("b/corrupt.tgz", cutTgz.substr(0, cutTgz.size() / 2));
    WriteSource("b/corrupt.zip", "this is no zip archive\n");
    WriteSource("b/empty.tar", TarWriter().Finish());
    WriteSource("b/empty.zip", ZipBuilder().Build());
    WriteSource("b/zero.tar", "");

    const std::string dir = Dir("b");
    std::vector<Found> expected;
    auto append = [&](const std::string& file) {
        for (const Source& source : sources) {
            if (source.file == file) {
                const std::vector<Found> found = WithDir(source.expected, dir);
                expected.insert(expected.end(), found.begin(), found.end());
            }
        }
    };
    // The walker's order: by name, ignoring case.
    append("backup.gz");
    append("bundle.zip");
    expected.push_back({dir + "/corrupt.tgz/corrupt.tar/first.log", "F\n", At(kFileTime)});
    // The data breaks off inside this member: its reader sees an error, never shorter text.
    expected.push_back({dir + "/corrupt.tgz/corrupt.tar/second.log",
                        "<error: Error when trying to read from tar archive.>", At(kFileTime)});
    append("logs.tgz");
    append("outer.zip");
    EXPECT_THAT(Walk("b"), ElementsAreArray(expected));

    const std::string notZip =
        "Error: Failed to read data from \"" + dir + "/corrupt.zip\": Cannot open zip file on given stream.";
    // The zip library cannot open an archive that is nothing but its end record.
    const std::string emptyZip =
        "Error: Failed to read data from \"" + dir + "/empty.zip\": Cannot open zip file on given stream.";
    EXPECT_THAT(_log.Messages(Logger::Error),
                ElementsAreArray({std::string("Corrupted tar archive. Error: Error when trying to seek to the "
                                              "next file in tar archive."),
                                  notZip, emptyZip}));
    const std::string zero = "Skipping zero-length file \"" + dir + "/zero.tar\".";
    EXPECT_THAT(_log.Messages(Logger::Trace), ElementsAreArray({zero}));
    EXPECT_EQ(_console.Text(), notZip + "\n" + emptyZip + "\n" + zero + "\n");
}

enum class Kind { Zip, Tar, Gz };

const char* ExtensionOf(Kind kind) { return kind == Kind::Zip ? ".zip" : kind == Kind::Tar ? ".tar" : ".gz"; }

// The archive kind at a level of a chain (level 1 holds the log), mixing all three, with a zip
// at level 2.
Kind KindAt(int level) {
    static const Kind cycle[] = {Kind::Zip, Kind::Tar, Kind::Gz};
    return cycle[(level + 1) % 3];
}

// An archive of the kind holding the members; a gzip file holds only the first, named in its
// header.
std::string Pack(Kind kind, const std::vector<Member>& members) {
    switch (kind) {
    case Kind::Zip:
        return Zip(members);
    case Kind::Tar:
        return Tar(members);
    default:
        return GzipMember(members.at(0).bytes, members.at(0).name.c_str());
    }
}

// `levels` archives, each holding the next; the innermost holds app.log, the one above it also
// holds note.log after that archive. No member stores a time. Gives the bytes of the outermost
// and the chain of names below it, down to the innermost archive.
std::pair<std::string, std::string> Chain(int levels) {
    std::string bytes = Pack(KindAt(1), {{"app.log", "deep\n"}});
    std::string innerName = "l1" + std::string(ExtensionOf(KindAt(1)));
    std::string names = "/" + innerName;
    for (int level = 2; level <= levels; ++level) {
        std::vector<Member> members = {{innerName, bytes}};
        if (level == 2) members.push_back({"note.log", "note\n"});
        bytes = Pack(KindAt(level), members);
        if (level < levels) {
            innerName = "l" + std::to_string(level) + ExtensionOf(KindAt(level));
            names = "/" + innerName + names;
        }
    }
    return {bytes, names};
}

TEST_F(NestedArchivesTest, ChainsAreReadSixteenArchivesDeepAndNoDeeper) {
    struct Case {
        int levels;
        bool appRead;
    };
    const Case cases[] = {{16, true}, {17, false}};
    std::vector<Found> expected;
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        const auto [bytes, names] = Chain(c.levels);
        const std::string top = "b/deep" + std::to_string(c.levels) + ExtensionOf(KindAt(c.levels));
        WriteSource(top, bytes);
        const std::string innermost = Dir(top) + names;
        if (c.appRead) {
            expected.push_back({innermost + "/app.log", "deep\n", At(kFileTime)});
        } else {
            skipped.push_back("Skipping archive \"" + innermost + "\": nested deeper than 16 archives.");
        }
        // The walk goes on after the skipped archive.
        expected.push_back({innermost.substr(0, innermost.rfind('/')) + "/note.log", "note\n", At(kFileTime)});
    }
    ASSERT_EQ(KindAt(16), Kind::Gz);
    ASSERT_EQ(KindAt(17), Kind::Zip);
    EXPECT_THAT(Walk("b"), ElementsAreArray(expected));
    EXPECT_THAT(_log.Messages(Logger::Error), ElementsAreArray(skipped));
    EXPECT_EQ(_console.Text(), skipped.at(0) + "\n");
}

}  // namespace
