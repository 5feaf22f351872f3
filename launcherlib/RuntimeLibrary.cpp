#include "RuntimeLibrary.h"

#include "DorxLauncherLib.h"
#include "OwnedFd.h"

#include <cerrno>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

#if defined(__x86_64__)
constexpr Elf64_Half kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr Elf64_Half kMachine = EM_AARCH64;
#else
#error "the machine's ELF code is not known here"
#endif

// Bytes of a file, read with every offset and size checked against its end.
class Bytes {
public:
    Bytes(const unsigned char* bytes, size_t size) : bytes_(bytes), size_(size) {}

    size_t size() const { return size_; }
    // A record of type T at `offset`, copied out (a file's offsets need not be aligned), or
    // false when it does not fit.
    template <typename T>
    bool read(uint64_t offset, T* out) const {
        if (offset > size_ || sizeof(T) > size_ - offset)
            return false;
        memcpy(out, bytes_ + offset, sizeof(T));
        return true;
    }
    // Whether the NUL-terminated name at `offset`, within `limit` bytes, is `name`.
    bool nameIs(uint64_t offset, uint64_t limit, const char* name) const {
        const size_t length = strlen(name);
        return offset <= size_ && limit <= size_ - offset && length < limit &&
               memcmp(bytes_ + offset, name, length + 1) == 0;
    }

private:
    const unsigned char* bytes_;
    size_t size_;
};

// A read-only map of a whole file; empty after a failure, with errno kept in `error`.
class FileMap {
public:
    explicit FileMap(const std::string& path) {
        const OwnedFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        if (!fd.valid()) {
            error_ = errno;
            return;
        }
        struct stat info;
        if (fstat(fd.get(), &info) != 0) {
            error_ = errno;
            return;
        }
        if (!S_ISREG(info.st_mode)) {
            error_ = EINVAL;
            return;
        }
        size_ = static_cast<size_t>(info.st_size);
        if (size_ == 0)
            return;
        void* map = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (map == MAP_FAILED) {
            error_ = errno;
            size_ = 0;
            return;
        }
        bytes_ = static_cast<const unsigned char*>(map);
    }
    FileMap(const FileMap&) = delete;
    FileMap& operator=(const FileMap&) = delete;
    ~FileMap() {
        if (bytes_ != nullptr)
            (void)munmap(const_cast<unsigned char*>(bytes_), size_);
    }

    int error() const { return error_; }
    Bytes bytes() const { return Bytes(bytes_, size_); }

private:
    const unsigned char* bytes_ = nullptr;
    size_t size_ = 0;
    int error_ = 0;
};

// Whether the dynamic symbol table in section `symbols` defines `name` for other objects.
bool definesSymbol(const Bytes& file, const Elf64_Ehdr& header, const Elf64_Shdr& symbols,
                   const char* name) {
    Elf64_Shdr names;
    if (symbols.sh_link >= header.e_shnum ||
        !file.read(header.e_shoff + uint64_t{symbols.sh_link} * sizeof(Elf64_Shdr), &names) ||
        names.sh_offset > file.size() || names.sh_size > file.size() - names.sh_offset)
        return false;
    const uint64_t count = symbols.sh_size / sizeof(Elf64_Sym);
    for (uint64_t i = 0; i < count; i++) {
        Elf64_Sym symbol;
        if (!file.read(symbols.sh_offset + i * sizeof(Elf64_Sym), &symbol))
            return false;
        const unsigned binding = ELF64_ST_BIND(symbol.st_info);
        if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK) ||
            ELF64_ST_VISIBILITY(symbol.st_other) == STV_HIDDEN || symbol.st_name >= names.sh_size)
            continue;
        if (file.nameIs(names.sh_offset + symbol.st_name, names.sh_size - symbol.st_name, name))
            return true;
    }
    return false;
}

// The verdict on a file's bytes.
bool isRuntimeLaunchLibraryFile(const Bytes& file, std::string* why) {
    Elf64_Ehdr header;
    if (!file.read(0, &header) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        *why = "not an ELF file, so no shared library";
        return false;
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != kMachine) {
        *why = "an ELF file for another kind of machine";
        return false;
    }
    if (header.e_type != ET_DYN) {
        *why = "an ELF file but no shared library";
        return false;
    }
    if (header.e_shnum == 0)
        return true;
    if (header.e_shentsize != sizeof(Elf64_Shdr)) {
        *why = "a damaged ELF file (its section headers are not readable)";
        return false;
    }
    for (uint64_t i = 0; i < header.e_shnum; i++) {
        Elf64_Shdr section;
        if (!file.read(header.e_shoff + i * sizeof(Elf64_Shdr), &section)) {
            *why = "a damaged ELF file (its section headers lie past its end)";
            return false;
        }
        if (section.sh_type == SHT_DYNSYM &&
            definesSymbol(file, header, section, kRuntimeEntryPoint))
            return true;
    }
    *why = std::string("does not export ") + kRuntimeEntryPoint +
           ", so it is no runtime launch library";
    return false;
}

}  // namespace

bool isRuntimeLaunchLibrary(const std::string& path, std::string* why) {
    const FileMap map(path);
    if (map.error() != 0) {
        *why = map.error() == EINVAL ? "not a regular file" : strerror(map.error());
        return false;
    }
    return isRuntimeLaunchLibraryFile(map.bytes(), why);
}

bool isRuntimeLaunchLibraryBytes(const unsigned char* bytes, size_t size, std::string* why) {
    return isRuntimeLaunchLibraryFile(Bytes(bytes, size), why);
}
