// Counts the heap allocations of the calling thread, where the sanitizer runtime can tell (the
// sanitized test build), for tests of code that must not allocate:
//     if (!AllocationCounter::Available()) GTEST_SKIP();
//     const size_t before = AllocationCounter::Count();
//     Work();
//     EXPECT_EQ(AllocationCounter::Count(), before);
// Other threads (a watchdog starting up, a logger) do not disturb the count.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

class AllocationCounter {
public:
    // Whether Count() sees allocations; installs the counting hook on first use.
    static bool Available() {
#if defined(__SANITIZE_ADDRESS__)
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
        return installed;
#else
        return false;
#endif
    }

    // Allocations of this thread since the hook was installed.
    static size_t Count() {
        Available();
        return s_count;
    }

private:
    static void OnMalloc(const volatile void*, size_t) { ++s_count; }
    static void OnFree(const volatile void*) {}

    // Plain data in static thread storage: safe to touch from the hook at any time.
    static inline thread_local size_t s_count = 0;
};
