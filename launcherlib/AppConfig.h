// The application's configuration: which runtime launch library starts it, the runtime's own
// arguments and the environment it gets.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Where a value stands in its file, 1-based; line 0 when there is no place (the whole file).
struct ConfigPlace {
    unsigned line = 0;
    unsigned column = 0;
};

// The first fault of a configuration: the file it names, the place and what is wrong.
struct ConfigFault {
    std::string file;
    ConfigPlace place;
    std::string what;
};

struct AppConfig {
    std::string runtimeLibrary;  // absolute, $APPDIR expanded
    ConfigPlace runtimeLibraryPlace;
    std::vector<std::string> runtimeArgs;  // placed before the user's
    std::vector<ConfigPlace> runtimeArgPlaces;
    std::vector<std::string> runtimePath;  // absolute; the module search path
    bool runtimePathSet = false;
    std::string runtimeHome;  // absolute; the interpreter installation inside the image
    ConfigPlace runtimeHomePlace;
    bool runtimeHomeSet = false;
    std::string runtimeEntry;  // the function the runtime calls instead of runtime.args' entry
    ConfigPlace runtimeEntryPlace;
    bool runtimeEntrySet = false;
    bool inheritEnvironment = false;  // the user's runtime variables
    bool inheritEnvironmentSet = false;
    std::vector<std::pair<std::string, std::string>>
        env;  // ordered by name, as the TOML table keeps them
};

// Replaces "$APPDIR" (not followed by a name character) and "${APPDIR}" with `appDir`; every
// other "$" stays as it is.
std::string expandAppDir(const std::string& text, const std::string& appDir);

// Reads and checks the TOML file at `path`, expanding $APPDIR in every value, and checks that
// runtime.library is a runtime launch library (see RuntimeLibrary.h). On failure returns false
// after one record that names the file, the line and column (when there is one) and what is
// wrong, and the same in *fault when it is given; *out is then unspecified. `shownAs`, when not
// empty, names the file in the record and the fault instead of `path`.
bool readAppConfig(const std::string& path, const std::string& appDir, AppConfig* out,
                   ConfigFault* fault = nullptr, const std::string& shownAs = "");

// The same for text already read, without the look into runtime.library's content; `path`
// names it in the records.
bool parseAppConfig(const std::string& text, const std::string& path, const std::string& appDir,
                    AppConfig* out, ConfigFault* fault = nullptr);

// The application's own directory in an image, which every launcher of the image shares: lib/app
// under `appDir`.
std::string applicationDir(const std::string& appDir);
