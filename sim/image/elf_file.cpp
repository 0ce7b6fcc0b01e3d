#include "elf_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr std::uint32_t kPhysicalMask = 0x1FFFFFFF;

// KSEG0 and KSEG1 are two views of the same memory; other addresses stay as they are.
std::uint32_t physical(std::uint32_t address)
{
    return address >= 0x80000000 && address < 0xC0000000 ? address & kPhysicalMask : address;
}

std::string demangled(const char *name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                 std::free);
    return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string hex32(std::uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// libelf's handles, closed however the reading ends.
class ElfHandle {
public:
    explicit ElfHandle(const std::string &path) : path_(path)
    {
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            fail(std::string("cannot be read: ") + std::strerror(errno));
        }
        if (elf_version(EV_CURRENT) == EV_NONE ||
            (elf_ = elf_begin(fd_, ELF_C_READ, nullptr)) == nullptr) {
            fail(std::string("not an ELF file: ") + elf_errmsg(-1));
        }
    }
    ~ElfHandle()
    {
        if (elf_ != nullptr) {
            elf_end(elf_);
        }
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ElfHandle(const ElfHandle &) = delete;
    ElfHandle &operator=(const ElfHandle &) = delete;

    Elf *get() const { return elf_; }
    [[noreturn]] void fail(const std::string &what) const { throw ImageError(path_ + ": " + what); }

private:
    std::string path_;
    int fd_ = -1;
    Elf *elf_ = nullptr;
};

void check_header(const ElfHandle &elf)
{
    GElf_Ehdr header;
    if (elf_kind(elf.get()) != ELF_K_ELF || gelf_getehdr(elf.get(), &header) == nullptr) {
        elf.fail("not an ELF file");
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_MIPS || header.e_type != ET_EXEC) {
        elf.fail("not a 32-bit little-endian MIPS executable");
    }
}

std::vector<MemoryBlock> loaded_segments(const ElfHandle &elf)
{
    std::size_t count = 0, file_size = 0;
    const char *file = elf_rawfile(elf.get(), &file_size);
    if (elf_getphdrnum(elf.get(), &count) != 0 || file == nullptr) {
        elf.fail("its program headers cannot be read");
    }
    std::vector<MemoryBlock> blocks;
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) {
            elf.fail("its program headers cannot be read");
        }
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue;
        }
        if (ph.p_offset > file_size || ph.p_filesz > file_size - ph.p_offset) {
            elf.fail("a segment lies beyond the end of the file");
        }
        const auto *from = reinterpret_cast<const std::uint8_t *>(file + ph.p_offset);
        blocks.push_back({static_cast<std::uint32_t>(ph.p_paddr), {from, from + ph.p_filesz}});
    }
    return blocks;
}

std::vector<ElfSymbol> symbol_table(const ElfHandle &elf)
{
    std::vector<ElfSymbol> symbols;
    for (Elf_Scn *section = nullptr; (section = elf_nextscn(elf.get(), section)) != nullptr;) {
        GElf_Shdr sh;
        if (gelf_getshdr(section, &sh) == nullptr || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0) {
            continue;
        }
        Elf_Data *data = elf_getdata(section, nullptr);
        const std::size_t count = data == nullptr ? 0 : sh.sh_size / sh.sh_entsize;
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) {
                continue;
            }
            const char *name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            const int type = GELF_ST_TYPE(sym.st_info);
            if (name == nullptr || *name == '\0' || sym.st_shndx == SHN_UNDEF ||
                type == STT_SECTION || type == STT_FILE) {
                continue;
            }
            ElfSymbol::Kind kind = type == STT_FUNC     ? ElfSymbol::Kind::Function
                                   : type == STT_OBJECT ? ElfSymbol::Kind::Object
                                                        : ElfSymbol::Kind::Label;
            if (sym.st_shndx == SHN_ABS) {
                kind = ElfSymbol::Kind::Absolute;
            } else if (kind == ElfSymbol::Kind::Label) {
                // A label names code only where it lies in code (an assembler entry point).
                GElf_Shdr owner;
                Elf_Scn *in = elf_getscn(elf.get(), sym.st_shndx);
                if (in == nullptr || gelf_getshdr(in, &owner) == nullptr ||
                    (owner.sh_flags & SHF_EXECINSTR) == 0) {
                    kind = ElfSymbol::Kind::Absolute;  // a linker-script mark: a value only
                }
            }
            symbols.push_back({name, demangled(name), static_cast<std::uint32_t>(sym.st_value),
                               static_cast<std::uint32_t>(sym.st_size), kind});
        }
    }
    std::stable_sort(symbols.begin(), symbols.end(), [](const ElfSymbol &a, const ElfSymbol &b) {
        const bool a_abs = a.kind == ElfSymbol::Kind::Absolute;
        const bool b_abs = b.kind == ElfSymbol::Kind::Absolute;
        if (a_abs != b_abs) {
            return b_abs;
        }
        return physical(a.value) < physical(b.value);
    });
    return symbols;
}

} // namespace

