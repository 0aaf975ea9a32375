// Writes small, valid inputs for every harness, in the layout each one reads, as the fuzzers'
// starting points and the replay's regression inputs:
//     fuzz_make_seeds <folder>   (one sub-folder per harness)
#include "common/core/BinarySerializer.h"
#include "common/core/Event.h"
#include "common/core/Value.h"
#include "tests/support/ArchiveBuilders.h"
#include "tests/support/ZipBuilder.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

namespace fs = boost::filesystem;

// Archive seeds start with the harnesses' type choice: 0 zip, 1 gz, 2 tgz, 3 tar.
std::map<std::string, std::string> ArchiveSeeds() {
    const std::string log = testarchive::LogText(600, 3);
    const std::string tar = testarchive::TarWriter()
                                .File("logs/app.log", log)
                                .File("logs/empty.log", "")
                                .File("notes.txt", "a note\n")
                                .Finish();
    const std::string inner = ZipBuilder().Add("inner/deep.log", log).Build();
    std::map<std::string, std::string> seeds;
    seeds["zip-two-logs"] =
        std::string(1, '\0') + ZipBuilder().Add("a.log", log).Add("dir/", "").Add("b.txt", "b\n").Build();
    seeds["zip-nested-zip-and-tgz"] = std::string(1, '\0') + ZipBuilder()
                                                                 .Add("first.log", "one\n")
                                                                 .Add("inner.zip", inner, 0)
                                                                 .Add("bundle.tgz", testarchive::Gzip(tar), 0)
                                                                 .Build();
    seeds["gz-log"] = std::string(1, '\1') + testarchive::Gzip(log, {"app.log", 1600000000});
    seeds["gz-two-members"] = std::string(1, '\1') + testarchive::Gzip("first\n") + testarchive::Gzip("second\n");
    seeds["tgz"] = std::string(1, '\2') + testarchive::Gzip(tar);
    seeds["tar"] = std::string(1, '\3') + tar;
    seeds["tar-long-name"] =
        std::string(1, '\3') + testarchive::TarWriter().LongNameFile(std::string(150, 'n') + ".log", log).Finish();
    return seeds;
}

// Charset (0 UTF-8, 1 UTF-16LE, 2 UTF-16BE), marker (0 "^", 1 a date), two buffer sizes, text.
std::map<std::string, std::string> TextSeeds() {
    const std::string log =
        "2024-01-02 03:04:05 first entry\n  continued\n2024-01-02 03:04:06 caf\xC3\xA9 \xF0\x9F\x98\x80\n";
    std::string utf16;
    for (unsigned char c : std::string("2024-01-02 03:04:05 entry\nnext\n"))
        utf16 += std::string{static_cast<char>(c), '\0'};
    std::map<std::string, std::string> seeds;
    seeds["utf8-lines"] = std::string("\0\0\x10\x20", 4) + log;
    seeds["utf8-dated"] = std::string("\0\1\x3f\x3f", 4) + log;
    seeds["utf16le-bom"] = std::string("\1\1\x07\x05", 4) + "\xFF\xFE" + utf16;
    seeds["long-entry"] = std::string("\0\1\x01\x01", 4) + "2024-01-02 03:04:05 " + std::string(40000, 'x') + "\n";
    return seeds;
}

std::map<std::string, std::string> ManifestSeeds() {
    std::map<std::string, std::string> seeds;
    seeds["built-in"] = "[filelog|default_section]\ndirectory=**\ninclude=*.log*;*.txt*\nparser=auto\n";
    seeds["sections"] =
        "; bundle manifest\n[server]\nhonor_timestamp=yes\n"
        "[filelog|web.access]\ndirectory=logs\\**\ninclude=access*.log;*.gz\nexclude=old*\ncharset=utf-16le\n"
        "event_marker=^\\d{4}-\n[filelog|app]\ndirectory=/srv/*/logs\ninclude=app?.log\nname=app1.log\n"
        "[parser|web.kv]\nbase_parser=kvp\n";
    return seeds;
}

