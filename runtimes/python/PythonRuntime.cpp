// Runtime launch library for CPython. QEL_Launch replaces the launcher's process with the
// interpreter executable: python3.X of the installation this library is built against, or of
// the image's own installation (runtime.home). The launch arguments follow it (argv[0] of the
// launch is the launcher's name and is not passed on). The application thus runs at that
// executable's own speed, and sys.executable, /proc/self/exe, sys.orig_argv and every child
// interpreter are exactly what python3.X gives; the exit status, an uncaught exception's
// traceback and a fatal start-up error are the interpreter's own. QEL_Launch returns, with 1,
// only when the interpreter cannot be started.
//
// What the runtime adds, all of it decided before the exec:
// - the environment is filtered (InterpreterEnvironment.h): unless it is inherited, the caller's
//   variables that python3.11 reads are removed and the interpreter runs with -s (no user
//   site-packages); a privileged launcher keeps only a short list of the caller's and always
//   isolates it (-I, or -s -P when runtime.path or the configuration's PYTHON* must reach it);
// - runtime.path goes right after sys.path[0] through a start-up hook: a one-file archive in an
//   inherited memory file named by PYTHONPATH, whose sitecustomize puts the directories in place,
//   closes the file, clears PYTHONPATH again and hands on to the installation's sitecustomize.
//   So neither the application's environment nor a child interpreter sees any of it.
#include "DescribeEntries.h"
#include "DorxLauncherLib.h"
#include "OwnedFd.h"
#include "PythonEntry.h"
#include "RuntimeSettings.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#if !defined(DORX_PYTHON_PREFIX) || !defined(DORX_PYTHON_VERSION)
#error "DORX_PYTHON_PREFIX, DORX_PYTHON_VERSION: the interpreter installation, from pkg-config"
#endif

namespace {

constexpr char kPrefix[] = DORX_PYTHON_PREFIX;
constexpr char kInterpreterName[] = "python" DORX_PYTHON_VERSION;

// The launcher library's settings (runtime.inherit-environment, runtime.path, runtime.home),
// read and removed before the interpreter starts, and the environment filtered.
using Settings = dorxruntime::Settings;

Settings takeSettings() {
    return dorxruntime::takeSettings(dorxruntime::kPythonVariables,
                                     reinterpret_cast<const void*>(&takeSettings));
}

// With privileges the configuration itself must name what runs, a script by its absolute path
// or a module (-m), in a directory that only root and the launcher's owner can add to: else the
// user's arguments would become interpreter options (-c) or the program. False after the
// refusal's record and the user's line.
bool privilegedEntryNamed(const Settings& settings, int argc, char** argv) {
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    const PythonEntry entry = pythonEntry(dorxruntime::configuredArgs(settings, argc, argv));
    if (entry.kind == PythonEntryKind::Module)
        return true;
    if (entry.kind != PythonEntryKind::Script || entry.name.empty() || entry.name[0] != '/')
        return dorxruntime::refusePrivileged(
            argv0, "runtime.args",
            "a privileged launch runs only a script named by its absolute path or a module "
            "(-m) in the configuration's runtime.args");
    return dorxruntime::trustedScriptDirectory(argv0, entry.name);
}

// A Python bytes literal of `text`, in ASCII.
std::string bytesLiteral(const std::string& text) {
    return "b'" +
           dorxruntime::hexEscaped(
               text,
               [](unsigned char c) { return c < 0x20 || c >= 0x7f || c == '\\' || c == '\''; }) +
           "'";
}

// The hook, imported by site as sitecustomize before sys.path[0] is inserted. Python's import
// machinery keeps whatever sys.modules holds under the name once the module has run: the
// installation's own sitecustomize when there is one, else this module.
constexpr char kHookCode[] = R"py(# Written by the application's launcher.
def _start(entries, saved, describe, argument):
    import os, sys, zipimport
    here = os.path.dirname(__file__)
    sys.path.remove(here)
    sys.path_importer_cache.pop(here, None)
    zipimport._zip_directory_cache.pop(here, None)
    os.close(int(here.rpartition("/")[2]))
    sys.path[0:0] = [os.fsdecode(entry) for entry in entries]
    if saved is None:
        os.environb.pop(b"PYTHONPATH", None)
    else:
        os.environb[b"PYTHONPATH"] = saved
    if describe:
        sys.addaudithook(lambda event, args: _describe(event, args, argument))
    me = sys.modules.pop(__name__)
    try:
        import sitecustomize
    except ImportError as error:
        sys.modules[__name__] = me
        if error.name != __name__:
            raise

# Whether the module `name` would be found, without running any module for it. A name that
# sys.modules holds without a spec (__main__, for a directory or zip file that is run) is looked
# up on sys.path.
def _findable(name):
    import importlib.machinery, importlib.util
    first, _, rest = name.partition(".")
    try:
        spec = importlib.util.find_spec(first)
    except ValueError:
        spec = importlib.machinery.PathFinder.find_spec(first)
    except ImportError:
        return False
    for part in rest.split(".") if rest else []:
        if spec is None or spec.submodule_search_locations is None:
            return False
        spec = importlib.machinery.PathFinder.find_spec(spec.name + "." + part,
                                                        list(spec.submodule_search_locations))
    return spec is not None

# The interpreter raises a "cpython.run_*" event right before it runs the application's script,
# module, command or prompt: the view is printed there, and the process ends. `argument` is the
# launch argument that names the script or module (-1 for none).
def _describe(event, args, argument):
    if not event.startswith("cpython.run_"):
        return
    import os, sys
    def put(name, value):
        value = value.replace("\\", "\\\\").replace("\n", "\\n")
        os.write(1, (name + ": " + value + "\n").encode("utf-8", "surrogateescape"))
    put("version", sys.version)
    put("prefix", sys.prefix)
    put("executable", sys.executable)
    for entry in sys.path:
        put("module search path", entry)
    # What the interpreter would stop at right away: a script that is not there, or a module
    # that no entry of sys.path holds. Finding a module runs none of its code: a submodule is
    # looked up in its parent package's directories, which are not imported for it.
    target = args[0] if args and isinstance(args[0], str) else None
    def problem(kind, sentence):
        put(_PROBLEM, sentence)
        put(_PROBLEM_KIND, kind)
        if argument >= 0:
            put(_PROBLEM_ARGUMENT, str(argument))
    if event == "cpython.run_file" and target is not None and not os.path.exists(target):
        # The event names the script made absolute; sys.argv[0] is the path as given.
        given = sys.argv[0] if sys.argv and sys.argv[0] else target
        if os.path.isabs(given):
            problem(_KIND_SCRIPT, "the script " + target + " that the application starts does "
                    "not exist")
        else:
            problem(_KIND_RELATIVE, "the script " + given + " that the application starts "
                    "is a relative path, which python3.11 looks up in the user's working "
                    "directory, and it is not there")
    elif event == "cpython.run_module" and target is not None and not _findable(target):
        problem(_KIND_MODULE, "the module " + target + " that the application starts with -m "
                "is not on its module search path")
    os._exit(0)
)py";

