// Writes a support bundle for measuring the whole import: log text of a chosen size, the same for
// the same seed, with an importer.ini that reads every file. See the usage text below.
//
//     make_bench_bundle --seed 7 --size 1G /tmp/bench-1g > /tmp/bench-1g.facts
//     orvane-importer --source /tmp/bench-1g --server 127.0.0.1 --port 9000 --no_ssl
//
// What the bundle holds, per file kind:
// - app-NN.log: ISO-timestamped key=value lines (the automatic parser); some entries carry a Java
//   stack trace on the lines after them, so the section's event marker starts an entry only at a
//   date;
// - syslog-NN.log: classic syslog lines whose message is key=value text (the syslog parser with a
//   key=value message decoder); stack traces here too;
// - access-NN.log: web-server access lines in the combined log format (the clf parser);
// - service-NN.log (the regex layout alone): "date time.ms LEVEL [thread] message" lines, read by
//   a regular expression whose timestamp group a timestamp parser turns into the event's time;
//   stack traces here too.
// Of all entries, 5% span several lines (a trace of 5 to 40 lines) and 10% are DEBUG lines, which
// the manifest's black list drops; access files hold neither, so the rates in the other files
// are raised until the whole bundle has these shares. The proportions are calibrated on a short
// trial run of the same generators, so they hold for any size and seed.
//
// The facts printed on standard output (key=value lines) are what a run must show: "entries"
// log entries in all, "debug_entries" of them dropped by the black list, so "expected_events"
// reach the server.
#include <minizip/zip.h>
#include <zlib.h>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = boost::filesystem;

