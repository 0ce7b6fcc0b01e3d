/*
 * Translates virtual addresses to physical ones and keeps the contents of the chip's three
 * memories, each with decoded instructions beside its bytes. The constructor sizes both arrays
 * before anything else touches them. Loading goes through poke, and both peek and poke look up the
 * owning memory with find. Whatever changes bytes here also drops the decoded words over them, so
 * stale instructions cannot run.
 */
#include "memory_map.h"

#include <cstdio>
#include <cstring>

namespace sim {

std::uint32_t to_physical(std::uint32_t vaddr)
{
    if (kernel_segment(vaddr)) {
        // 0x9D000010 and 0xBD000010 both become 0x1D000010.
        return vaddr & 0x1FFFFFFFu;
    }
    if (vaddr < 0x80000000u) {
        return vaddr + 0x40000000u;  // KUSEG through the fixed mapping
    }
    return vaddr;  // KSEG2/3
}

MemoryMap::MemoryMap() : memories_{&ram, &program_flash, &boot_flash}
{
    for (Memory *m : memories_) {
        m->bytes.assign(m->size, 0);
        m->code.assign(m->size / 4, Decoded{});
    }
    erase();
}

Memory *MemoryMap::find(std::uint32_t phys)
{
    // The ranges do not overlap, so the order of the search does not matter.
    for (Memory *m : memories_) {
        if (m->contains(phys)) {
            return m;
        }
    }
    return nullptr;
}

const Memory *MemoryMap::find(std::uint32_t phys) const
{
    return const_cast<MemoryMap *>(this)->find(phys);
}

void MemoryMap::erase()
{
    for (Memory *m : memories_) {
        std::memset(m->bytes.data(), m->writable ? 0x00 : 0xFF, m->size);
        m->code.assign(m->size / 4, Decoded{});
    }
}

void MemoryMap::clear_ram()
{
    std::memset(ram.bytes.data(), 0, ram.size);
    ram.code.assign(ram.size / 4, Decoded{});
}

bool MemoryMap::load(const std::vector<MemoryBlock> &blocks, std::string &error)
{
    // Every block is checked before the first is written, so a refused load leaves the memories
    // unchanged.
    for (const MemoryBlock &b : blocks) {
        const Memory *m = find(b.address);
        // The sum is 64 bits wide so that it cannot wrap. Two bytes at 0x1FFE end at 0x2000 and
        // fit the RAM; three do not.
        const std::uint64_t end = std::uint64_t(b.address) + b.bytes.size();
        if (m == nullptr || end > std::uint64_t(m->physical) + m->size) {
            char text[128];
            std::snprintf(text, sizeof text,
                          "%zu bytes at physical 0x%08X are outside the chip's memories",
                          b.bytes.size(), b.address);
            error = text;
            return false;
        }
    }
    for (const MemoryBlock &b : blocks) {
        poke(b.address, b.bytes.data(), static_cast<std::uint32_t>(b.bytes.size()));
    }
    return true;
}

bool MemoryMap::peek(std::uint32_t phys, void *out, std::uint32_t length) const
{
    auto *dst = static_cast<std::uint8_t *>(out);
    for (std::uint32_t i = 0; i < length; ++i) {
        // The lookup is repeated per byte, so a failure part-way leaves the earlier bytes already
        // copied.
        const Memory *m = find(phys + i);
        if (m == nullptr) {
            return false;
        }
        dst[i] = m->bytes[phys + i - m->physical];
    }
    return true;
}

bool MemoryMap::poke(std::uint32_t phys, const void *data, std::uint32_t length)
{
    const auto *src = static_cast<const std::uint8_t *>(data);
    for (std::uint32_t i = 0; i < length; ++i) {
        Memory *m = find(phys + i);
        if (m == nullptr) {
            return false;
        }
        const std::uint32_t offset = phys + i - m->physical;
        m->bytes[offset] = src[i];
        m->forget_code(offset);
    }
    return true;
}

} // namespace sim
