// The real libapplauncher.so loaded in this process with the dynamic loader, driven through its
// entry points as the launcher's child drives it.
#include "ImageTestSupport.h"

#include "DorxLauncherLib.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

using namespace dorxtest;

namespace {

// The configuration is named after the running executable: this test program.
std::string selfName() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    // readlink writes no terminating NUL, so the returned length alone bounds the string. On
    // failure the empty name leaves config_ ending in "/.toml".
    if (length < 0)
        return "";
    const std::string path(buffer, static_cast<size_t>(length));
    return path.substr(path.rfind('/') + 1);
}

// api and create come from the library behind handle, so they are good only until unload closes
// it; the next load fetches them again.
struct Library {
    void* handle = nullptr;
    DorxlLauncherAPI* api = nullptr;
    DorxLauncherCreateFn create = nullptr;
};

// Holds an image with both libraries but no launcher file: this process takes the launcher's
// place, and the test writes config_ before it calls create.
class LauncherLibrary : public ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        root_ = tmp_ / "app";
        dorxtest::makeDirs(root_ + "/lib/app");
        dorxtest::copyFile(APPLAUNCHER_LIB, root_ + "/lib/libapplauncher.so", 0644);
        dorxtest::copyFile(PYTHON_RUNTIME_LIB, root_ + "/lib/libqelpython.so", 0644);
        config_ = root_ + "/lib/app/" + selfName() + ".toml";
    }

    // Closes a library that is still loaded, either because an assertion ended the test early or
    // because the test never unloads. unload clears the handle, so nothing is closed twice. The
    // base class's leak check comes last, once the library is gone.
    void TearDown() override {
        if (lib_.handle != nullptr)
            dlclose(lib_.handle);
        ImageTest::TearDown();
    }

    // The assertions here return from load alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop before they use a null function. RTLD_NOW makes an unresolved function fail here
    // instead of at its first call.
    void load() {
        lib_.handle = dlopen((root_ + "/lib/libapplauncher.so").c_str(), RTLD_NOW);
        ASSERT_NE(lib_.handle, nullptr) << dlerror();
        auto getApi =
            reinterpret_cast<DorxLauncherGetApiFn>(dlsym(lib_.handle, "dorxLauncherGetAPI"));
        lib_.create =
            reinterpret_cast<DorxLauncherCreateFn>(dlsym(lib_.handle, "dorxLauncherCreate"));
        ASSERT_NE(getApi, nullptr);
        ASSERT_NE(lib_.create, nullptr);
        lib_.api = getApi();
        ASSERT_NE(lib_.api, nullptr);
    }

    void unload() {
        ASSERT_EQ(dlclose(lib_.handle), 0);
        lib_.handle = nullptr;
    }

    std::string root_, config_;
    Library lib_;
};

// Owns copies of the block's strings, so two blocks at different addresses compare by content and
// not by pointer.
struct Content {
    std::string lib;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool operator==(const Content&) const = default;
};

Content contentOf(const DorxlLauncherData* data) {
    Content c{data->qelLibPath, {}, {}};
    for (int32_t i = 0; i < data->qelLaunchArgc; i++)
        c.args.emplace_back(data->qelLaunchArgv[i]);
    for (int32_t i = 0; i < data->envVarCount; i++)
        c.env.emplace_back(data->envVarNames[i], data->envVarValues[i]);
    return c;
}

// Compares by subtraction so that no sum can overflow. In a block of 100 bytes, offset 90 with
// length 10 fits and length 11 does not. Offset 100 with length 0 passes too, one past the end.
bool inside(const void* p, const void* block, size_t size, size_t length) {
    const auto at = reinterpret_cast<uintptr_t>(p), base = reinterpret_cast<uintptr_t>(block);
    return at >= base && at - base <= size && length <= size - (at - base);
}

