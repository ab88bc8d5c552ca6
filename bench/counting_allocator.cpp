// Kept in a file of its own: the replacements must not be inlined next to the
// code they count.
//
// The C allocator itself is replaced, not only operator new, so that what the
// media libraries allocate in C on a timed path counts too; operator new goes
// through malloc and is counted there.
#include "bench/counting_allocator.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

extern "C" {
void* __libc_malloc(std::size_t Size);
void* __libc_calloc(std::size_t Count, std::size_t Size);
void* __libc_realloc(void* Block, std::size_t Size);
void* __libc_memalign(std::size_t Alignment, std::size_t Size);
}

namespace {

std::atomic<std::uint64_t> Allocations{0};

void Count()
{
    Allocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

std::uint64_t AllocationCount()
{
    return Allocations.load(std::memory_order_relaxed);
}

extern "C" {

void* malloc(std::size_t Size)
{
    Count();
    return __libc_malloc(Size);
}

void* calloc(std::size_t Count_, std::size_t Size)
{
    Count();
    return __libc_calloc(Count_, Size);
}

void* realloc(void* Block, std::size_t Size)
{
    Count();
    return __libc_realloc(Block, Size);
}

void* memalign(std::size_t Alignment, std::size_t Size)
{
    Count();
    return __libc_memalign(Alignment, Size);
}

void* aligned_alloc(std::size_t Alignment, std::size_t Size)
{
    Count();
    return __libc_memalign(Alignment, Size);
}

int posix_memalign(void** Block, std::size_t Alignment, std::size_t Size)
{
    if (Alignment < sizeof(void*) || (Alignment & (Alignment - 1)) != 0)
        return EINVAL;
    Count();
    void* Made = __libc_memalign(Alignment, Size);
    if (!Made)
        return ENOMEM;
    *Block = Made;
    return 0;
}

} // extern "C"

void* operator new(std::size_t Size)
{
    if (void* Block = std::malloc(Size == 0 ? 1 : Size))
        return Block;
    throw std::bad_alloc();
}

void* operator new[](std::size_t Size)
{
    return operator new(Size);
}

void* operator new(std::size_t Size, const std::nothrow_t&) noexcept
{
    return std::malloc(Size == 0 ? 1 : Size);
}

void* operator new[](std::size_t Size, const std::nothrow_t& Tag) noexcept
{
    return operator new(Size, Tag);
}

void operator delete(void* Block) noexcept
{
    std::free(Block);
}

void operator delete[](void* Block) noexcept
{
    std::free(Block);
}

void operator delete(void* Block, std::size_t) noexcept
{
    std::free(Block);
}

void operator delete[](void* Block, std::size_t) noexcept
{
    std::free(Block);
}
