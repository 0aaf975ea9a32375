#include "common/parsers/FieldNodeCache.h"

namespace {

struct FreeBlock {
    FreeBlock* next;
};

struct NodeCache {
    FreeBlock* head = nullptr;
    size_t count = 0;
    size_t blockSize = 0;  // 0 until the first block is released
    bool closed = false;   // the thread is ending: nothing is cached any more

    ~NodeCache() {
        closed = true;
        while (head != nullptr) {
            FreeBlock* next = head->next;
            ::operator delete(head);
            head = next;
        }
        count = 0;
    }
};

thread_local NodeCache t_cache;

}  // namespace

namespace fieldnodes {

void* Take(size_t bytes) {
    NodeCache& cache = t_cache;
    if (cache.head != nullptr && bytes == cache.blockSize) {
        FreeBlock* block = cache.head;
        cache.head = block->next;
        --cache.count;
        return block;
    }
    return ::operator new(bytes);
}

void GiveBack(void* block, size_t bytes) noexcept {
    NodeCache& cache = t_cache;
    if (cache.blockSize == 0 && bytes >= sizeof(FreeBlock)) cache.blockSize = bytes;
    if (cache.closed || bytes != cache.blockSize || cache.count >= kMaxCachedFieldNodes) {
        ::operator delete(block);
        return;
    }
    cache.head = new (block) FreeBlock{cache.head};
    ++cache.count;
}

}  // namespace fieldnodes
