// How the C library's memory allocator behaves, where a program may choose.
//
// Contract: call once at the start of main, before other threads run; never fails (an option the
// library does not take is left at its default).
#pragma once

namespace platform {

// Keeps up to 64 MiB of freed memory at the top of each heap for reuse instead of handing it back
// to the system at once. The importer frees events in bursts (once the server has taken a batch)
// and makes new ones right after; giving those pages back and faulting them in again cost the
// collector thread about a twentieth of its time. Resident memory stays within what was in use.
void KeepFreedMemoryForReuse();

}  // namespace platform