namespace {

const char kUsage[] =
    "Usage: make_bench_bundle [options] <folder>\n"
    "\n"
    "Writes a support bundle of generated log text into <folder> (created; it must not hold\n"
    "anything yet) and prints its facts as key=value lines: files, text_bytes, entries,\n"
    "multiline_entries, debug_entries and expected_events (the entries the black list keeps).\n"
    "The same options and seed give the same bytes.\n"
    "\n"
    "Options:\n"
    "  --seed N        the random seed (default 1)\n"
    "  --layout NAME   standard:    16 files of three kinds, three of them in a zip and three in\n"
    "                               a .tar.gz (default; 1 GiB of text)\n"
    "                  small-files: 200,000 files of about 1 KiB in 200 folders (195 MiB)\n"
    "                  one-file:    a single app log (4 GiB)\n"
    "                  regex:       16 plain files of application logs that a regular expression\n"
    "                               parses (1 GiB of text)\n"
    "  --size SIZE     bytes of log text, with an optional K, M or G suffix (powers of 1024)\n"
    "  --files N       the number of files (standard, small-files and regex layouts)\n"
    "  --help          this text\n";

// Archives and file times carry this instant (2024-03-01 00:00:00 UTC), never the clock's.
constexpr int64_t kStartSeconds = 1709251200;

// ---------------------------------------------------------------------------------------------
// Random numbers: splitmix64, so that the bytes depend on the seed alone, not on the standard
// library's distributions.
class Random {
public:
    explicit Random(uint64_t seed) : _state(seed) {}
    uint64_t Next() {
        uint64_t z = (_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint64_t Below(uint64_t n) { return static_cast<uint64_t>((static_cast<unsigned __int128>(Next()) * n) >> 64); }
    // Uniform in [low, high].
    uint64_t Between(uint64_t low, uint64_t high) { return low + Below(high - low + 1); }
    double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
    template <size_t N>
    const char* Pick(const char* const (&items)[N]) {
        return items[Below(N)];
    }

private:
    uint64_t _state;
};

// ---------------------------------------------------------------------------------------------
// Vocabulary.
const char* const kUsers[] = {"ana.silva",  "li.wei",     "o.okafor",  "j.mueller", "m.rossi",   "k.tanaka",
                              "p.nowak",    "e.dubois",   "s.ivanova", "a.haddad",  "r.gupta",   "l.jensen",
                              "t.nguyen",   "c.garcia",   "h.kim",     "f.bianchi", "d.murphy",  "y.cohen",
                              "svc-backup", "svc-report", "n.popescu", "b.larsen",  "g.schmidt", "i.sato"};
const char* const kLoggers[] = {"shop.checkout.CartService",  "shop.payment.Gateway",     "shop.catalog.ItemRepository",
                                "shop.auth.SessionFilter",    "shop.search.QueryPlanner", "shop.jobs.ReindexJob",
                                "shop.inventory.StockClient", "shop.api.ItemsController"};
const char* const kTables[] = {"orders", "order_items", "customers", "items", "stock", "sessions", "payments"};
const char* const kCaches[] = {"pricing", "catalog", "sessions", "stock", "search"};
const char* const kComponents[] = {"payment", "checkout", "catalog", "auth", "search", "inventory"};
const char* const kPaths[] = {"/api/v1/items/",  "/api/v1/cart/",  "/api/v1/orders/", "/static/img/p",
                              "/api/v1/search/", "/api/v1/users/", "/checkout/step",  "/static/js/app."};
const char* const kReferers[] = {"-", "https://shop.example.com/", "https://shop.example.com/cart",
                                 "https://www.search.example/results?q=red+shoes", "https://shop.example.com/items/42"};
const char* const kAgents[] = {
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/122.0.0.0 Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:123.0) Gecko/20100101 Firefox/123.0",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_3 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.3 "
    "Mobile/15E148 Safari/604.1",
    "curl/8.5.0",
    "kube-probe/1.29",
    "Go-http-client/1.1"};
const char* const kMethods[] = {"GET", "GET", "GET", "GET", "GET", "POST", "POST", "PUT", "DELETE", "HEAD"};
const char* const kApps[] = {"orders", "payment", "catalog", "nginx", "sshd", "CRON", "systemd"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Failure {
    const char* exception;
    const char* message;
    const char* cause;
};
const Failure kFailures[] = {
    {"java.lang.IllegalStateException", "card declined", "shop.payment.GatewayException: status 402"},
    {"java.sql.SQLTransientConnectionException", "Connection is not available, request timed out after 30000ms",
     "java.net.SocketTimeoutException: Read timed out"},
    {"java.lang.NullPointerException", "Cannot invoke \"shop.catalog.Item.getPrice()\" because \"item\" is null",
     nullptr},
    {"org.springframework.web.client.ResourceAccessException", "I/O error on GET request for \"http://stock:8080\"",
     "java.net.ConnectException: Connection refused"},
    {"java.util.ConcurrentModificationException", "null", nullptr},
};
struct Frame {
    const char* method;  // class and method
    const char* file;
};
const Frame kFrames[] = {
    {"shop.payment.Gateway.charge", "Gateway.java"},
    {"shop.checkout.Checkout.pay", "Checkout.java"},
    {"shop.checkout.CartService.update", "CartService.java"},
    {"shop.catalog.ItemRepository.findById", "ItemRepository.java"},
    {"shop.inventory.StockClient.reserve", "StockClient.java"},
    {"shop.api.ItemsController.get", "ItemsController.java"},
    {"com.zaxxer.hikari.pool.HikariPool.getConnection", "HikariPool.java"},
    {"org.springframework.web.servlet.FrameworkServlet.processRequest", "FrameworkServlet.java"},
    {"org.springframework.web.servlet.DispatcherServlet.doDispatch", "DispatcherServlet.java"},
    {"org.apache.catalina.core.ApplicationFilterChain.doFilter", "ApplicationFilterChain.java"},
    {"org.apache.catalina.core.StandardWrapperValve.invoke", "StandardWrapperValve.java"},
    {"org.apache.coyote.http11.Http11Processor.service", "Http11Processor.java"},
    {"java.base/java.net.SocketInputStream.read", "SocketInputStream.java"},
    {"java.base/java.util.ArrayList$Itr.next", "ArrayList.java"},
    {"java.base/java.lang.Thread.run", "Thread.java"},
};

// ---------------------------------------------------------------------------------------------
// Text building.
void AppendNumber(std::string& out, uint64_t value) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void AppendPadded(std::string& out, uint64_t value, int width, char pad = '0') {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    for (int n = static_cast<int>(result.ptr - digits); n < width; ++n) out.push_back(pad);
    out.append(digits, result.ptr);
}

void AppendHex(std::string& out, uint64_t value, int width) {
    static const char kHex[] = "0123456789abcdef";
    for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 15]);
}

// A UTC calendar date and time of day.
struct Civil {
    int year, month, day, hour, minute, second;
};

Civil ToCivil(int64_t seconds) {
    // Days to a proleptic Gregorian date (after H. Hinnant's days-from-civil inverse).
    int64_t days = seconds / 86400;
    const int64_t rest = seconds % 86400;
    days += 719468;
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t mp = (5 * dayOfYear + 2) / 153;
    const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
    return {
        year, month, day, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

void AppendClock(std::string& out, const Civil& c) {
    AppendPadded(out, c.hour, 2);
    out += ':';
    AppendPadded(out, c.minute, 2);
    out += ':';
    AppendPadded(out, c.second, 2);
}

// 2024-03-01T09:15:02.114Z
void AppendIsoTime(std::string& out, int64_t ms) {
    const Civil c = ToCivil(ms / 1000);
    AppendPadded(out, c.year, 4);
    out += '-';
    AppendPadded(out, c.month, 2);
    out += '-';
    AppendPadded(out, c.day, 2);
    out += 'T';
    AppendClock(out, c);
    out += '.';
    AppendPadded(out, ms % 1000, 3);
    out += 'Z';
}

// 2024-03-01 09:15:02.114, a local time as such logs are written.
void AppendSpacedTime(std::string& out, int64_t ms) {
    const Civil c = ToCivil(ms / 1000);
    AppendPadded(out, c.year, 4);
    out += '-';
    AppendPadded(out, c.month, 2);
    out += '-';
    AppendPadded(out, c.day, 2);
    out += ' ';
    AppendClock(out, c);
    out += '.';
    AppendPadded(out, ms % 1000, 3);
}

// Mar  1 09:15:02
void AppendSyslogTime(std::string& out, int64_t ms) {
    const Civil c = ToCivil(ms / 1000);
    out += kMonths[c.month - 1];
    out += ' ';
    AppendPadded(out, c.day, 2, ' ');
    out += ' ';
    AppendClock(out, c);
}

// [01/Mar/2024:09:15:02 +0000]
void AppendClfTime(std::string& out, int64_t ms) {
    const Civil c = ToCivil(ms / 1000);
    out += '[';
    AppendPadded(out, c.day, 2);
    out += '/';
    out += kMonths[c.month - 1];
    out += '/';
    AppendPadded(out, c.year, 4);
    out += ':';
    AppendClock(out, c);
    out += " +0000]";
}

void AppendIp(std::string& out, Random& random) {
    static const char* const kNets[] = {"203.0.113.", "198.51.100.", "192.0.2.", "10.20.", "172.16.4."};
    const size_t net = random.Below(5);
    out += kNets[net];
    if (net == 3) {
        AppendNumber(out, random.Below(256));
        out += '.';
    }
    AppendNumber(out, random.Between(1, 254));
}

// A Java stack trace of `lines` lines (5 to 40), each ended by a line end.
void AppendTrace(std::string& out, Random& random, uint64_t lines) {
    const Failure& failure = kFailures[random.Below(std::size(kFailures))];
    out += failure.exception;
    out += ": ";
    out += failure.message;
    out += '\n';
    uint64_t left = lines - 1;
    const uint64_t causeAt = failure.cause && left >= 6 ? left / 2 : left + 1;
    for (uint64_t i = 0; i < left; ++i) {
        if (i == causeAt) {
            out += "Caused by: ";
            out += failure.cause;
        } else if (i + 1 == left && causeAt <= left) {
            out += "\t... ";
            AppendNumber(out, random.Between(8, 60));
            out += " more";
        } else {
            const Frame& frame = kFrames[random.Below(std::size(kFrames))];
            out += "\tat ";
            out += frame.method;
            out += '(';
            out += frame.file;
            out += ':';
            AppendNumber(out, random.Between(20, 900));
            out += ')';
        }
        out += '\n';
    }
}

// ---------------------------------------------------------------------------------------------
// Entries. Each generator appends one entry, ended by a line end, and says what it was.
enum Kind { App = 0, Syslog = 1, Access = 2, Service = 3 };
constexpr int kKinds = 4;
const char* const kKindNames[] = {"app", "syslog", "access", "service"};
const char* const kKindFolders[] = {"app", "system", "web", "logs"};

enum class Shape { Plain, Debug, MultiLine };

// The shares of DEBUG and multi-line entries among the entries of app and syslog files.
struct Rates {
    double debug = 0.10;
    double multiLine = 0.05;
};

struct Counts {
    uint64_t entries = 0;
    uint64_t multiLine = 0;
    uint64_t debug = 0;
    uint64_t bytes = 0;
    Counts& operator+=(const Counts& other) {
        entries += other.entries;
        multiLine += other.multiLine;
        debug += other.debug;
        bytes += other.bytes;
        return *this;
    }
};

// The state of one file being written: its clock, its host, its counter of request ids.
class EntryWriter {
public:
    EntryWriter(Kind kind, uint64_t seed, uint64_t fileNumber, const Rates& rates)
        : _kind(kind),
          _random(seed ^ (0xA24BAED4963EE407ull * (fileNumber + 1))),
          _rates(rates),
          _clockMs((kStartSeconds + static_cast<int64_t>(fileNumber % 24) * 3600) * 1000),
          _fileNumber(fileNumber) {
        _host = "web-";
        AppendPadded(_host, fileNumber % 40 + 1, 2);
        _pid = _random.Between(900, 32000);
    }

    // Appends one entry to `out` and counts it.
    void Write(std::string& out, Counts& counts) {
        const size_t before = out.size();
        _clockMs += static_cast<int64_t>(_random.Between(1, 40));
        Shape shape = Shape::Plain;
        if (_kind != Access) {
            const double draw = _random.Unit();
            if (draw < _rates.debug) {
                shape = Shape::Debug;
            } else if (draw < _rates.debug + _rates.multiLine) {
                shape = Shape::MultiLine;
            }
        }
        switch (_kind) {
        case App:
            WriteApp(out, shape);
            break;
        case Syslog:
            WriteSyslog(out, shape);
            break;
        case Access:
            WriteAccess(out);
            break;
        case Service:
            WriteService(out, shape);
            break;
        }
        ++counts.entries;
        counts.debug += shape == Shape::Debug;
        counts.multiLine += shape == Shape::MultiLine;
        counts.bytes += out.size() - before;
    }

private:
    // Only the DEBUG shape is DEBUG: the black list must drop exactly the entries counted so.
    const char* PickLevel(Shape shape) {
        if (shape == Shape::Debug) return "DEBUG";
        if (shape == Shape::MultiLine) return _random.Below(3) == 0 ? "WARN" : "ERROR";
        const uint64_t draw = _random.Below(100);
        return draw < 6 ? "WARN" : draw < 9 ? "ERROR" : "INFO";
    }

    void AppendThread(std::string& out) {
        if (_random.Below(4) == 0) {
            out += "scheduler-";
            AppendNumber(out, _random.Between(1, 4));
        } else {
            out += "http-nio-8080-exec-";
            AppendNumber(out, _random.Between(1, 50));
        }
    }

    void AppendRequestId(std::string& out) {
        AppendHex(out, _fileNumber, 4);
        AppendHex(out, ++_requests, 12);
    }

    // The key=value body shared by app lines and syslog messages: a level, then a message with
    // its own keys.
    void AppendKeyValues(std::string& out, Shape shape, bool withLogger) {
        out += "level=";
        out += PickLevel(shape);
        if (withLogger) {
            out += " thread=";
            AppendThread(out);
            out += " logger=";
            out += _random.Pick(kLoggers);
        } else {
            out += " component=";
            out += _random.Pick(kComponents);
        }
        out += " req=";
        AppendRequestId(out);
        if (shape == Shape::Debug) {
            switch (_random.Below(3)) {
            case 0:
                out += " msg=\"Cache lookup\" cache=";
                out += _random.Pick(kCaches);
                out += " key=sku-";
                AppendNumber(out, _random.Between(10000, 99999));
                out += " hit=";
                out += _random.Below(4) ? "true" : "false";
                break;
            case 1:
                out += " msg=\"Bound statement parameters\" table=";
                out += _random.Pick(kTables);
                out += " params=";
                AppendNumber(out, _random.Between(1, 12));
                break;
            default:
                out += " msg=\"Request headers read\" count=";
                AppendNumber(out, _random.Between(4, 30));
                out += " bytes=";
                AppendNumber(out, _random.Between(200, 4000));
                break;
            }
            return;
        }
        if (shape == Shape::MultiLine) {
            out += " msg=\"Request failed\" user=";
            out += _random.Pick(kUsers);
            out += " order=";
            AppendNumber(out, _random.Between(10000, 99999));
            out += " duration_ms=";
            AppendNumber(out, _random.Between(5, 30000));
            return;
        }
        switch (_random.Below(6)) {
        case 0:
            out += " msg=\"Request handled\" method=";
            out += _random.Pick(kMethods);
            out += " path=";
            out += _random.Pick(kPaths);
            AppendNumber(out, _random.Between(1, 99999));
            out += " status=";
            out += _random.Below(20) ? "200" : "404";
            out += " duration_ms=";
            AppendNumber(out, _random.Between(1, 900));
            out += " user=";
            out += _random.Pick(kUsers);
            break;
        case 1:
            out += " msg=\"Cart updated\" user=";
            out += _random.Pick(kUsers);
            out += " items=";
            AppendNumber(out, _random.Between(1, 12));
            out += " total=";
            AppendNumber(out, _random.Between(1, 900));
            out += '.';
            AppendPadded(out, _random.Below(100), 2);
            out += " currency=EUR";
            break;
        case 2:
            out += " msg=\"Slow query\" table=";
            out += _random.Pick(kTables);
            out += " rows=";
            AppendNumber(out, _random.Between(1, 50000));
            out += " duration_ms=";
            AppendNumber(out, _random.Between(500, 9000));
            break;
        case 3:
            out += " msg=\"Payment authorised\" order=";
            AppendNumber(out, _random.Between(10000, 99999));
            out += " amount=";
            AppendNumber(out, _random.Between(1, 2000));
            out += '.';
            AppendPadded(out, _random.Below(100), 2);
            out += " provider=card user=";
            out += _random.Pick(kUsers);
            break;
        case 4:
            out += " msg=\"Session started\" user=";
            out += _random.Pick(kUsers);
            out += " client=";
            AppendIp(out, _random);
            out += " session=";
            AppendHex(out, _random.Next(), 16);
            break;
        default:
            out += " msg=\"Job progress\" job=reindex done=";
            AppendNumber(out, _random.Between(0, 100000));
            out += " elapsed_ms=";
            AppendNumber(out, _random.Between(10, 600000));
            break;
        }
    }

    void WriteApp(std::string& out, Shape shape) {
        AppendIsoTime(out, _clockMs);
        out += ' ';
        AppendKeyValues(out, shape, true);
        out += '\n';
        if (shape == Shape::MultiLine) AppendTrace(out, _random, _random.Between(5, 40));
    }

    void WriteSyslog(std::string& out, Shape shape) {
        AppendSyslogTime(out, _clockMs);
        out += ' ';
        out += _host;
        out += ' ';
        // Traces and DEBUG lines come from the Java services; the system's own daemons write
        // plain messages.
        const uint64_t app = shape == Shape::Plain ? _random.Below(std::size(kApps)) : _random.Below(3);
        out += kApps[app];
        out += '[';
        AppendNumber(out, app == 5 ? _random.Between(30000, 60000) : _pid + app);
        out += "]: ";
        switch (app) {
        case 3:
            out += "level=INFO component=proxy msg=\"upstream response\" upstream=10.20.0.";
            AppendNumber(out, _random.Between(2, 40));
            out += ":8080 status=";
            out += _random.Below(30) ? "200" : "502";
            out += " duration_ms=";
            AppendNumber(out, _random.Between(1, 400));
            break;
        case 4:
            out += "Accepted publickey for ";
            out += _random.Pick(kUsers);
            out += " from ";
            AppendIp(out, _random);
            out += " port ";
            AppendNumber(out, _random.Between(1024, 65535));
            out += " ssh2: ED25519 SHA256:";
            AppendHex(out, _random.Next(), 16);
            break;
        case 5:
            out += "(root) CMD (/usr/local/bin/rotate-logs --keep ";
            AppendNumber(out, _random.Between(3, 14));
            out += ')';
            break;
        case 6:
            out += "Started Daily apt upgrade and clean activities.";
            break;
        default:
            AppendKeyValues(out, shape, false);
            break;
        }
        out += '\n';
        if (shape == Shape::MultiLine) AppendTrace(out, _random, _random.Between(5, 40));
    }

    // 2024-03-01 09:15:02.114 INFO [http-nio-8080-exec-7] shop.checkout.CartService - message
    // The message is prose rather than key=value text: only the regular expression splits it.
    void WriteService(std::string& out, Shape shape) {
        AppendSpacedTime(out, _clockMs);
        out += ' ';
        out += PickLevel(shape);
        out += " [";
        if (_random.Below(5) == 0) {
            out += "worker-";
            AppendNumber(out, _random.Between(1, 16));
        } else {
            AppendThread(out);
        }
        out += "] ";
        out += _random.Pick(kLoggers);
        out += " - ";
        if (shape == Shape::Debug) {
            switch (_random.Below(3)) {
            case 0:
                out += "Cache lookup in ";
                out += _random.Pick(kCaches);
                out += " for sku-";
                AppendNumber(out, _random.Between(10000, 99999));
                out += _random.Below(4) ? ": hit" : ": miss";
                break;
            case 1:
                out += "Bound ";
                AppendNumber(out, _random.Between(1, 12));
                out += " statement parameters on table ";
                out += _random.Pick(kTables);
                break;
            default:
                out += "Read ";
                AppendNumber(out, _random.Between(4, 30));
                out += " request headers (";
                AppendNumber(out, _random.Between(200, 4000));
                out += " bytes) for request ";
                AppendRequestId(out);
                break;
            }
        } else if (shape == Shape::MultiLine) {
            out += "Request ";
            AppendRequestId(out);
            out += " failed for ";
            out += _random.Pick(kUsers);
            out += " on order ";
            AppendNumber(out, _random.Between(10000, 99999));
            out += " after ";
            AppendNumber(out, _random.Between(5, 30000));
            out += " ms";
        } else {
            switch (_random.Below(6)) {
            case 0:
                out += "Handled ";
                out += _random.Pick(kMethods);
                out += ' ';
                out += _random.Pick(kPaths);
                AppendNumber(out, _random.Between(1, 99999));
                out += " with status ";
                out += _random.Below(20) ? "200" : "404";
                out += " in ";
                AppendNumber(out, _random.Between(1, 900));
                out += " ms for ";
                out += _random.Pick(kUsers);
                out += " (request ";
                AppendRequestId(out);
                out += ')';
                break;
            case 1:
                out += "Cart of ";
                out += _random.Pick(kUsers);
                out += " updated: ";
                AppendNumber(out, _random.Between(1, 12));
                out += " items, total ";
                AppendNumber(out, _random.Between(1, 900));
                out += '.';
                AppendPadded(out, _random.Below(100), 2);
                out += " EUR";
                break;
            case 2:
                out += "Slow query on ";
                out += _random.Pick(kTables);
                out += ": ";
                AppendNumber(out, _random.Between(1, 50000));
                out += " rows in ";
                AppendNumber(out, _random.Between(500, 9000));
                out += " ms";
                break;
            case 3:
                out += "Payment for order ";
                AppendNumber(out, _random.Between(10000, 99999));
                out += " authorised: ";
                AppendNumber(out, _random.Between(1, 2000));
                out += '.';
                AppendPadded(out, _random.Below(100), 2);
                out += " EUR by card for ";
                out += _random.Pick(kUsers);
                break;
            case 4:
                out += "Session ";
                AppendHex(out, _random.Next(), 16);
                out += " started for ";
                out += _random.Pick(kUsers);
                out += " from ";
                AppendIp(out, _random);
                break;
            default:
                out += "Reindex job: ";
                AppendNumber(out, _random.Between(0, 100000));
                out += " items done in ";
                AppendNumber(out, _random.Between(10, 600000));
                out += " ms";
                break;
            }
        }
        out += '\n';
        if (shape == Shape::MultiLine) AppendTrace(out, _random, _random.Between(5, 40));
    }

    // %h %l %u %t "%r" %>s %b "%{Referer}i" "%{User-Agent}i"
    void WriteAccess(std::string& out) {
        AppendIp(out, _random);
        out += " - ";
        out += _random.Below(5) == 0 ? _random.Pick(kUsers) : "-";
        out += ' ';
        AppendClfTime(out, _clockMs);
        out += " \"";
        const char* method = _random.Pick(kMethods);
        out += method;
        out += ' ';
        out += _random.Pick(kPaths);
        AppendNumber(out, _random.Between(1, 99999));
        if (_random.Below(4) == 0) {
            out += "?page=";
            AppendNumber(out, _random.Between(1, 40));
            out += "&sort=price";
        }
        out += " HTTP/1.1\" ";
        const uint64_t draw = _random.Below(100);
        const bool notModified = draw >= 80 && draw < 90;
        out += draw < 80 ? "200" : notModified ? "304" : draw < 96 ? "404" : draw < 99 ? "302" : "500";
        out += ' ';
        if (notModified || std::strcmp(method, "HEAD") == 0) {
            out += '-';
        } else {
            AppendNumber(out, _random.Between(120, 250000));
        }
        out += " \"";
        out += _random.Pick(kReferers);
        out += "\" \"";
        out += _random.Pick(kAgents);
        out += "\"\n";
    }

    Kind _kind;
    Random _random;
    Rates _rates;
    int64_t _clockMs;
    uint64_t _fileNumber;
    uint64_t _requests = 0;
    uint64_t _pid = 0;
    std::string _host;
};

// ---------------------------------------------------------------------------------------------
// Output.
class OutputFile {
public:
    explicit OutputFile(const fs::path& path) : _path(path), _file(std::fopen(path.c_str(), "wb")) {
        if (!_file) throw std::runtime_error("cannot write " + path.native() + ": " + std::strerror(errno));
    }
    ~OutputFile() {
        if (_file) std::fclose(_file);
    }
    void Write(std::string_view bytes) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), _file) != bytes.size()) Fail();
    }
    void Close() {
        const bool ok = std::fclose(_file) == 0;
        _file = nullptr;
        if (!ok) Fail();
    }