// The parser (0 auto, 1 kvp, 2 csv, 3 ltsv, 4 json, 5 regex, 6 syslog, 7 clf, 8 timestamp, whose
// entry is an ltsv item "t:<text>"), debug (0 or 1), the section's options, a NUL, the entry.
std::map<std::string, std::string> ParserSeeds() {
    const auto seed = [](char parser, char debug, const std::string& options, const std::string& entry) {
        return std::string{parser, debug} + options + '\0' + entry;
    };
    std::map<std::string, std::string> seeds;
    seeds["auto"] = seed(0, 1, "", "host=web1 time=2016-03-04 10:11:12 status=ok msg=\"a \\\"b\\\"\"\r\n");
    seeds["kvp-delimiter"] = seed(1, 1, "fields=*\ndelimiter=|\n", "a=1|b=\"x \\\" y\"|c=|d");
    seeds["kvp-backslash-runs"] = seed(1, 1, "fields=*\n", R"(a="x\\" b="y" c="\\\"" d="z\\\\" e="\)");
    seeds["kvp-decoder-chain"] =
        seed(1, 0,
             "fields=A, b, m\nfield_decoder={\"m\":\"inner\",\"b\":\"time\"}\nfield_rename={\"a\":\"z\"}\n"
             "exclude_fields=x\nnext_parser=tail\n[parser|inner]\nbase_parser=kvp\nfields=*\n"
             "[parser|tail]\nbase_parser=ltsv\n[parser|time]\nbase_parser=timestamp\nformat=%s\n",
             "a=1 b=1420417230 m=\"x=1 y=\\\"2\\\"\"\tl:v");
    seeds["csv"] =
        seed(2, 1, "fields=time, level, \"message\"\ndelimiter=\\t\n", "2016-01-01\t\"warn\"\t\"say \"\"hi\"\"\"");
    seeds["ltsv"] = seed(3, 1, "", "host:a.b\tstatus:200\treq:GET / HTTP/1.1\tsize:");
    seeds["json"] =
        seed(4, 1, "", "{\"a\":1,\"b\":{\"c\":[1,2.5,\"x\\u00e9\"]},\"d\":18446744073709551615,\"e\":null}");
    seeds["regex"] = seed(5, 1, "format=(?<user>\\w+) logged in from (?<ip>[\\d.]+)\n", "bob logged in from 10.0.0.1");
    seeds["syslog"] = seed(6, 1, "message_decoder=pairs\n[parser|pairs]\nbase_parser=kvp\nfields=*\n",
                           "Jan  5 10:20:30 host sshd[123]: user=bob from=1.2.3.4");
    seeds["clf-default"] =
        seed(7, 1, "", "127.0.0.1 - frank [10/Oct/2000:13:55:36 -0700] \"GET /a.gif?x=%41 HTTP/1.0\" 200 2326\n");
    seeds["clf-combined"] =
        seed(7, 1,
             "format=%h %l %u [%{%d/%b/%Y:%H:%M:%S %z}t.%{msec_frac}t] \\\"%r\\\" %>s %b \\\"%{Referer}i\\\" "
             "\\\"%{User-Agent}i\\\" %D %U%q %{tid}P %M\n",
             "::1 - - [10/Oct/2000:13:55:36 +0530.123] \"GET /b HTTP/1.1\" 404 - \"-\" \"curl/8\" 77 /p?q=1 9 rest");
    seeds["timestamp-format"] = seed(8, 1, "format=%d.%m.%Y %H:%M%f %p\n", "t:05.01.2015 10:20.5 PM");
    seeds["timestamp-detected"] = seed(8, 0, "", "t:Mon Jan 05 10:20:30 2015");
    return seeds;
}

// A format, a NUL, the text.
std::map<std::string, std::string> TimestampSeeds() {
    const auto seed = [](const std::string& format, const std::string& text) { return format + '\0' + text; };
    std::map<std::string, std::string> seeds;
    seeds["detected-iso"] = seed("", "2015-01-05 10:20:30.25+02:00 rest");
    seeds["detected-syslog"] = seed("", "Jan  5 10:20:30 2014 host");
    seeds["clf"] = seed("%d/%b/%Y:%H:%M:%S %z", "10/Oct/2000:13:55:36 -0700 GET /");
    seeds["shortcuts"] = seed("%F %T%z", "2016-02-29 23:59:59Z");
    seeds["twelve-hour"] = seed("%a %B %e %I:%M:%S %p %Y", "Wed February  3 12:00:01 am 2016");
    seeds["epoch"] = seed("%s%f", "1420417230,123456789");
    seeds["ignored-parts"] =
        seed("%C %G %g %j %u %U %V %w %W %% %D %R", "20 2016 16 060 1 09 09 1 09 % 02/29/16 10:11");
    seeds["incomplete"] = seed("%H:%M", "10:11");
    seeds["bad-specifier"] = seed("%Y-%Q", "2016-");
    return seeds;
}

// The compiler's set-up (0 plain, 1 constants and strict, 2 case-sensitive), a quarter of the
// repeat count, the unit, a NUL, the tail.
std::map<std::string, std::string> ExpressionSeeds() {
    const auto seed = [](char setUp, char repeats, const std::string& unit, const std::string& tail) {
        return std::string{setUp, repeats} + unit + '\0' + tail;
    };
    std::map<std::string, std::string> seeds;
    seeds["filter"] = seed(0, 0, "", "severity == \"error\" and code >= 500 or not (x < -1.5) | ~0x1F ^ 3 & u");
    seeds["variables"] = seed(0, 0, "", "s < t or t != s and b == b and e == e and -k > d and f != 0");
    seeds["strings"] = seed(2, 0, "", "Name == \"a\\\"b\\q\\n\" or \"S\u00e9v\" != Sev\u00e9rit\u00e9");
    seeds["constants"] = seed(1, 0, "", "pi > 3 and -big < 0 and -min == min and word == \"w\" and x | y - z");
    seeds["deep-parentheses"] = seed(0, 70, "(", "a");
    seeds["long-chain"] = seed(0, 64, "a or ", "b");
    seeds["prefixes"] = seed(0, 22, "- ~not ", "0x7FFFFFFFFFFFFFFF");
    return seeds;
}

