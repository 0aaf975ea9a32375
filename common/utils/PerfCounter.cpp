#include "common/utils/PerfCounter.h"

#include <algorithm>
#include <map>
#include <sstream>

#include <boost/format.hpp>

namespace {

struct PerfCounterRegistry {
    std::map<std::string, PerfCounter*> counters;
    int64_t created = SteadyNowNs();
};

// Constant-initialised and trivially destroyed, so counters that die at process exit can still
// unregister whatever the order of static destruction.
std::mutex g_registryMutex;
PerfCounterRegistry* g_registry = nullptr;

const std::locale& ThousandsLocale() {
    static const std::locale locale(std::locale::classic(), new misc::Thousands_numpunct);
    return locale;
}

}  // namespace

std::string FormatThousands(int64_t value) {
    std::ostringstream out;
    out.imbue(ThousandsLocale());
    out << value;
    return out.str();
}

std::string FormatMicroseconds(int64_t nanoseconds) { return FormatThousands(nanoseconds / 1000); }

PerfCounter::PerfCounter(const std::string& name, int flag) : _name(name), _flag(flag) {
    Register();
}

PerfCounter::~PerfCounter() { Unregister(); }

void PerfCounter::Register() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (!g_registry) {
        g_registry = new PerfCounterRegistry;
    }
    std::string candidate = _name;
    for (int suffix = 2; !g_registry->counters.emplace(candidate, this).second; ++suffix) {
        candidate = _name + " " + std::to_string(suffix);
    }
    _name = candidate;
}

void PerfCounter::Unregister() {
    std::lock_guard<std::mutex> lock(g_registryMutex);
    if (!g_registry) {
        return;
    }
    g_registry->counters.erase(_name);
    if (g_registry->counters.empty()) {
        delete g_registry;
        g_registry = nullptr;
    }
}

TimeCounter::TimeCounter(const std::string& name, int flag) : PerfCounter(name, flag) {}

void TimeCounter::Add(int64_t duration) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (duration < _interval.minimum) {
        _interval.minimum = duration;
    }
    if (duration > _interval.maximum) {
        _interval.maximum = duration;
    }
    _interval.sum += duration;
    _interval.count += 1;
}

void TimeCounter::ResetInterval() {
    std::lock_guard<std::mutex> lock(_mutex);
    _cumulative.minimum = std::min(_cumulative.minimum, _interval.minimum);
    _cumulative.maximum = std::max(_cumulative.maximum, _interval.maximum);
    _cumulative.sum += _interval.sum;
    _cumulative.count += _interval.count;
    _interval = Group();
}

TimeStats TimeCounter::MakeStats(const Group& group) {
    TimeStats stats;
    stats.minimum = group.minimum;
    stats.maximum = group.maximum;
    stats.total = group.sum;
    stats.count = group.count;
    stats.average = group.count == 0
                        ? 0
                        : static_cast<int64_t>(static_cast<uint64_t>(group.sum) /
                                               static_cast<uint64_t>(group.count));
    return stats;
}

TimeStats TimeCounter::TotalStatsLocked() const {
    Group merged;
    merged.minimum = std::min(_cumulative.minimum, _interval.minimum);
    merged.maximum = std::max(_cumulative.maximum, _interval.maximum);
    merged.sum = _cumulative.sum + _interval.sum;
    merged.count = _cumulative.count + _interval.count;
    return MakeStats(merged);
}

TimeStats TimeCounter::GetTotalStats() {
    std::lock_guard<std::mutex> lock(_mutex);
    return TotalStatsLocked();
}

std::string TimeCounter::GetReportLine() {
    std::lock_guard<std::mutex> lock(_mutex);
    const TimeStats i = MakeStats(_interval);
    const TimeStats t = TotalStatsLocked();
    auto minimum = [](const TimeStats& s) {
        return s.count == 0 ? std::string() : FormatMicroseconds(s.minimum);
    };
    // %14d receives text like the others: the format library pads it to 14 columns.
    return (boost::format("%-36s %9s %11s %11s %11s %14d    %10s %12s %12s %12s %15s") %
            GetName() % FormatThousands(i.count) % minimum(i) % FormatMicroseconds(i.maximum) %
            FormatMicroseconds(i.average) % FormatMicroseconds(i.total) %
            FormatThousands(t.count) % minimum(t) % FormatMicroseconds(t.maximum) %
            FormatMicroseconds(t.average) % FormatMicroseconds(t.total))
        .str();
}