private:
    [[noreturn]] void Fail() {
        throw std::runtime_error("cannot write " + _path.native() + ": " + std::strerror(errno));
    }
    fs::path _path;
    std::FILE* _file;
};

// Writes entries of `kind` into `path` until it holds at least `budget` bytes (one entry at
// least).
Counts WriteLogFile(const fs::path& path, Kind kind, uint64_t budget, uint64_t seed, uint64_t fileNumber,
                    const Rates& rates) {
    fs::create_directories(path.parent_path());
    OutputFile file(path);
    EntryWriter writer(kind, seed, fileNumber, rates);
    Counts counts;
    std::string buffer;
    buffer.reserve(1 << 20);
    do {
        writer.Write(buffer, counts);
        if (buffer.size() >= (1 << 20) - 8192) {
            file.Write(buffer);
            buffer.clear();
        }
    } while (counts.bytes < budget);
    file.Write(buffer);
    file.Close();
    return counts;
}

// Copies `source` into a callback in slices.
template <class Sink>
void CopyFile(const fs::path& source, Sink sink) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(source.c_str(), "rb"), &std::fclose);
    if (!in) throw std::runtime_error("cannot read " + source.native());
    std::vector<char> slice(1 << 20);
    size_t got;
    while ((got = std::fread(slice.data(), 1, slice.size(), in.get())) > 0) sink(slice.data(), got);
    if (std::ferror(in.get())) throw std::runtime_error("cannot read " + source.native());
}

