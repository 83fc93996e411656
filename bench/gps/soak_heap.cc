#include "soak_heap.h"

#include <errno.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SOAK_SANITIZED 1
#endif
#endif

namespace soak::heap {

namespace {

// Plain words, not std::atomic: the counters are touched before any
// constructor has run.
int64_t bytes[2], blocks[2];
thread_local int current = int(Owner::Soak);

}  // namespace

int64_t live_bytes(Owner owner) {
    return __atomic_load_n(&bytes[int(owner)], __ATOMIC_RELAXED);
}

int64_t live_blocks(Owner owner) {
    return __atomic_load_n(&blocks[int(owner)], __ATOMIC_RELAXED);
}

void own_thread(Owner owner) {
    current = int(owner);
}

Scope::Scope(Owner owner) : previous_(current) {
    current = int(owner);
}

Scope::~Scope() {
    current = previous_;
}

#ifdef SOAK_SANITIZED

bool counted() {
    return false;
}

}  // namespace soak::heap

#else

bool counted() {
    return true;
}

}  // namespace soak::heap

// Every block carries a header of 16 bytes just before the pointer handed
// out: where the allocator's block begins, the size asked for and the owner.
// Aligned requests put the pointer further in; the header still sits just
// before it.
extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
}

namespace {

struct Header {
    void* base;
    uint32_t size;
    uint32_t owner;
};
static_assert(sizeof(Header) == 16, "one header keeps 16-byte alignment");

void* take(size_t size, size_t alignment) {
    if (alignment < 16) alignment = 16;
    if (size > UINT32_MAX || alignment > (1u << 20)) {
        errno = ENOMEM;
        return nullptr;
    }
    char* base = static_cast<char*>(__libc_malloc(size + sizeof(Header) + alignment - 16));
    if (!base) return nullptr;
    uintptr_t user = (uintptr_t(base) + sizeof(Header) + alignment - 1) & ~uintptr_t(alignment - 1);
    Header* h = reinterpret_cast<Header*>(user) - 1;
    h->base = base;
    h->size = uint32_t(size);
    h->owner = uint32_t(soak::heap::current);
    __atomic_add_fetch(&soak::heap::bytes[h->owner], int64_t(size), __ATOMIC_RELAXED);
    __atomic_add_fetch(&soak::heap::blocks[h->owner], 1, __ATOMIC_RELAXED);
    return reinterpret_cast<void*>(user);
}

Header* header_of(void* p) {
    return static_cast<Header*>(p) - 1;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    return take(size, 16);
}

void free(void* p) {
    if (!p) return;
    Header* h = header_of(p);
    __atomic_sub_fetch(&soak::heap::bytes[h->owner], int64_t(h->size), __ATOMIC_RELAXED);
    __atomic_sub_fetch(&soak::heap::blocks[h->owner], 1, __ATOMIC_RELAXED);
    __libc_free(h->base);
}

void* calloc(size_t n, size_t size) {
    if (size && n > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void* p = take(n * size, 16);
    if (p) memset(p, 0, n * size);
    return p;
}

void* realloc(void* p, size_t size) {
    if (!p) return take(size, 16);
    if (size == 0) {
        free(p);
        return nullptr;
    }
    void* q = take(size, 16);
    if (!q) return nullptr;
    const size_t old = header_of(p)->size;
    memcpy(q, p, old < size ? old : size);
    free(p);
    return q;
}

void* memalign(size_t alignment, size_t size) {
    return take(size, alignment);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return take(size, alignment);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1))) return EINVAL;
    void* p = take(size, alignment);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    return take(size, 4096);
}

void* pvalloc(size_t size) {
    return take((size + 4095) & ~size_t(4095), 4096);
}

size_t malloc_usable_size(void* p) {
    return p ? header_of(p)->size : 0;
}

}  // extern "C"

#endif
