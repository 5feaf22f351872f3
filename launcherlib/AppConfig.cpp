#include "AppConfig.h"

#include "DorxLauncherLib.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <toml++/toml.h>

namespace {

const char* typeName(toml::node_type type) {
    switch (type) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::date: return "a date";
    case toml::node_type::time: return "a time";
    case toml::node_type::date_time: return "a date-time";
    case toml::node_type::none: break;
    }
    return "nothing";
}

// Every fault of one file is reported through this, as "file:line:column: what".
class Reporter {
public:
    explicit Reporter(const std::string& path) : path_(path) {}

    bool fail(const toml::source_region& where, const std::string& what) const {
        DORX_LOG("%s:%u:%u: %s", path_.c_str(), static_cast<unsigned>(where.begin.line),
                 static_cast<unsigned>(where.begin.column), what.c_str());
        return false;
    }
    bool wrongType(const toml::node& node, const std::string& key, const char* expected) const {
        return fail(node.source(),
                    key + ": expected " + expected + ", found " + typeName(node.type()));
    }

private:
    const std::string& path_;
};

// The whole file as text; false after logging why it could not be read.
bool readText(const std::string& path, std::string* text) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        DORX_LOG("%s: %s", path.c_str(), strerror(errno));
        return false;
    }
    char buffer[8192];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
        text->append(buffer, n);
    const bool failed = ferror(file) != 0;
    const int readErrno = errno;
    (void)fclose(file);
    if (failed) {
        DORX_LOG("%s: %s", path.c_str(), strerror(readErrno));
        return false;
    }
    return true;
}

bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The runtime gets the directories one per line, and they must not depend on its working
// directory.
bool readRuntimePath(const toml::node& node, const Reporter& report, const std::string& appDir,
                     AppConfig* out) {
    const auto* entries = node.as_array();
    if (entries == nullptr)
        return report.wrongType(node, "runtime.path", "an array of strings");
    for (size_t i = 0; i < entries->size(); i++) {
        const toml::node& entry = *entries->get(i);
        const std::string key = "runtime.path[" + std::to_string(i) + "]";
        const auto* text = entry.as_string();
        if (text == nullptr)
            return report.wrongType(entry, key, "a string");
        std::string dir = expandAppDir(text->get(), appDir);
        if (dir.empty() || dir[0] != '/')
            return report.fail(entry.source(), key + ": \"" + dir +
                                                   "\" is not an absolute path (start it with "
                                                   "$APPDIR)");
        if (dir.find('\n') != std::string::npos)
            return report.fail(entry.source(), key + ": holds a line break");
        out->runtimePath.push_back(std::move(dir));
    }
    out->runtimePathSet = true;
    return true;
}

bool readRuntime(const toml::table& runtime, const toml::source_region& where,
                 const Reporter& report, const std::string& appDir, AppConfig* out) {
    bool haveLibrary = false;
    for (const auto& [key, node] : runtime) {
        if (key.str() == "library") {
            const auto* library = node.as_string();
            if (library == nullptr)
                return report.wrongType(node, "runtime.library", "a string");
            out->runtimeLibrary = expandAppDir(library->get(), appDir);
            // The parent loads it by this path: a bare name would be looked up in the system's
            // library directories, a relative path against whatever the working directory is.
            if (out->runtimeLibrary.empty() || out->runtimeLibrary[0] != '/')
                return report.fail(node.source(), "runtime.library: \"" + out->runtimeLibrary +
                                                      "\" is not an absolute path (start it with "
                                                      "$APPDIR)");
            struct stat info;
            if (stat(out->runtimeLibrary.c_str(), &info) != 0) {
                const int statErrno = errno;  // before the message's allocations
                return report.fail(node.source(), "runtime.library: " + out->runtimeLibrary +
                                                      ": " + strerror(statErrno));
            }
            if (!S_ISREG(info.st_mode))
                return report.fail(node.source(),
                                   "runtime.library: " + out->runtimeLibrary + " is not a file");
            haveLibrary = true;
        } else if (key.str() == "args") {
            const auto* args = node.as_array();
            if (args == nullptr)
                return report.wrongType(node, "runtime.args", "an array of strings");
            for (size_t i = 0; i < args->size(); i++) {
                const toml::node& arg = *args->get(i);
                const auto* text = arg.as_string();
                if (text == nullptr)
                    return report.wrongType(arg, "runtime.args[" + std::to_string(i) + "]",
                                            "a string");
                out->runtimeArgs.push_back(expandAppDir(text->get(), appDir));
            }
        } else if (key.str() == "path") {
            if (!readRuntimePath(node, report, appDir, out))
                return false;
        } else if (key.str() == "inherit-environment") {
            const auto* inherit = node.as_boolean();
            if (inherit == nullptr)
                return report.wrongType(node, "runtime.inherit-environment", "a boolean");
            out->inheritEnvironment = inherit->get();
            out->inheritEnvironmentSet = true;
        } else {
            return report.fail(key.source(), "unknown key runtime." + std::string(key.str()));
        }
    }
    if (!haveLibrary)
        return report.fail(where, "[runtime] has no key \"library\"");
    return true;
}

bool readEnv(const toml::table& env, const Reporter& report, const std::string& appDir,
             AppConfig* out) {
    for (const auto& [key, node] : env) {
        const std::string name(key.str());
        // setenv refuses these; better to say so here, with the place, than to lose the variable.
        if (name.empty() || name.find('=') != std::string::npos)
            return report.fail(key.source(),
                               "env: \"" + name + "\" is not a valid variable name");
        const auto* value = node.as_string();
        if (value == nullptr)
            return report.wrongType(node, "env." + name, "a string");
        out->env.emplace_back(name, expandAppDir(value->get(), appDir));
    }
    return true;
}

}  // namespace

std::string expandAppDir(const std::string& text, const std::string& appDir) {
    static const std::string braced = "${APPDIR}";
    static const std::string bare = "$APPDIR";
    std::string result;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, braced.size(), braced) == 0) {
            result += appDir;
            at += braced.size();
        } else if (text.compare(at, bare.size(), bare) == 0 &&
                   (at + bare.size() == text.size() || !isNameChar(text[at + bare.size()]))) {
            result += appDir;
            at += bare.size();
        } else {
            result += text[at++];
        }
    }
    return result;
}

bool readAppConfig(const std::string& path, const std::string& appDir, AppConfig* out) {
    std::string text;
    if (!readText(path, &text))
        return false;
    const Reporter report(path);
    toml::parse_result parsed = toml::parse(text, path);
    if (!parsed)
        return report.fail(parsed.error().source(), std::string(parsed.error().description()));

    const toml::table& root = parsed.table();
    bool haveRuntime = false;
    for (const auto& [key, node] : root) {
        if (key.str() == "runtime") {
            const auto* runtime = node.as_table();
            if (runtime == nullptr)
                return report.wrongType(node, "runtime", "a table");
            if (!readRuntime(*runtime, node.source(), report, appDir, out))
                return false;
            haveRuntime = true;
        } else if (key.str() == "env") {
            const auto* env = node.as_table();
            if (env == nullptr)
                return report.wrongType(node, "env", "a table");
            if (!readEnv(*env, report, appDir, out))
                return false;
        } else {
            return report.fail(key.source(), "unknown key " + std::string(key.str()));
        }
    }
    if (!haveRuntime) {
        toml::source_region start{};
        start.begin = {1, 1};
        return report.fail(start, "no [runtime] table");
    }
    return true;
}