// The names of the description's problem entries (DescribeEntries.h), as the hook writes them.
std::string describeNames() {
    using namespace dorxdescribe;
    std::string names;
    for (const auto& [variable, name] : {std::pair{"_PROBLEM", kProblem},
                                         {"_PROBLEM_KIND", kProblemKind},
                                         {"_PROBLEM_ARGUMENT", kProblemArgument},
                                         {"_KIND_SCRIPT", kKindScript},
                                         {"_KIND_RELATIVE", kKindRelative},
                                         {"_KIND_MODULE", kKindModule}})
        names += std::string(variable) + " = \"" + name + "\"\n";
    return names;
}

// `argument`: the launch argument (argv index) that names the script or module, -1 for none.
std::string hookSource(const std::vector<std::string>& path, const char* saved, bool describe,
                       int argument) {
    std::string entries;
    for (const std::string& entry : path)
        entries += bytesLiteral(entry) + ", ";
    return std::string(kHookCode) + describeNames() + "_start([" + entries + "], " +
           (saved != nullptr ? bytesLiteral(saved) : std::string("None")) + ", " +
           (describe ? "True" : "False") + ", " + std::to_string(argument) + ")\n";
}

uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putLE(std::string* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xffu));
}

// A zip archive holding `data` stored uncompressed as `name`, dated 1980-01-01.
std::string storedZip(const std::string& name, const std::string& data) {
    const uint32_t crc = crc32(data), size = static_cast<uint32_t>(data.size());
    const uint32_t nameSize = static_cast<uint32_t>(name.size());
    // The fields from "version needed" to the extra field's length, alike in both headers.
    const auto common = [&](std::string* out) {
        for (uint32_t field : {20u, 0u, 0u, 0u, 0x21u})  // version, flags, method, time, date
            putLE(out, field, 2);
        putLE(out, crc, 4);
        putLE(out, size, 4);
        putLE(out, size, 4);
        putLE(out, nameSize, 2);
        putLE(out, 0, 2);
    };
    std::string zip;
    putLE(&zip, 0x04034b50u, 4);
    common(&zip);
    zip += name + data;
    const uint32_t central = static_cast<uint32_t>(zip.size());
    putLE(&zip, 0x02014b50u, 4);
    putLE(&zip, 20, 2);  // made by
    common(&zip);
    for (int field : {2, 2, 2, 4})  // comment length, disk, internal and external attributes
        putLE(&zip, 0, field);
    putLE(&zip, 0, 4);  // the local header's offset
    zip += name;
    const uint32_t centralSize = static_cast<uint32_t>(zip.size()) - central;
    putLE(&zip, 0x06054b50u, 4);
    for (uint32_t field : {0u, 0u, 1u, 1u})  // disks, entries on this disk and in all
        putLE(&zip, field, 2);
    putLE(&zip, centralSize, 4);
    putLE(&zip, central, 4);
    putLE(&zip, 0, 2);
    return zip;
}

