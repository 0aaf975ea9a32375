// Writes a small support bundle to try the importer with: a folder with its own importer.ini,
// log entries that span several lines, a UTF-16 log, and a zip that holds another zip and a
// gzip-compressed log.
//
//     make_sample_bundle /tmp/sample-bundle
//     orvane-importer --source /tmp/sample-bundle --server 127.0.0.1 --port 9000 --no_ssl
#include <minizip/zip.h>
#include <zlib.h>

#include <boost/filesystem.hpp>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const char kManifest[] =
    "; Which files of the bundle to take, and how to read them. The first section whose\n"
    "; directory and include patterns match a file takes it.\n"
    "\n"
    "; An entry starts at a line that begins with a date; the lines after it (a stack trace)\n"
    "; belong to it.\n"
    "[filelog|app]\n"
    "directory=**\n"
    "include=app*.log*\n"
    "event_marker=^\\d{4}-\\d{2}-\\d{2}\n"
    "parser=auto\n"
    "tags={\"service\":\"shop\"}\n"
    "\n"
    "; A log written by a Windows service in UTF-16.\n"
    "[filelog|service]\n"
    "directory=service\n"
    "include=*.log\n"
    "charset=UTF-16LE\n"
    "parser=auto\n"
    "\n"
    "; Web server access lines, split into fields by a regular expression.\n"
    "[filelog|web]\n"
    "directory=**\n"
    "include=access*.log\n"
    "parser=access\n"
    "\n"
    "[parser|access]\n"
    "base_parser=regex\n"
    "format=^(?<client>\\S+) \\S+ (?<user>\\S+) \\[(?<time>[^\\]]+)\\] \"(?<request>[^\"]*)\" (?<status>\\d+) "
    "(?<bytes>\\d+)\n";

const char kAppLog[] =
    "2024-03-01 09:15:02.114 INFO  [main] Shop started version=4.2.1 port=8080\n"
    "2024-03-01 09:15:07.530 WARN  [pool-1] Slow query duration_ms=1250 table=orders\n"
    "2024-03-01 09:16:44.002 ERROR [http-3] Payment failed order=10442\n"
    "java.lang.IllegalStateException: card declined\n"
    "    at shop.payment.Gateway.charge(Gateway.java:88)\n"
    "    at shop.checkout.Checkout.pay(Checkout.java:41)\n"
    "2024-03-01 09:17:00.000 INFO  [main] Heartbeat users=17\n";

const char kOldAppLog[] =
    "2024-02-29 23:59:58.000 INFO  [main] Shop stopping\n"
    "2024-02-29 23:59:59.500 INFO  [main] Shop stopped uptime_s=86399\n";

const char kServiceLog[] =
    "2024-03-01T09:14:55Z Service \"Orders\" started pid=4312\n"
    "2024-03-01T09:20:10Z Queue drained items=120 elapsed_ms=315\n";

const char kAccessLog[] =
    "192.0.2.10 - alice [01/Mar/2024:09:15:10 +0000] \"GET /cart HTTP/1.1\" 200 5120\n"
    "192.0.2.11 - - [01/Mar/2024:09:15:12 +0000] \"POST /checkout HTTP/1.1\" 502 312\n";

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path.native(), std::ios::binary);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.native());
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path.native(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// UTF-16LE with a byte-order mark; the sample texts are ASCII.
std::string Utf16Le(const std::string& ascii) {
    std::string bytes("\xFF\xFE", 2);
    for (char c : ascii) {
        bytes.push_back(c);
        bytes.push_back('\0');
    }
    return bytes;
}

std::string Gzip(const std::string& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

void WriteZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& members) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) throw std::runtime_error("cannot create " + path.native());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    zip_fileinfo info{};
    info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                     static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                     static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
    bool ok = true;
    for (const auto& [name, data] : members) {
        ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    ok = zipClose(zip, nullptr) == ZIP_OK && ok;
    if (!ok) throw std::runtime_error("cannot write " + path.native());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]).rfind("-", 0) == 0) {
        std::cerr << "Usage: make_sample_bundle <folder>\n"
                     "Writes a small support bundle into <folder> (created if missing) to try the importer with.\n";
        return argc == 2 ? 0 : 1;
    }
    try {
        const fs::path root = fs::absolute(argv[1]);
        if (fs::exists(root) && !fs::is_empty(root)) throw std::runtime_error(root.native() + " is not empty");
        WriteFile(root / "importer.ini", kManifest);
        WriteFile(root / "app.log", kAppLog);
        WriteFile(root / "service" / "orders.log", Utf16Le(kServiceLog));

        // archives/history.zip holds web.zip (with the access log) and the gzip-compressed
        // log of the day before.
        const fs::path inner = root / "archives" / "web.zip.tmp";
        fs::create_directories(inner.parent_path());
        WriteZip(inner, {{"web/access.log", kAccessLog}});
        const std::string innerBytes = ReadFile(inner);
        fs::remove(inner);
        WriteZip(root / "archives" / "history.zip",
                 {{"web.zip", innerBytes}, {"app-2024-02-29.log.gz", Gzip(kOldAppLog)}});

        std::cout << "Sample bundle written to " << root.native() << "\n";
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "make_sample_bundle: " << error.what() << "\n";
        return 1;
    }
}
