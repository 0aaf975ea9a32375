#include "common/platform/ThreadId.h"

#include <unistd.h>

uint32_t CurrentThreadId() {
    // Thread ids are small positive numbers (bounded by the kernel's pid limit).
    thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
    return id;
}
