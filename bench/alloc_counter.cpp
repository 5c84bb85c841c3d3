/*
 * Replaces the process's malloc family and operators new and delete with versions that bump one
 * shared counter and hand the request to glibc. The operators call glibc's entry points directly,
 * not the malloc defined here, so one new counts once. A request is counted before its outcome is
 * known, so failed ones count too, while releases leave the number alone. A caller reads the count
 * before and after a stretch of code and subtracts.
 */
#include "bench/alloc_counter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// glibc's own entry points: the replacements below count and pass on.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void* __libc_memalign(std::size_t alignment, std::size_t size);
extern "C" void __libc_free(void* block);

namespace {
std::atomic<std::uint64_t> Allocations{0};

// Runs inside malloc itself, so it must not allocate: that would re-enter it without end. Relaxed
// order is enough because the number guards no other memory.
void Count() { Allocations.fetch_add(1, std::memory_order_relaxed); }

void* NewOrThrow(std::size_t size) {
    Count();
    // A zero-byte new must still yield a non-null pointer, so it asks for one byte.
    if (void* block = __libc_malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}

void* AlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    Count();
    if (void* block = __libc_memalign(static_cast<std::size_t>(alignment), size ? size : 1)) return block;
    throw std::bad_alloc();
}
}  // namespace

std::uint64_t HeapAllocations() { return Allocations.load(std::memory_order_relaxed); }

extern "C" void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) {
    Count();
    return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size) {
    Count();
    return __libc_realloc(block, size);
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    Count();
    // 24 is refused because 24 & 23 is 16; 16 passes because 16 & 15 is 0. Both error returns
    // leave out untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return 12;  // ENOMEM
    *out = block;
    return 0;
}
extern "C" void free(void* block) { __libc_free(block); }

void* operator new(std::size_t size) { return NewOrThrow(size); }
void* operator new[](std::size_t size) { return NewOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    Count();
    return __libc_malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    Count();
    return __libc_malloc(size ? size : 1);
}
void* operator new(std::size_t size, std::align_val_t alignment) { return AlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return AlignedOrThrow(size, alignment); }
// Aligned blocks also come from a __libc_ call, so one release call serves all these forms.
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { __libc_free(block); }
