/*
 * What the C library asks of the system under it. The firmware keeps no heap: the formatted
 * output it uses writes into the caller's buffer and never allocates, so the allocator the
 * library carries along has no memory to take, and says so.
 */
#include <cerrno>
#include <cstddef>

extern "C" void *sbrk(std::ptrdiff_t)
{
    errno = ENOMEM;
    return reinterpret_cast<void *>(-1);
}