// The bundle name, a NUL, the command line's tags, a NUL, the manifest.
std::map<std::string, std::string> TagSeeds() {
    const auto seed = [](const std::string& bundle, const std::string& commandLine, const std::string& manifest) {
        return bundle + '\0' + commandLine + '\0' + manifest;
    };
    const std::string manifest =
        "[filelog|web]\ntags={\"Env\":\"prod\",\"n\":-0,\"big\":18446744073709551615,\"r\":1.5e-300}\n"
        "[filelog|bad]\ntags={\"a\":[1]}\n[filelog|plain]\ndirectory=**\n"
        "[filelog|odd]\ntags={\"hostname\":\"h\",\"timestamp\":1,\"e\":\"q\\\"\\\\\\u0001\\u2028\",\"E\":2,\"x\":null}"
        "\n";
    std::map<std::string, std::string> seeds;
    seeds["merge"] =
        seed("bundle-\"1\".zip", "{\"env\":\"test\",\"HostName\":\"h1\",\"t\":true,\"f\":false}", manifest);
    seeds["bad-command-line"] = seed("b\x01\\", "{\"a\":{}}", manifest);
    seeds["empty-command-line"] = seed("caf\xC3\xA9 \xF0\x9F\x98\x80", "", manifest);
    return seeds;
}

// The filelog section's options, a NUL, the entry.
std::map<std::string, std::string> AssemblySeeds() {
    const auto seed = [](const std::string& options, const std::string& entry) { return options + '\0' + entry; };
    std::map<std::string, std::string> seeds;
    seeds["kvp-filters"] = seed(
        "tags={\"env\":\"prod\",\"Code\":7,\"drop\":1,\"n\":null}\nexclude_fields=drop, status;hostname\n"
        "whitelist=status >= 200 and user != \"\"\nblacklist=text == \"x\" or level == \"debug\"\nparser=pairs\n"
        "[parser|app.pairs]\nbase_parser=kvp\nfields=*\n",
        "user=bob status=200 level=info drop=yes");
    seeds["auto"] = seed("parser=auto\nwhitelist=1\n", "2016-03-04 10:11:12 host=web1 status=ok");
    seeds["bad-options"] =
        seed("tags={\"a\":\nexclude_fields=,,;text\nwhitelist=\"s\"\nblacklist=(a\nparser=missing\n", "plain text");
    seeds["clf"] = seed("parser=access\nwhitelist=status_code == 200\n[parser|app.access]\nbase_parser=clf\n",
                        "127.0.0.1 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 5");
    return seeds;
}

std::string SerializedValues() {
    std::ostringstream out;
    BinarySerializer writer(out);
    const boost::posix_time::ptime time(boost::gregorian::date(2020, 1, 2), boost::posix_time::hours(3));
    for (const Value& value : {Value(), Value(1.5), Value(std::int64_t(-129)), Value(std::uint64_t(256)),
                               Value(std::string("text")), Value(time), Value(std::vector<std::uint8_t>{1, 2, 255})}) {
        value.Serialize(writer);
    }
    return out.str();
}

std::string SerializedEvent() {
    Event event;
    event.text = "2020-01-02 03:04:05 user=alice status=200";
    event.fields["status"] = FieldValue(Value(std::int64_t(200)), 36, 3);
    event.fields["user"] = FieldValue(Value(), 25, 5);
    event.fields["timestamp"] =
        FieldValue(Value(boost::posix_time::ptime(boost::gregorian::date(2020, 1, 2), boost::posix_time::hours(3))));
    std::ostringstream out;
    BinarySerializer writer(out);
    event.Serialize(writer);
    return out.str();
}

void Write(const fs::path& folder, const std::map<std::string, std::string>& seeds) {
    fs::create_directories(folder);
    for (const auto& [name, bytes] : seeds) {
        std::ofstream out((folder / name).string(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("Cannot write " + (folder / name).string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const fs::path root(argv[1]);
    try {
        const auto archives = ArchiveSeeds();
        Write(root / "archive_source", archives);
        Write(root / "nested_archive", archives);
        Write(root / "text_extraction", TextSeeds());
        Write(root / "manifest", ManifestSeeds());
        Write(root / "binary_reader", {{"values", std::string(1, '\0') + SerializedValues()},
                                       {"event", std::string(1, '\1') + SerializedEvent()}});
        Write(root / "log_parsers", ParserSeeds());
        Write(root / "timestamps", TimestampSeeds());
        Write(root / "filter_expressions", ExpressionSeeds());
        Write(root / "tag_merge", TagSeeds());
        Write(root / "event_assembly", AssemblySeeds());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("Seeds written to %s\n", root.string().c_str());
    return 0;
}
