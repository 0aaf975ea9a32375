#include "common/utils/PerfCounter.h"

#include <algorithm>
#include <iterator>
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

PerfCounter::PerfCounter(const std::string& name, int flag) : _name(name), _flag(flag) { Register(); }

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

namespace {

// Counters are told apart by a number never given twice, so a thread's cache cannot mistake a
// new counter for a destroyed one at the same address.
std::atomic<uint64_t> g_nextCounterId{1};

struct SlotCacheEntry {
    uint64_t counter = 0;
    void* slot = nullptr;
};

// The slots this thread used last, by counter number.
thread_local SlotCacheEntry t_slotCache[8];

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

TimeCounter::TimeCounter(const std::string& name, int flag)
    : PerfCounter(name, flag), _id(g_nextCounterId.fetch_add(1, kRelaxed)) {}

TimeCounter::Slot& TimeCounter::ThreadSlot() {
    SlotCacheEntry& cached = t_slotCache[_id % std::size(t_slotCache)];
    if (cached.counter != _id) {
        cached.slot = &AddSlot();
        cached.counter = _id;
    }
    return *static_cast<Slot*>(cached.slot);
}

TimeCounter::Slot& TimeCounter::AddSlot() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> lock(_mutex);
    for (Slot& slot : _slots) {
        if (slot.owner == self) return slot;
    }
    Slot& slot = _slots.emplace_back();
    slot.owner = self;
    slot.interval.store(_interval.load(kRelaxed), kRelaxed);
    return slot;
}

void TimeCounter::Add(int64_t duration) {
    Slot& slot = ThreadSlot();
    // Only this thread writes the slot: plain loads and stores, no read-modify-write.
    slot.count.store(slot.count.load(kRelaxed) + 1, kRelaxed);
    slot.sum.store(slot.sum.load(kRelaxed) + duration, kRelaxed);
    if (duration < slot.minimum.load(kRelaxed)) slot.minimum.store(duration, kRelaxed);
    if (duration > slot.maximum.load(kRelaxed)) slot.maximum.store(duration, kRelaxed);

    const int64_t interval = _interval.load(std::memory_order_acquire);
    if (slot.interval.load(kRelaxed) != interval) {
        // The first sample of a new interval; the number last, so readers see it with its extremes.
        slot.intervalMinimum.store(std::min<int64_t>(INT64_MAX, duration), kRelaxed);
        slot.intervalMaximum.store(std::max<int64_t>(0, duration), kRelaxed);
        slot.interval.store(interval, std::memory_order_release);
        return;
    }
    if (duration < slot.intervalMinimum.load(kRelaxed)) slot.intervalMinimum.store(duration, kRelaxed);
    if (duration > slot.intervalMaximum.load(kRelaxed)) slot.intervalMaximum.store(duration, kRelaxed);
}

void TimeCounter::ResetInterval() {
    std::lock_guard<std::mutex> lock(_mutex);
    for (Slot& slot : _slots) {
        slot.countBefore = slot.count.load(kRelaxed);
        slot.sumBefore = slot.sum.load(kRelaxed);
    }
    _interval.fetch_add(1, std::memory_order_release);
}

TimeStats TimeCounter::MakeStats(const Group& group) {
    TimeStats stats;
    stats.minimum = group.minimum;
    stats.maximum = group.maximum;
    stats.total = group.sum;
    stats.count = group.count;
    stats.average = group.count == 0
                        ? 0
                        : static_cast<int64_t>(static_cast<uint64_t>(group.sum) / static_cast<uint64_t>(group.count));
    return stats;
}

TimeCounter::Group TimeCounter::IntervalLocked() const {
    Group group;
    const int64_t interval = _interval.load(kRelaxed);
    for (const Slot& slot : _slots) {
        group.count += slot.count.load(kRelaxed) - slot.countBefore;
        group.sum += slot.sum.load(kRelaxed) - slot.sumBefore;
        if (slot.interval.load(std::memory_order_acquire) != interval) continue;
        group.minimum = std::min(group.minimum, slot.intervalMinimum.load(kRelaxed));
        group.maximum = std::max(group.maximum, slot.intervalMaximum.load(kRelaxed));
    }
    return group;
}

TimeCounter::Group TimeCounter::TotalLocked() const {
    Group group;
    for (const Slot& slot : _slots) {
        group.count += slot.count.load(kRelaxed);
        group.sum += slot.sum.load(kRelaxed);
        group.minimum = std::min(group.minimum, slot.minimum.load(kRelaxed));
        group.maximum = std::max(group.maximum, slot.maximum.load(kRelaxed));
    }
    return group;
}

TimeStats TimeCounter::GetTotalStats() {
    std::lock_guard<std::mutex> lock(_mutex);
    return MakeStats(TotalLocked());
}

std::string TimeCounter::GetReportLine() {
    std::lock_guard<std::mutex> lock(_mutex);
    const TimeStats i = MakeStats(IntervalLocked());
    const TimeStats t = MakeStats(TotalLocked());
    auto minimum = [](const TimeStats& s) { return s.count == 0 ? std::string() : FormatMicroseconds(s.minimum); };
    // %14d receives text like the others: the format library pads it to 14 columns.
    return (boost::format("%-36s %9s %11s %11s %11s %14d    %10s %12s %12s %12s %15s") % GetName() %
            FormatThousands(i.count) % minimum(i) % FormatMicroseconds(i.maximum) % FormatMicroseconds(i.average) %
            FormatMicroseconds(i.total) % FormatThousands(t.count) % minimum(t) % FormatMicroseconds(t.maximum) %
            FormatMicroseconds(t.average) % FormatMicroseconds(t.total))
        .str();
}
