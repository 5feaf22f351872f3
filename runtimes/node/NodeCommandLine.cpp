// How node reads its command line, for the Node.js runtime: where its own options end, which
// script it runs, and what a privileged launch lets through.
#include "NodeCommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace dorxnode {

namespace {

// node 20's options that take a value, given as "--name=value" or "--name value". V8's own
// options take theirs after "=" only.
constexpr std::array<std::string_view, 61> kTakesValue = {
    "--allow-fs-read",
    "--allow-fs-write",
    "--build-snapshot-config",
    "-C",
    "--conditions",
    "--cpu-prof-dir",
    "--cpu-prof-interval",
    "--cpu-prof-name",
    "--diagnostic-dir",
    "--disable-proto",
    "--disable-warning",
    "--dns-result-order",
    "--env-file",
    "--env-file-if-exists",
    "-e",
    "--eval",
    "-p",
    "--print",
    "-pe",
    "--experimental-default-type",
    "--loader",
    "--experimental-loader",
    "--experimental-policy",
    "--experimental-sea-config",
    "--heap-prof-dir",
    "--heap-prof-interval",
    "--heap-prof-name",
    "--heapsnapshot-near-heap-limit",
    "--heapsnapshot-signal",
    "--icu-data-dir",
    "--import",
    "--input-type",
    "--debug-port",
    "--inspect-port",
    "--inspect-publish-uid",
    "--max-http-header-size",
    "--network-family-autoselection-attempt-timeout",
    "--openssl-config",
    "--policy-integrity",
    "--redirect-warnings",
    "--report-directory",
    "--report-dir",
    "--report-filename",
    "--report-signal",
    "-r",
    "--require",
    "--secure-heap",
    "--secure-heap-min",
    "--snapshot-blob",
    "--test-concurrency",
    "--test-name-pattern",
    "--test-reporter",
    "--test-reporter-destination",
    "--test-shard",
    "--test-timeout",
    "--title",
    "--tls-cipher-list",
    "--tls-keylog",
    "--trace-event-categories",
    "--trace-event-file-pattern",
    "--trace-require-module"};

// What a privileged launch passes: options that shape how the application's own code runs
// and touch no file, port or code of the user's choosing. Anything else, V8's options
// included, may (a debugger port, a preloaded module, a log written with root's rights).
constexpr std::array<std::string_view, 36> kAllowedWhenPrivileged = {
    "--abort-on-uncaught-exception",
    "-C",
    "--conditions",
    "--disable-proto",
    "--disable-warning",
    "--disallow-code-generation-from-strings",
    "--dns-result-order",
    "--enable-source-maps",
    "--experimental-default-type",
    "--experimental-require-module",
    "--experimental-vm-modules",
    "--experimental-wasm-modules",
    "--force-fips",
    "--frozen-intrinsics",
    "--enable-fips",
    "--jitless",
    "--max-http-header-size",
    "--max-old-space-size",
    "--max-semi-space-size",
    "--no-addons",
    "--no-deprecation",
    "--no-warnings",
    "--pending-deprecation",
    "--secure-heap",
    "--secure-heap-min",
    "--stack-size",
    "--stack-trace-limit",
    "--throw-deprecation",
    "--title",
    "--tls-cipher-list",
    "--trace-deprecation",
    "--trace-uncaught",
    "--trace-warnings",
    "--unhandled-rejections",
    "--use-bundled-ca",
    "--use-openssl-ca"};

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

CommandLine readCommandLine(const std::vector<std::string>& words) {
    CommandLine line;
    size_t i = 0;
    for (; i < words.size(); i++) {
        const std::string& word = words[i];
        if (word == "-") {
            line.stdinScript = true;
            break;
        }
        if (word == "--") {
            i++;
            break;
        }
        if (word.size() < 2 || word[0] != '-')
            break;
        Option option;
        option.word = i;
        const size_t equals = word.find('=');
        option.name = word.substr(0, equals);
        if (equals != std::string::npos) {
            option.value = word.substr(equals + 1);
            option.hasValue = true;
        } else if (listed(kTakesValue, option.name)) {
            // node takes no word that starts with "-" as a value.
            if (i + 1 < words.size() && words[i + 1].rfind('-', 0) != 0) {
                option.value = words[++i];
                option.hasValue = true;
                option.word = i;
            } else if (option.name != "-p" && option.name != "--print") {
                // -p alone prints undefined; the others stop node with an error.
                line.missingValue = true;
            }
        }
        line.options.push_back(std::move(option));
    }
    line.script = line.stdinScript ? words.size() : std::min(i, words.size());
    return line;
}

std::string refusedWhenPrivileged(const CommandLine& line) {
    for (const Option& option : line.options) {
        const std::string_view name = option.name;
        if (listed(kAllowedWhenPrivileged, name) || startsWith(name, "--no-experimental-") ||
            startsWith(name, "--tls-min-v") || startsWith(name, "--tls-max-v"))
            continue;
        return option.name;
    }
    return "";
}

std::vector<std::pair<size_t, std::string>> preloadedModules(const CommandLine& line) {
    std::vector<std::pair<size_t, std::string>> modules;
    for (const Option& option : line.options)
        if ((option.name == "-r" || option.name == "--require" || option.name == "--import") &&
            option.hasValue)
            modules.emplace_back(option.word, option.value);
    return modules;
}

bool isBareName(const std::string& request) {
    if (request.empty() || request[0] == '/' || startsWith(request, "node:") ||
        startsWith(request, "file:") || startsWith(request, "data:"))
        return false;
    if (request[0] != '.')
        return true;
    // node's own rule: ".", "./x" and "../x" are relative, ".x" is a name.
    return request.size() > 1 && request[1] != '.' && request[1] != '/';
}

}  // namespace dorxnode
