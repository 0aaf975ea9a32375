// The operating system's id of the calling thread, as written in log records.
#pragma once

#include <cstdint>

uint32_t CurrentThreadId();