// A zip archive written member by member from files on disk.
class ZipWriter {
public:
    explicit ZipWriter(const fs::path& path) : _path(path), _zip(zipOpen64(path.c_str(), APPEND_STATUS_CREATE)) {
        if (!_zip) throw std::runtime_error("cannot create " + path.native());
    }
    ~ZipWriter() {
        if (_zip) zipClose(_zip, nullptr);
    }
    void Add(const std::string& name, const fs::path& source) {
        const uint64_t size = fs::file_size(source);
        zip_fileinfo info{};
        info.tmz_date = {0, 0, 0, 1, 2, 2024};  // 2024-03-01 00:00:00
        bool ok = zipOpenNewFileInZip64(_zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                        Z_DEFAULT_COMPRESSION, size >= 0xFFFFFFFFull) == ZIP_OK;
        CopyFile(source, [&](const char* data, size_t count) {
            ok = ok && zipWriteInFileInZip(_zip, data, static_cast<unsigned>(count)) == ZIP_OK;
        });
        ok = zipCloseFileInZip(_zip) == ZIP_OK && ok;
        if (!ok) throw std::runtime_error("cannot write " + _path.native());
    }
    void Close() {
        const bool ok = zipClose(_zip, nullptr) == ZIP_OK;
        _zip = nullptr;
        if (!ok) throw std::runtime_error("cannot write " + _path.native());
    }

private:
    fs::path _path;
    zipFile _zip;
};