ElfImage ElfImage::read(const std::string &path)
{
    ElfHandle elf(path);
    check_header(elf);
    ElfImage image;
    image.path_ = path;
    image.loaded_ = loaded_segments(elf);
    image.symbols_ = symbol_table(elf);
    return image;
}

std::optional<std::uint32_t> ElfImage::value(const std::string &name) const
{
    for (const ElfSymbol &s : symbols_) {
        if (s.name == name) {
            return s.value;
        }
    }
    return std::nullopt;
}

std::string ElfImage::describe(std::uint32_t address) const
{
    const std::uint32_t at = physical(address);
    // A sized symbol that holds the address says most; else the last code label before it, as
    // long as no sized symbol begins between the two (the address is then past its end).
    const ElfSymbol *sized = nullptr, *label = nullptr;
    for (const ElfSymbol &s : symbols_) {
        if (s.kind == ElfSymbol::Kind::Absolute || physical(s.value) > at) {
            break;
        }
        if (s.kind == ElfSymbol::Kind::Label) {
            label = &s;
            continue;
        }
        const std::uint32_t offset = at - physical(s.value);
        if (offset < s.size || offset == 0) {
            sized = &s;
        }
        label = nullptr;
    }
    const ElfSymbol *best = sized != nullptr ? sized : label;
    if (best == nullptr) {
        return "";
    }
    const std::uint32_t offset = at - physical(best->value);
    if (offset == 0) {
        return best->shown;
    }
    char text[16];
    std::snprintf(text, sizeof text, "+0x%x", offset);
    return best->shown + text;
}

std::string first_difference(const HexImage &hex, const ElfImage &elf)
{
    std::map<std::uint32_t, std::uint8_t> in_hex, in_elf;
    for (const MemoryBlock &b : hex.blocks) {
        for (std::size_t i = 0; i < b.bytes.size(); ++i) {
            in_hex[b.address + static_cast<std::uint32_t>(i)] = b.bytes[i];
        }
    }
    for (const MemoryBlock &b : elf.loaded()) {
        for (std::size_t i = 0; i < b.bytes.size(); ++i) {
            in_elf[b.address + static_cast<std::uint32_t>(i)] = b.bytes[i];
        }
    }
    auto h = in_hex.begin();
    auto e = in_elf.begin();
    for (; h != in_hex.end() && e != in_elf.end(); ++h, ++e) {
        if (h->first != e->first) {
            const std::uint32_t at = std::min(h->first, e->first);
            return hex32(at) + " is " + (h->first < e->first ? "in the HEX file only" : "in the ELF only");
        }
        if (h->second != e->second) {
            char text[80];
            std::snprintf(text, sizeof text, "%s holds 0x%02X in the HEX file and 0x%02X in the ELF",
                          hex32(h->first).c_str(), h->second, e->second);
            return text;
        }
    }
    if (h != in_hex.end()) {
        return hex32(h->first) + " is in the HEX file only";
    }
    if (e != in_elf.end()) {
        return hex32(e->first) + " is in the ELF only";
    }
    return "";
}

} // namespace sim
