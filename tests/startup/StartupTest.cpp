// What start-up cost rests on: the launcher executable loads no C++ runtime, and a block that
// arrives at another address than it left is rebased whole, small or large.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define STARTUP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define STARTUP_SANITIZED 1
#endif
#endif
#ifndef STARTUP_SANITIZED
#define STARTUP_SANITIZED 0
#endif

namespace {

using dorxtest::RunResult;
using dorxtest::TempDir;

template <typename T>
T readAt(const std::string& image, uint64_t offset) {
    if (offset > image.size() || image.size() - offset < sizeof(T))
        throw std::runtime_error("ELF structure outside the file");
    T value;
    memcpy(&value, image.data() + offset, sizeof value);
    return value;
}

// What an ELF file asks of the dynamic loader, found the way the loader finds it: through the
// dynamic segment and the tables whose addresses it holds, not through section headers. The
// DT_NEEDED names, and each symbol version needed, with the file that is to define it.
struct DynamicNeeds {
    std::vector<std::string> libraries;
    std::vector<std::pair<std::string, std::string>> versions;  // (file, version)
};

DynamicNeeds dynamicNeeds(const std::string& path) {
    const std::string image = dorxtest::readFile(path);
    const auto header = readAt<Elf64_Ehdr>(image, 0);
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw std::runtime_error(path + " is not a 64-bit ELF file");
    std::vector<Elf64_Phdr> segments;
    for (unsigned i = 0; i < header.e_phnum; i++)
        segments.push_back(
            readAt<Elf64_Phdr>(image, header.e_phoff + uint64_t(i) * header.e_phentsize));
    auto fileOffset = [&](uint64_t address) {
        for (const Elf64_Phdr& segment : segments)
            if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
                address - segment.p_vaddr < segment.p_filesz)
                return address - segment.p_vaddr + segment.p_offset;
        throw std::runtime_error("address outside every loaded segment");
    };

    std::vector<uint64_t> nameOffsets;
    uint64_t strtab = 0, verneed = 0, verneedCount = 0;
    bool dynamic = false;
    for (const Elf64_Phdr& segment : segments) {
        if (segment.p_type != PT_DYNAMIC)
            continue;
        dynamic = true;
        for (uint64_t at = segment.p_offset;; at += sizeof(Elf64_Dyn)) {
            const auto entry = readAt<Elf64_Dyn>(image, at);
            if (entry.d_tag == DT_NULL)
                break;
            if (entry.d_tag == DT_NEEDED)
                nameOffsets.push_back(entry.d_un.d_val);
            if (entry.d_tag == DT_STRTAB)
                strtab = fileOffset(entry.d_un.d_ptr);
            if (entry.d_tag == DT_VERNEED)
                verneed = fileOffset(entry.d_un.d_ptr);
            if (entry.d_tag == DT_VERNEEDNUM)
                verneedCount = entry.d_un.d_val;
        }
    }
    if (!dynamic || strtab == 0)
        throw std::runtime_error(path + " has no dynamic segment with a string table");
    auto name = [&](uint64_t offset) {
        if (strtab + offset >= image.size())
            throw std::runtime_error("a name outside the file");
        return std::string(image.c_str() + strtab + offset);
    };
    DynamicNeeds needs;
    for (uint64_t offset : nameOffsets)
        needs.libraries.push_back(name(offset));
    for (uint64_t i = 0, at = verneed; i < verneedCount; i++) {
        const auto file = readAt<Elf64_Verneed>(image, at);
        for (uint64_t j = 0, aux = at + file.vn_aux; j < file.vn_cnt; j++) {
            const auto version = readAt<Elf64_Vernaux>(image, aux);
            needs.versions.emplace_back(name(file.vn_file), name(version.vna_name));
            aux += version.vna_next;
        }
        at += file.vn_next;
    }
    return needs;
}

std::vector<std::string> neededLibraries(const std::string& path) {
    return dynamicNeeds(path).libraries;
}