// A gzip-compressed ustar archive written member by member from files on disk.
class TarGzWriter {
public:
    explicit TarGzWriter(const fs::path& path) : _path(path), _gz(gzopen(path.c_str(), "wb6")) {
        if (!_gz) throw std::runtime_error("cannot create " + path.native());
        gzbuffer(_gz, 1 << 18);
    }
    ~TarGzWriter() {
        if (_gz) gzclose(_gz);
    }
    void Add(const std::string& name, const fs::path& source) {
        const uint64_t size = fs::file_size(source);
        if (name.size() >= 100 || size >= (1ull << 33)) throw std::runtime_error("too long for a tar header: " + name);
        std::array<char, 512> header{};
        std::memcpy(header.data(), name.data(), name.size());
        std::snprintf(header.data() + 100, 8, "%07o", 0644u);
        std::snprintf(header.data() + 108, 8, "%07o", 0u);
        std::snprintf(header.data() + 116, 8, "%07o", 0u);
        std::snprintf(header.data() + 124, 12, "%011llo", static_cast<unsigned long long>(size));
        std::snprintf(header.data() + 136, 12, "%011llo", static_cast<unsigned long long>(kStartSeconds));
        std::memset(header.data() + 148, ' ', 8);
        header[156] = '0';
        std::memcpy(header.data() + 257,
                    "ustar\0"
                    "00",
                    8);
        unsigned sum = 0;
        for (char c : header) sum += static_cast<unsigned char>(c);
        std::snprintf(header.data() + 148, 8, "%06o", sum);
        Write(header.data(), header.size());
        CopyFile(source, [&](const char* data, size_t count) { Write(data, count); });
        static const std::array<char, 512> zeros{};
        Write(zeros.data(), (512 - size % 512) % 512);
    }
    void Close() {
        static const std::array<char, 1024> zeros{};
        Write(zeros.data(), zeros.size());
        const bool ok = gzclose(_gz) == Z_OK;
        _gz = nullptr;
        if (!ok) throw std::runtime_error("cannot write " + _path.native());
    }

private:
    void Write(const char* data, size_t count) {
        if (count > 0 && gzwrite(_gz, data, static_cast<unsigned>(count)) != static_cast<int>(count)) {
            throw std::runtime_error("cannot write " + _path.native());
        }
    }
    fs::path _path;
    gzFile _gz;
};