// Every pointer of the block lies inside its bytes, strings with their NUL, arrays 8-aligned.
void expectSelfContained(const DorxlLauncherData* data, size_t size) {
    // The start is checked first, since the remaining size passed to memchr would wrap around for
    // a pointer outside the block. memchr then never reads past the block's end in search of the
    // NUL.
    auto string = [&](const char* s) {
        return inside(s, data, size, 1) &&
               memchr(s, '\0',
                      size - (reinterpret_cast<uintptr_t>(s) -
                              reinterpret_cast<uintptr_t>(data))) != nullptr;
    };
    // The last condition refuses an empty array that starts exactly at the block's end, which
    // inside alone would accept for a count of 0.
    auto array = [&](char** a, int32_t count) {
        return reinterpret_cast<uintptr_t>(a) % 8 == 0 &&
               inside(a, data, size, static_cast<size_t>(count) * sizeof(char*)) &&
               reinterpret_cast<uintptr_t>(a) < reinterpret_cast<uintptr_t>(data) + size;
    };
    EXPECT_GE(size, sizeof(DorxlLauncherData));
    EXPECT_TRUE(string(data->qelLibPath));
    // These checks are fatal because the loops below index the arrays. A negative count would also
    // turn into a huge size in array.
    ASSERT_GE(data->qelLaunchArgc, 0);
    ASSERT_GE(data->envVarCount, 0);
    // One entry more than argc, for the closing null: 3 arguments need 4 pointers, or 32 bytes.
    ASSERT_TRUE(array(data->qelLaunchArgv, data->qelLaunchArgc + 1));
    ASSERT_TRUE(array(data->envVarNames, data->envVarCount));
    ASSERT_TRUE(array(data->envVarValues, data->envVarCount));
    for (int32_t i = 0; i < data->qelLaunchArgc; i++)
        EXPECT_TRUE(string(data->qelLaunchArgv[i])) << "argument " << i;
    EXPECT_EQ(data->qelLaunchArgv[data->qelLaunchArgc], nullptr) << "argv ends in a null entry";
    for (int32_t i = 0; i < data->envVarCount; i++) {
        EXPECT_TRUE(string(data->envVarNames[i])) << "name " << i;
        EXPECT_TRUE(string(data->envVarValues[i])) << "value " << i;
    }
    EXPECT_TRUE(dorxLauncherCheckDorxlLauncherData(data, static_cast<int32_t>(size),
                                                   reinterpret_cast<uintptr_t>(data)));
}

