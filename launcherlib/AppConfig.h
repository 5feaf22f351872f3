// The application's configuration: which runtime launch library starts it, the runtime's own
// arguments and the environment it gets.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct AppConfig {
    std::string runtimeLibrary;            // absolute, $APPDIR expanded
    std::vector<std::string> runtimeArgs;  // placed before the user's
    std::vector<std::string> runtimePath;  // absolute; the module search path
    bool runtimePathSet = false;
    std::string runtimeHome;  // absolute; the interpreter installation inside the image
    bool runtimeHomeSet = false;
    bool inheritEnvironment = false;  // the user's runtime variables
    bool inheritEnvironmentSet = false;
    std::vector<std::pair<std::string, std::string>>
        env;  // ordered by name, as the TOML table keeps them
};

// Replaces "$APPDIR" (not followed by a name character) and "${APPDIR}" with `appDir`; every
// other "$" stays as it is.
std::string expandAppDir(const std::string& text, const std::string& appDir);

// Reads and checks the TOML file at `path`, expanding $APPDIR in every value. On failure returns
// false after one record that names the file, the line and column (when there is one) and what
// is wrong; *out is then unspecified.
bool readAppConfig(const std::string& path, const std::string& appDir, AppConfig* out);

// The same for text already read; `path` names it in the records.
bool parseAppConfig(const std::string& text, const std::string& path, const std::string& appDir,
                    AppConfig* out);