// ---------------------------------------------------------------------------------------------
// The manifest: one section per file kind.
const char kManifest[] =
    "; Generated for measuring the whole import.\n"
    "\n"
    "; Application logs: an entry starts at a line that begins with a date; the lines of a stack\n"
    "; trace belong to the entry before them.\n"
    "[filelog|app]\n"
    "directory=**\n"
    "include=app-*.log\n"
    "event_marker=^\\d{4}-\\d\\d-\\d\\dT\n"
    "parser=auto\n"
    "tags={\"service\":\"shop\",\"env\":\"bench\"}\n"
    "blacklist=level == \"DEBUG\"\n"
    "\n"
    "; System logs; the messages of the shop's services are key=value text.\n"
    "[filelog|system]\n"
    "directory=**\n"
    "include=syslog-*.log\n"
    "event_marker=^[A-Z][a-z][a-z] [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \n"
    "parser=messages\n"
    "tags={\"env\":\"bench\"}\n"
    "blacklist=level == \"DEBUG\"\n"
    "\n"
    "; Web server access logs in the combined log format.\n"
    "[filelog|web]\n"
    "directory=**\n"
    "include=access-*.log\n"
    "parser=access\n"
    "tags={\"service\":\"web\",\"env\":\"bench\"}\n"
    "\n"
    "[parser|pairs]\n"
    "base_parser=kvp\n"
    "fields=*\n"
    "\n"
    "[parser|messages]\n"
    "base_parser=syslog\n"
    "message_decoder=pairs\n"
    "\n"
    "[parser|access]\n"
    "base_parser=clf\n"
    "format=%h %l %u %t \"%r\" %>s %b \"%{Referer}i\" \"%{User-Agent}i\"\n";

