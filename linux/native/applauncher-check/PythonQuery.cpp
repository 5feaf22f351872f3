// The ELF reader of the check: whether a shared object takes a symbol from another object, read
// from its dynamic symbol table with every offset and size checked against the file.
#include "RuntimeProbe.h"

#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace check {

// True needs an undefined entry of that name; a symbol the object defines itself does not count. A
// file that is too short, not 64-bit ELF or inconsistent gives false, the same answer as one
// without the import.
bool elfImportsSymbol(const unsigned char* bytes, size_t size, const char* name) {
    // The tables are copied out before they are read: a file's offsets need not be aligned.
    Elf64_Ehdr header;
    if (size < sizeof header)
        return false;
    memcpy(&header, bytes, sizeof header);
    // The offset is compared with the size before it is subtracted, so the difference cannot wrap.
    // The division then limits the header count: with 128 bytes left and 64 per header, at most 2
    // sections pass.
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > size ||
        header.e_shnum > (size - header.e_shoff) / sizeof(Elf64_Shdr))
        return false;
    // This does no check of its own: `i` must be below e_shnum, which the test above has fitted to
    // the file.
    auto section = [&](size_t i) {
        Elf64_Shdr s;
        memcpy(&s, bytes + header.e_shoff + i * sizeof s, sizeof s);
        return s;
    };
    const size_t nameLength = strlen(name);
    for (size_t i = 0; i < header.e_shnum; i++) {
        const Elf64_Shdr symbols = section(i);
        // sh_link is the index of the string table that holds the names, so it is checked before
        // it is used as one.
        if (symbols.sh_type != SHT_DYNSYM || symbols.sh_link >= header.e_shnum)
            continue;
        const Elf64_Shdr names = section(symbols.sh_link);
        if (symbols.sh_offset > size || symbols.sh_size > size - symbols.sh_offset ||
            names.sh_offset > size || names.sh_size > size - names.sh_offset)
            continue;
        const size_t count = symbols.sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; k++) {
            Elf64_Sym symbol;
            memcpy(&symbol, bytes + symbols.sh_offset + k * sizeof symbol, sizeof symbol);
            // An undefined section index marks a symbol taken from elsewhere. The name offset must
            // lie inside the string table, or the subtraction below would wrap.
            if (symbol.st_shndx != SHN_UNDEF || symbol.st_name >= names.sh_size)
                continue;
            const char* at =
                reinterpret_cast<const char*>(bytes + names.sh_offset + symbol.st_name);
            // The length is measured only up to the table's end, as a last name may lack its NUL.
            // Equal lengths also keep "foo" from matching "foobar".
            if (strnlen(at, names.sh_size - symbol.st_name) == nameLength &&
                memcmp(at, name, nameLength) == 0)
                return true;
        }
    }
    return false;
}

// A file that cannot be opened, sized or mapped gives false, just like one without the import.
bool importsSymbol(const char* path, const char* name) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info;
    // An empty file is left out because mmap refuses length 0. The mapping stays valid after the
    // descriptor is closed.
    void* map =
        fstat(fd, &info) == 0 && info.st_size > 0
            ? mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
            : MAP_FAILED;
    (void)close(fd);
    if (map == MAP_FAILED)
        return false;
    const size_t size = static_cast<size_t>(info.st_size);
    const bool found = elfImportsSymbol(static_cast<const unsigned char*>(map), size, name);
    (void)munmap(map, size);
    return found;
}

}  // namespace check