bool namesCxxRuntime(const std::string& library) {
    return library.rfind("libstdc++", 0) == 0 || library.rfind("libc++", 0) == 0;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

TEST(LauncherLinkage, NeedsNoCxxRuntimeWhileACxxLibraryDoes) {
    // The C++ fixture library is the control: it shows that the reader finds libstdc++ where
    // it is needed, so the launcher's clean list is not a reader that finds nothing.
    struct Case {
        const char* name;
        const char* path;
        bool cxxRuntime;
    };
    std::vector<Case> cases = {
        {"launcher executable", APPLAUNCHER_PATH, false},
        {"C++ fixture launcher library", FAKE_LAUNCHER_LIB, true},
    };
    // The product's launcher library, loaded in the child at every start, and its Python and
    // Perl runtimes, loaded in the parent, carry their C++ runtime inside; a sanitized build links the
    // shared one, which its runtimes expect.
    if (!STARTUP_SANITIZED) {
        cases.push_back({"product launcher library", APPLAUNCHER_LIB, false});
        cases.push_back({"Python runtime library", PYTHON_RUNTIME_LIB, false});
        cases.push_back({"Perl runtime library", PERL_RUNTIME_LIB, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> needed;
        ASSERT_NO_THROW(needed = neededLibraries(c.path));
        bool cxx = false, libc = false;
        for (const std::string& library : needed) {
            cxx = cxx || namesCxxRuntime(library);
            libc = libc || library == "libc.so.6";
        }
        EXPECT_TRUE(libc) << joined(needed);
        EXPECT_EQ(cxx, c.cxxRuntime) << joined(needed);
    }
}

// The loaded libraries' dynamic tables hold their entry points and nothing else: no C++
// runtime's typeinfo or vtables, no symbol of the log they link in. Each exported symbol costs
// the loader a lookup at every start, and a stray one could bind to another library's.
TEST(LauncherLinkage, LoadedLibrariesExportOnlyTheirEntryPoints) {
    DORX_REQUIRE(false, "/usr/bin/nm");
    struct Case {
        const char* path;
        std::set<std::string> exported;
    };
    const Case cases[] = {
        {APPLAUNCHER_LIB, {"dorxLauncherGetAPI", "dorxLauncherCreate"}},
        {PYTHON_RUNTIME_LIB, {"QEL_Launch", "QEL_Describe"}},
        {PERL_RUNTIME_LIB, {"QEL_Launch", "QEL_Describe"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        dorxtest::RunOptions options;
        options.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
        const RunResult result =
            dorxtest::run({"/usr/bin/nm", "-D", "--defined-only", c.path}, options);
        ASSERT_EQ(result.status, 0) << result.err;
        std::set<std::string> names;
        for (const std::string& line : dorxtest::lines(result.out)) {
            // "<address> <type> <name>"
            const size_t name = line.rfind(' ');
            names.insert(name == std::string::npos ? line : line.substr(name + 1));
        }
        EXPECT_EQ(names, c.exported) << result.out;
    }
}

TEST(LauncherLinkage, LoaderMapsNoCxxRuntimeAtStart) {
    if (STARTUP_SANITIZED)
        GTEST_SKIP() << "the sanitizer runtimes bring libstdc++ with them";
    // What ldd shows: the loader lists every object it would map, dependencies of
    // dependencies included, and stops before the program runs.
    dorxtest::RunOptions options;
    options.env = {"LD_TRACE_LOADED_OBJECTS=1"};
    const RunResult result = dorxtest::run({APPLAUNCHER_PATH}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("libc.so.6"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("libstdc++"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("libgcc_s"), std::string::npos) << result.out;
}

// "2.34" as numbers, for comparing glibc versions.
std::vector<int> versionNumbers(const std::string& text) {
    std::vector<int> numbers;
    for (size_t at = 0; at < text.size();) {
        const size_t dot = std::min(text.find('.', at), text.size());
        numbers.push_back(std::stoi(text.substr(at, dot - at)));
        at = dot + 1;
    }
    return numbers;
}

// The launchers, the launcher library and the runtimes run on every glibc from the floor on:
// no symbol version they need is newer, and one is the floor itself, which the packaging guide
// states. The sanitized build links the sanitizers' runtimes, which need the build's glibc.
TEST(LauncherLinkage, NeedsNoGlibcAboveTheFloor) {
    if (STARTUP_SANITIZED)
        GTEST_SKIP() << "the sanitizer runtimes need the build machine's glibc";
    const std::vector<int> floor = versionNumbers(DORX_GLIBC_FLOOR);
    std::vector<int> highest;
    for (const char* path : {APPLAUNCHER_PATH, APPLAUNCHER_NO_OWNER_QUERY_PATH, APPLAUNCHER_LIB,
                             PYTHON_RUNTIME_LIB, PERL_RUNTIME_LIB, NODE_RUNTIME_LIB}) {
        SCOPED_TRACE(path);
        DynamicNeeds needs;
        ASSERT_NO_THROW(needs = dynamicNeeds(path));
        for (const auto& [file, version] : needs.versions) {
            if (version.rfind("GLIBC_2.", 0) != 0)
                continue;
            const std::vector<int> numbers = versionNumbers(version.substr(6));
            EXPECT_LE(numbers, floor) << file << " " << version;
            highest = std::max(highest, numbers);
        }
    }
    EXPECT_EQ(highest, floor);
}

// The unwinder of a library that carries its C++ runtime inside finds its frames through the
// library's own _dl_find_object, which glibc has only from 2.35 on: an exception thrown three
// frames down is caught, and the library needs no _dl_find_object of glibc's.
TEST(LauncherLinkage, EmbeddedRuntimeUnwindsWithoutGlibcsFindObject) {
    void* probe = dlopen(UNWIND_PROBE_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(probe, nullptr) << dlerror();
    auto unwind = reinterpret_cast<int (*)()>(dlsym(probe, "probeUnwind"));
    ASSERT_NE(unwind, nullptr) << dlerror();
    EXPECT_EQ(unwind(), 1);
    (void)dlclose(probe);
    if (STARTUP_SANITIZED)
        return;
    DynamicNeeds needs;
    ASSERT_NO_THROW(needs = dynamicNeeds(UNWIND_PROBE_LIB));
    for (const auto& [file, version] : needs.versions)
        EXPECT_NE(version, "GLIBC_2.35") << file;
}

// The launchers start through glibc's oldest __libc_start_main, to which the start code hands the
// function that runs their constructors: an executable started the same way has run its C and
// C++ constructors by main, and gets its arguments and environment.
TEST(LauncherLinkage, StartAtTheFloorRunsTheConstructors) {
    dorxtest::RunOptions options;
    options.env = {"START_PROBE=set"};
    const RunResult result = dorxtest::run({START_PROBE_PATH, "argument"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
}

// Launches through the fake launcher library and runtime: the block's argument array is recorded
// where the child built it and where the runtime received it, and the arguments and variable
// must have survived the move.
class MovedBlock : public ::testing::Test {
protected:
    void TearDown() override { leaks_.expectClean(); }

private:
    dorxtest::LeakCheck leaks_;
};

TEST_F(MovedBlock, ArrivesWholeAtAnotherAddress) {
    // FAKE_LAUNCHER_SHIFT makes the launcher library hold a placeholder of the block's size while
    // the launcher allocates the block, so the child's block lies where the parent's copy does
    // not. Without it a mapped block tends to land at the same address in both processes and a
    // broken rebase would go unnoticed.
    struct Case {
        const char* name;
        size_t pad;
    };
    const Case cases[] = {
        {"small block from the heap", 1024},
        {"block just above the allocator's mapping threshold", 256 << 10},
        {"large mapped block", 16 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string launcher = dorxtest::makeImage(dir / "app", FAKE_LAUNCHER_LIB);
        dorxtest::makeDirs(dir / "path");
        dorxtest::RunOptions options;
        options.env = dorxtest::LaunchEnv(dir / "path")
                          .fakeRuntime(FAKE_RUNTIME_LIB)
                          .runtimeRecord(dir / "runtime");
        options.env.push_back("FAKE_BLOCK_RECORD=" + (dir / "block"));
        options.env.push_back("FAKE_LAUNCHER_PAD=" + std::to_string(c.pad));
        options.env.push_back("FAKE_LAUNCHER_SHIFT=1");
        options.env.push_back("FAKE_LAUNCHER_ENV=MOVED\x1fwhole");

        const RunResult result = dorxtest::run({launcher, "one", "two words"}, options);

        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.err, "");
        const auto runtime = dorxtest::readRecord(dir / "runtime");
        EXPECT_EQ(dorxtest::valueOf(runtime, "argc"), "4");
        EXPECT_EQ(dorxtest::valueOf(runtime, "argv[0]"), "qel-arg");
        EXPECT_EQ(dorxtest::valueOf(runtime, "argv[2]"), "one");
        EXPECT_EQ(dorxtest::valueOf(runtime, "argv[3]"), "two words");
        const std::vector<std::string> env = dorxtest::valuesOf(runtime, "env");
        EXPECT_NE(std::find(env.begin(), env.end(), "MOVED=whole"), env.end());
        const auto block = dorxtest::readRecord(dir / "block");
        ASSERT_FALSE(dorxtest::valueOf(block, "child.argv").empty());
        EXPECT_NE(dorxtest::valueOf(block, "child.argv"), dorxtest::valueOf(block, "parent.argv"))
            << "the block did not move: the rebase was not exercised";
    }
}

}  // namespace