// A sealed memory file holding `content`, left open across the exec; false after logging.
bool inheritedFile(const std::string& content, OwnedFd* file) {
    file->reset(memfd_create("dorx-python-start", MFD_ALLOW_SEALING));
    if (file->get() < 0) {
        DORX_LOG("memfd_create: %s", strerror(errno));
        return false;
    }
    for (size_t done = 0; done < content.size();) {
        const ssize_t wrote = write(file->get(), content.data() + done, content.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            DORX_LOG("memfd write: %s", strerror(errno));
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    if (fcntl(file->get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
        0)
        DORX_LOG("memfd seals: %s", strerror(errno));
    return true;
}

// Whether python3.11 would put the working directory first in the module search path, where a
// file of the user's would shadow the application's modules: for -m, -c, standard input and the
// prompt. A script's own directory comes first instead, and it lies in the image.
bool workingDirectoryFirst(const PythonEntry& entry) {
    return entry.kind != PythonEntryKind::Script &&
           entry.flags.find_first_of("PI") == std::string::npos;
}

// The interpreter's command line and environment, as the exec will give them.
struct Start {
    std::string interpreter;
    std::vector<std::string> args;  // args[0] is the interpreter
    OwnedFd hook;                   // the start-up hook's archive, when runtime.path is set
};

// The image's application directory, where -m finds what the image ships when runtime.path is
// not configured: lib/app of the image that holds this library.
std::string applicationDir() {
    const std::string root = dorxruntime::imageRootOf(reinterpret_cast<const void*>(&takeSettings));
    return root.empty() ? "" : (root == "/" ? "" : root) + "/lib/app";
}

// Why the module search path cannot reach the interpreter, in the words of the user's line and
// of the check; empty when it can.
std::string unreachablePath(const Settings& settings, const PythonEntry& entry,
                            const std::vector<std::string>& path) {
    if (path.empty() || !pythonIgnoresModulePath(entry))
        return "";
    if (!settings.path.empty())
        return "runtime.path cannot reach an interpreter started with -E, -I or -S";
    return path[0] +
           ", where -m finds the image's modules, cannot reach an interpreter started with -E, "
           "-I or -S; leave the option out (the user's Python variables and site-packages stay "
           "away without it)";
}

// The argv index of the launch argument that names the entry's script or module; -1 for none.
int entryArgument(const PythonEntry& entry) {
    const bool named =
        entry.kind == PythonEntryKind::Script || entry.kind == PythonEntryKind::Module;
    return named ? static_cast<int>(entry.index) + 1 : -1;
}

// Fills `start` from the launch arguments and the runtime's settings, setting PYTHONPATH for
// the hook, which `describe` always needs; false after telling the user why not. A problem that
// `describe` reports as the launch's is put in `*problem` instead, with true.
bool planStart(int argc, char** argv, bool describe, Start* start, std::string* problem) {
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    const Settings settings = takeSettings();
    const std::string home = settings.home.empty() ? kPrefix : settings.home;
    start->interpreter = home + "/bin/" + kInterpreterName;
    if (settings.homeRefused) {
        dorxruntime::reportCannotStart(argv0, settings.home,
                                       "an interpreter outside the image, refused by a "
                                       "privileged launcher");
        return false;
    }
    if (settings.secure && !privilegedEntryNamed(settings, argc, argv))
        return false;
    const std::vector<std::string> launchArgs(argv + (argc > 0 ? 1 : 0), argv + argc);
    const PythonEntry entry = pythonEntry(launchArgs);
    const std::vector<std::string> path = pythonModulePath(settings.path, entry, applicationDir());
    const std::string unreachable = unreachablePath(settings, entry, path);
    if (!unreachable.empty()) {
        if (describe) {
            *problem = unreachable;
            return true;
        }
        dorxruntime::reportCannotStart(argv0, start->interpreter, unreachable);
        return false;
    }
    start->args.push_back(start->interpreter);
    const bool hook = describe || !path.empty();
    // With privileges the environment holds nothing of the caller's that python3.11 reads: -E
    // would only drop what the configuration's [env] sets.
    if (settings.secure && !hook && !settings.interpreterVariablesSet)
        start->args.push_back("-I");  // no environment, no user site, no sys.path[0]
    else if (settings.secure)
        start->args.insert(start->args.end(), {"-s", "-P"});
    else if (!settings.inherit)
        start->args.push_back("-s");
    if (!settings.secure && !settings.inherit && workingDirectoryFirst(entry))
        start->args.push_back("-P");
    start->args.insert(start->args.end(), launchArgs.begin(), launchArgs.end());
    if (!hook)
        return true;

    if (pythonIgnoresModulePath(entry)) {
        dorxruntime::reportCannotStart(argv0, start->interpreter,
                                       "an interpreter started with -E, -I or -S cannot be asked");
        return false;
    }
    const char* saved = getenv("PYTHONPATH");  // the user's, when inherited
    if (!inheritedFile(
            storedZip("sitecustomize.py", hookSource(path, saved, describe, entryArgument(entry))),
            &start->hook)) {
        dorxruntime::reportCannotStart(argv0, start->interpreter,
                                       "the module search path cannot be handed over");
        return false;
    }
    std::string pythonPath = "/proc/self/fd/" + std::to_string(start->hook.get());
    if (saved != nullptr && *saved != '\0')
        pythonPath += std::string(":") + saved;
    if (setenv("PYTHONPATH", pythonPath.c_str(), 1) != 0) {
        DORX_LOG("setenv PYTHONPATH: %s", strerror(errno));
        dorxruntime::reportCannotStart(argv0, start->interpreter,
                                       "the module search path cannot be handed over");
        return false;
    }
    return true;
}

// The describe output for a launch that would stop before the interpreter starts.
void describeProblem(const std::string& interpreter, const std::string& problem) {
    std::string text;
    for (const auto& [name, value] :
         {std::pair{"executable", interpreter}, {dorxdescribe::kProblem, problem}}) {
        text += std::string(name) + ": ";
        for (char c : value)
            text += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
        text += "\n";
    }
    (void)!write(STDOUT_FILENO, text.data(), text.size());
}

// Replaces the process with the interpreter; returns 1 when it cannot.
int launch(int argc, char** argv, bool describe) {
    Start start;
    std::string problem;
    if (!planStart(argc, argv, describe, &start, &problem))
        return 1;
    if (!problem.empty()) {
        describeProblem(start.interpreter, problem);
        return 0;
    }
    std::vector<char*> args;
    for (std::string& arg : start.args)
        args.push_back(arg.data());
    args.push_back(nullptr);
    if (dorxLauncherLogEnabled())
        for (size_t i = 0; i + 1 < args.size(); i++)
            DORX_LOG("interpreter arg[%zu]: [%s]", i, args[i]);
    (void)fflush(nullptr);
    execv(start.interpreter.c_str(), args.data());
    const int error = errno;
    DORX_LOG("%s: %s", start.interpreter.c_str(), strerror(error));
    dorxruntime::reportCannotStart(argc > 0 ? argv[0] : nullptr, start.interpreter,
                                   strerror(error));
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int QEL_Launch(int argc, char** argv, void*,
                                                                 void*, void*, void*, const char*,
                                                                 const char*, const char*,
                                                                 const char*, void*, void*, void*,
                                                                 void*) {
    // No exception may cross into the launcher; only the strings can throw.
    try {
        return launch(argc, argv, false);
    } catch (const std::exception& e) {
        DORX_LOG("%s", e.what());
        return 1;
    }
}

// The launcher calls this with its own typedef: keep the two in step.
static_assert(std::is_same_v<decltype(&QEL_Launch), QelLaunchFn>);

// What the application would see, printed on standard output as "name: value" lines by the
// interpreter the launch starts, with the launch's own command line and environment: the hook
// stops it right before the application's code would run and ends the process with status 0.
extern "C" __attribute__((visibility("default"))) int QEL_Describe(int argc, char** argv, void*,
                                                                   void*, void*, void*, const char*,
                                                                   const char*, const char*,
                                                                   const char*, void*, void*, void*,
                                                                   void*) {
    try {
        return launch(argc, argv, true);
    } catch (const std::exception& e) {
        DORX_LOG("%s", e.what());
        return 1;
    }
}

static_assert(std::is_same_v<decltype(&QEL_Describe), QelLaunchFn>);
