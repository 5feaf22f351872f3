// A launcher library that leaves a process behind: "dorxLauncherCreate" forks a child that
// inherits every descriptor of the launcher's child, the launch data pipe's write end among
// them, writes its pid to LINGER_PID_RECORD and sleeps until it is killed. The block is a plain
// one: FAKE_RUNTIME_LIB and the launcher's command line.
#include "BlockBuilder.h"
#include "DorxLauncherLib.h"
#include "FixtureRecord.h"

#include <string>
#include <unistd.h>

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Launch {
    dorxtest::BlockShape shape;
    dorxtest::BlockLayout layout;
};

void releaseHandle(LauncherHandle handle) { delete static_cast<Launch*>(handle); }

int dataSize(LauncherHandle handle) {
    return static_cast<int>(static_cast<Launch*>(handle)->layout.size);
}

DorxlLauncherData* fillData(LauncherHandle handle, void* buffer, int) {
    const Launch& launch = *static_cast<Launch*>(handle);
    dorxtest::writeBlock(launch.shape, launch.layout, buffer, reinterpret_cast<uintptr_t>(buffer));
    return static_cast<DorxlLauncherData*>(buffer);
}

DorxlLauncherAPI api = {releaseHandle, dataSize, fillData};

}  // namespace

FIXTURE_EXPORT DorxlLauncherAPI* dorxLauncherGetAPI() { return &api; }

FIXTURE_EXPORT LauncherHandle dorxLauncherCreate(const PackageDesc*, int argc, char** argv) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;)
            pause();
    }
    if (pid > 0)
        fixture::record("LINGER_PID_RECORD", "pid", std::to_string(pid).c_str());
    auto* launch = new Launch;
    const char* runtime = getenv("FAKE_RUNTIME_LIB");
    launch->shape.lib = runtime != nullptr ? runtime : "";
    for (int i = 0; i < argc; i++)
        launch->shape.args.emplace_back(argv[i]);
    launch->layout = dorxtest::layoutOf(launch->shape);
    return launch;
}