// The regex layout's manifest: one section whose lines a regular expression splits; the
// timestamp group becomes the event's time through a timestamp decoder.
const char kRegexManifest[] =
    "; Generated for measuring the whole import with a regular-expression parser.\n"
    "\n"
    "; An entry starts at a line that begins with a date and time; the lines of a stack trace\n"
    "; belong to the entry before them.\n"
    "[filelog|service]\n"
    "directory=logs\n"
    "include=service-*.log\n"
    "event_marker=^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}[ ]\n"
    "parser=applog\n"
    "tags={\"bench\":\"regex\"}\n"
    "blacklist=level == \"DEBUG\"\n"
    "\n"
    "[parser|applog]\n"
    "base_parser=regex\n"
    "format=^(?<timestamp>\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\\.\\d{3}) (?<level>[A-Z]+) "
    "\\[(?<thread>[^\\]]*)\\] (?<msg>.*)$\n"
    "field_decoder={\"timestamp\":\"applog_time\"}\n"
    "\n"
    "[parser|applog_time]\n"
    "base_parser=timestamp\n"
    "format=%Y-%m-%d %H:%M:%S%f\n";

enum class Layout { Standard, SmallFiles, OneFile, Regex };

struct Settings {
    uint64_t seed = 1;
    Layout layout = Layout::Standard;
    uint64_t size = 0;   // 0: the layout's default
    uint64_t files = 0;  // 0: the layout's default
    fs::path folder;
};

// One file of the bundle: where it goes and what it holds.
struct PlannedFile {
    Kind kind;
    std::string relative;  // path inside the bundle, or inside its archive
    int archive;           // -1: none; else an index into the archive names
    uint64_t budget;
};

const char* const kArchiveNames[] = {"archives/history.zip", "archives/rotated.tar.gz"};

std::vector<PlannedFile> Plan(const Settings& settings) {
    std::vector<PlannedFile> plan;
    const uint64_t count = settings.files;
    const uint64_t budget = (settings.size + count - 1) / count;
    if (settings.layout == Layout::OneFile) {
        plan.push_back({App, "app/app-01.log", -1, settings.size});
        return plan;
    }
    if (settings.layout == Layout::Regex) {
        for (uint64_t i = 0; i < count; ++i) {
            std::string name = "logs/service-";
            AppendPadded(name, i + 1, 2);
            name += ".log";
            plan.push_back({Service, name, -1, budget});
        }
        return plan;
    }
    // Three of every sixteen files go into each archive, the last ones of the list.
    const uint64_t perArchive = settings.layout == Layout::Standard ? count * 3 / 16 : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const Kind kind = static_cast<Kind>(i % 3);
        std::string name;
        if (settings.layout == Layout::SmallFiles) {
            name = "hosts/node-";
            AppendPadded(name, i / 1000, 3);
            name += '/';
        }
        name += kKindFolders[kind];
        name += '/';
        name += kKindNames[kind];
        name += '-';
        AppendPadded(name, i + 1, settings.layout == Layout::SmallFiles ? 6 : 2);
        name += ".log";
        int archive = -1;
        if (i >= count - 2 * perArchive) archive = i >= count - perArchive ? 1 : 0;
        plan.push_back({kind, name, archive, budget});
    }
    return plan;
}

// Raises the DEBUG and multi-line rates of the entries outside access files until the whole
// plan holds 10% and 5% of its entries: the average entry size of each kind is measured on a
// trial run.
Rates Calibrate(const std::vector<PlannedFile>& plan, uint64_t seed) {
    std::array<double, kKinds> budget{};
    for (const PlannedFile& file : plan) budget[file.kind] += static_cast<double>(file.budget);
    Rates rates;
    if (budget[Access] == 0) return rates;
    for (int round = 0; round < 4; ++round) {
        std::array<double, kKinds> entries{};
        for (int kind = 0; kind < kKinds; ++kind) {
            if (budget[kind] == 0) continue;
            EntryWriter writer(static_cast<Kind>(kind), seed ^ 0x5DEECE66Dull, 1000 + kind, rates);
            Counts counts;
            std::string scratch;
            for (int i = 0; i < 20000; ++i) {
                writer.Write(scratch, counts);
                scratch.clear();
            }
            entries[kind] = budget[kind] / (static_cast<double>(counts.bytes) / static_cast<double>(counts.entries));
        }
        const double eligible = entries[App] + entries[Syslog] + entries[Service];
        const double all = eligible + entries[Access];
        if (eligible == 0) return rates;
        rates.debug = std::min(0.45, 0.10 * all / eligible);
        rates.multiLine = std::min(0.45, 0.05 * all / eligible);
    }
    return rates;
}