TEST_F(LauncherLibrary, BuildsASelfContainedBlockThatOutlivesTheLibraryAndRebases) {
    dorxtest::writeFile(config_,
                        "[runtime]\n"
                        "library = '$APPDIR/lib/libqelpython.so'\n"
                        "args = ['$APPDIR/lib/app/main.py']\n"
                        "[env]\n"
                        "B_SECOND = 'two'\n"
                        "A_FIRST = '${APPDIR}/one'\n");
    struct Case {
        const char* name;
        PackageDesc pkg;
        std::vector<std::string> argv;  // empty: argc 0 and a null argv[0]
        std::vector<std::string> args;  // after the launcher's own argv[0] or real path
        std::string pkgName, pkgType;
    };
    char rpmName[] = "dorx-hello", debName[] = "dorx-hello-deb";
    const std::string exe = [] {
        char buffer[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
        return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    }();
    // The arguments expected are argv[0], then the configured ones, then the user's. With argc 0
    // the executable's real path stands in for argv[0].
    const Case cases[] = {
        {"no package",
         {nullptr, PackageTypeNone},
         {"bin/app", "a", "", "b c"},
         {"bin/app", root_ + "/lib/app/main.py", "a", "", "b c"},
         "",
         "none"},
        {"rpm",
         {rpmName, PackageTypeRpm},
         {"app"},
         {"app", root_ + "/lib/app/main.py"},
         "dorx-hello",
         "rpm"},
        {"deb",
         {debName, PackageTypeDeb},
         {"/x/app", "--"},
         {"/x/app", root_ + "/lib/app/main.py", "--"},
         "dorx-hello-deb",
         "deb"},
        {"argc 0", {nullptr, PackageTypeNone}, {}, {exe, root_ + "/lib/app/main.py"}, "", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(load());
        std::vector<char*> argv = dorxtest::nullTerminated(c.argv);
        // The name is valid only until the handle is released; the library keeps its own copy.
        PackageDesc pkg{c.pkg.name != nullptr ? strdup(c.pkg.name) : nullptr, c.pkg.type};

        LauncherHandle handle = lib_.create(&pkg, static_cast<int>(c.argv.size()), argv.data());
        ASSERT_NE(handle, nullptr);
        const int size = lib_.api->dataSize(handle);
        ASSERT_GT(size, static_cast<int>(sizeof(DorxlLauncherData)));
        void* buffer = malloc(static_cast<size_t>(size));
        DorxlLauncherData* data = lib_.api->fillData(handle, buffer, size);
        lib_.api->releaseHandle(handle);
        free(pkg.name);
        ASSERT_EQ(data, buffer) << "the block is the buffer itself";
        // Unloaded before the block is read, so a pointer into the library's own memory cannot go
        // unnoticed.
        ASSERT_NO_FATAL_FAILURE(unload());

        expectSelfContained(data, static_cast<size_t>(size));
        // A_FIRST is expected ahead of B_SECOND although the configuration writes them the other
        // way round, and the two package variables follow the configured ones.
        const Content expected{root_ + "/lib/libqelpython.so",
                               c.args,
                               {{"A_FIRST", root_ + "/one"},
                                {"B_SECOND", "two"},
                                {"DORX_PACKAGE_NAME", c.pkgName},
                                {"DORX_PACKAGE_TYPE", c.pkgType}}};
        EXPECT_EQ(contentOf(data), expected);

        // A byte copy elsewhere is whole again after one rebase, as the launcher's parent uses it.
        void* copy = malloc(static_cast<size_t>(size));
        memcpy(copy, data, static_cast<size_t>(size));
        // Wipes the original while it is still allocated, so a pointer the rebase misses leads to
        // 0xA5 bytes and not to the right text.
        memset(data, 0xA5, static_cast<size_t>(size));
        auto* moved = static_cast<DorxlLauncherData*>(copy);
        // Takes the address the block was built at, since the copied pointers still refer to it.
        // With the old block at 0x1000 and the copy at 0x5000, a pointer to 0x1040 has to become
        // 0x5040.
        dorxLauncherRebaseDorxlLauncherData(moved, reinterpret_cast<uintptr_t>(buffer));
        expectSelfContained(moved, static_cast<size_t>(size));
        EXPECT_EQ(contentOf(moved), expected);
        free(copy);
        free(buffer);
    }
}

// fillData builds only into a buffer of the size it announced; anything else gives null and
// one record, and leaves the buffer unwritten.
TEST_F(LauncherLibrary, RefusesABufferOfAnotherSize) {
    dorxtest::writeFile(config_, "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n");
    ASSERT_NO_FATAL_FAILURE(load());
    char name[] = "app";
    char* argv[] = {name, nullptr};
    PackageDesc pkg{nullptr, PackageTypeNone};
    LauncherHandle handle = lib_.create(&pkg, 1, argv);
    ASSERT_NE(handle, nullptr);
    const int size = lib_.api->dataSize(handle);
    for (int wrong : {size - 1, size + 8, 0, -1}) {
        SCOPED_TRACE(wrong);
        // The 64 spare bytes keep a write for size + 8 inside the allocation, where the count of
        // 0x5A bytes below reveals it.
        std::vector<unsigned char> buffer(static_cast<size_t>(size) + 64, 0x5A);
        EXPECT_EQ(lib_.api->fillData(handle, buffer.data(), wrong), nullptr);
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0x5A), static_cast<long>(buffer.size()));
    }
    // The handle still builds the right block afterwards.
    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    EXPECT_NE(lib_.api->fillData(handle, buffer.data(), size), nullptr);
    lib_.api->releaseHandle(handle);
}

}  // namespace
