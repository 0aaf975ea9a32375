#include "common/platform/Memory.h"

#include <malloc.h>

namespace platform {

void KeepFreedMemoryForReuse() { mallopt(M_TOP_PAD, 64 << 20); }

}  // namespace platform
