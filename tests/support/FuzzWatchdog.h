// Guards a seeded fuzz loop. Each case is announced with a label (its seed and what it does);
// when a sanitizer ends the process the label is printed, and when one case makes no progress
// for a generous limit the process ends with the label, so that a hang fails with its seed
// instead of running into the suite's time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);  // no GCC header declares it
#endif

namespace fuzzsupport {

inline char g_currentCase[2048] = "none";

inline void PrintCurrentCase() { std::fprintf(stderr, "\nFuzz: the process died on %s\n", g_currentCase); }

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(60))
        : _limit(limit), _thread([this] { Run(); }) {
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_set_death_callback(&PrintCurrentCase);
#endif
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stop = true;
        }
        _wake.notify_all();
        _thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Begin(const std::string& label) {
        std::lock_guard<std::mutex> lock(_mutex);
        std::snprintf(g_currentCase, sizeof g_currentCase, "%s", label.c_str());
        ++_generation;
        _wake.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stop) {
            const uint64_t seen = _generation;
            if (!_wake.wait_for(lock, _limit, [&] { return _stop || _generation != seen; })) {
                std::fprintf(stderr, "\nFuzz: no progress for %lld s on %s\n", static_cast<long long>(_limit.count()),
                             g_currentCase);
                std::fflush(stderr);
                std::_Exit(EXIT_FAILURE);
            }
        }
    }

    const std::chrono::seconds _limit;
    std::mutex _mutex;
    std::condition_variable _wake;
    uint64_t _generation = 0;
    bool _stop = false;
    std::thread _thread;
};

// Heap in use where the sanitizer runtime can tell, else 0.
#if defined(__SANITIZE_ADDRESS__)
inline size_t AllocatedBytes() { return __sanitizer_get_current_allocated_bytes(); }
#else
inline size_t AllocatedBytes() { return 0; }
#endif

}  // namespace fuzzsupport