// A number with an optional K, M or G suffix (powers of 1024); zero only where `allowZero`.
uint64_t ReadSize(const std::string& option, const std::string& text, bool allowZero = false) {
    uint64_t value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    const std::string_view suffix(result.ptr, static_cast<size_t>(text.data() + text.size() - result.ptr));
    int shift = -1;
    if (suffix.empty())
        shift = 0;
    else if (suffix == "K" || suffix == "k")
        shift = 10;
    else if (suffix == "M" || suffix == "m")
        shift = 20;
    else if (suffix == "G" || suffix == "g")
        shift = 30;
    if (result.ec != std::errc() || result.ptr == text.data() || shift < 0 || (value == 0 && !allowZero) ||
        value > (uint64_t(1) << (62 - shift))) {
        throw std::runtime_error(option + " takes a " + (allowZero ? "" : "positive ") +
                                 "number, optionally followed by K, M or G");
    }
    return value << shift;
}

// Returns false after printing the usage text.
bool ParseArguments(int argc, char** argv, Settings& settings) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
            return argv[++i];
        };
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            return false;
        } else if (option == "--seed") {
            settings.seed = ReadSize(option, value(), true);
        } else if (option == "--size") {
            settings.size = ReadSize(option, value());
        } else if (option == "--files") {
            settings.files = ReadSize(option, value());
        } else if (option == "--layout") {
            const std::string name = value();
            if (name == "standard")
                settings.layout = Layout::Standard;
            else if (name == "small-files")
                settings.layout = Layout::SmallFiles;
            else if (name == "one-file")
                settings.layout = Layout::OneFile;
            else if (name == "regex")
                settings.layout = Layout::Regex;
            else
                throw std::runtime_error("--layout takes standard, small-files, one-file or regex");
        } else if (!option.empty() && option[0] == '-') {
            throw std::runtime_error("unknown option " + option);
        } else {
            positional.push_back(option);
        }
    }
    if (positional.size() != 1) throw std::runtime_error("name one folder to write the bundle into");
    settings.folder = fs::absolute(positional[0]);
    switch (settings.layout) {
    case Layout::Standard:
    case Layout::Regex:
        if (settings.size == 0) settings.size = uint64_t(1) << 30;
        if (settings.files == 0) settings.files = 16;
        break;
    case Layout::SmallFiles:
        if (settings.files == 0) settings.files = 200000;
        if (settings.size == 0) settings.size = settings.files * 1024;
        break;
    case Layout::OneFile:
        if (settings.size == 0) settings.size = uint64_t(4) << 30;
        if (settings.files > 1) throw std::runtime_error("the one-file layout has one file");
        settings.files = 1;
        break;
    }
    if (settings.files > 10000000) throw std::runtime_error("--files takes at most 10000000");
    return true;
}

void WriteBundle(const Settings& settings) {
    const fs::path& root = settings.folder;
    if (fs::exists(root) && !(fs::is_directory(root) && fs::is_empty(root))) {
        throw std::runtime_error(root.native() + " exists and is not an empty folder");
    }
    fs::create_directories(root);
    {
        OutputFile manifest(root / "importer.ini");
        manifest.Write(settings.layout == Layout::Regex ? kRegexManifest : kManifest);
        manifest.Close();
    }
    const std::vector<PlannedFile> plan = Plan(settings);
    const Rates rates = Calibrate(plan, settings.seed);

    std::unique_ptr<ZipWriter> zip;
    std::unique_ptr<TarGzWriter> tar;
    const fs::path pending = root / ".member.tmp";
    std::array<Counts, kKinds> kinds{};
    uint64_t archives = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        const PlannedFile& file = plan[i];
        const fs::path target = file.archive < 0 ? root / file.relative : pending;
        kinds[file.kind] += WriteLogFile(target, file.kind, file.budget, settings.seed, i, rates);
        if (file.archive == 0) {
            if (!zip) {
                fs::create_directories((root / kArchiveNames[0]).parent_path());
                zip = std::make_unique<ZipWriter>(root / kArchiveNames[0]);
                ++archives;
            }
            zip->Add(file.relative, pending);
        } else if (file.archive == 1) {
            if (!tar) {
                fs::create_directories((root / kArchiveNames[1]).parent_path());
                tar = std::make_unique<TarGzWriter>(root / kArchiveNames[1]);
                ++archives;
            }
            tar->Add(file.relative, pending);
        }
    }
    fs::remove(pending);
    if (zip) zip->Close();
    if (tar) tar->Close();

    Counts all;
    for (const Counts& counts : kinds) all += counts;
    static const char* const kLayoutNames[] = {"standard", "small-files", "one-file", "regex"};
    std::cout << "layout=" << kLayoutNames[static_cast<int>(settings.layout)] << "\n"
              << "seed=" << settings.seed << "\n"
              << "files=" << plan.size() << "\n"
              << "archives=" << archives << "\n"
              << "text_bytes=" << all.bytes << "\n"
              << "entries=" << all.entries << "\n"
              << "multiline_entries=" << all.multiLine << "\n"
              << "debug_entries=" << all.debug << "\n"
              << "expected_events=" << all.entries - all.debug << "\n";
    for (int kind = 0; kind < kKinds; ++kind) {
        if (kind == Service && kinds[kind].entries == 0) continue;  // the regex layout's own kind
        std::cout << kKindNames[kind] << "_entries=" << kinds[kind].entries << "\n"
                  << kKindNames[kind] << "_bytes=" << kinds[kind].bytes << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Settings settings;
        if (!ParseArguments(argc, argv, settings)) return 0;
        WriteBundle(settings);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "make_bench_bundle: " << error.what() << "\nTry --help.\n";
        return 1;
    }
}
