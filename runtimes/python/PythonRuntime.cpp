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
#include "RuntimeEntry.h"
#include "RuntimeSettings.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// installation's own sitecustomize when there is one, else this module. `describe`, when not
// None, is what _describe needs (kDescribeCode, then joined).
constexpr char kHookCode[] = R"py(# Written by the application's launcher.
def _start(entries, saved, describe):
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
    if describe is not None:
        global _asked
        _asked = describe
        sys.addaudithook(_describe)
    me = sys.modules.pop(__name__)
    try:
        import sitecustomize
    except ImportError as error:
        sys.modules[__name__] = me
        if error.name != __name__:
            raise
)py";

// The describe view. The interpreter raises a "cpython.run_*" event right before it runs the
// application's script, module, command or prompt: the view is printed there, and the process
// ends. Everything is found by reading files, never by importing the application's code: a
// submodule is looked up in its parent's directories without running the parent, and an entry
// point's function in its module's source.
constexpr char kDescribeCode[] = R"py(
def _describe(event, args):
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
    argument, entry, relative = _asked
    target = args[0] if args and isinstance(args[0], str) else None
    problem, kind = None, _KIND_MODULE
    if entry is not None:
        module, function = (part.decode() for part in entry)
        problem, kind = _entry_problem(module, function), _KIND_ENTRY
    elif event == "cpython.run_file" and target is not None:
        # The event names the script by its absolute path already.
        if relative is not None:
            problem, kind = ("the script " + os.fsdecode(relative) + " that the application "
                             "starts is a relative path, which python3.11 looks up in the "
                             "user's working directory", _KIND_RELATIVE)
        elif not os.path.exists(target):
            problem, kind = ("the script " + target + " that the application starts does not "
                             "exist", _KIND_SCRIPT)
    elif event == "cpython.run_module" and target is not None:
        problem, spec = _find(target, "starts with -m")
        if problem is None:
            problem = _main_problem(target, spec)
    if problem is not None:
        put(_PROBLEM, problem)
        put(_PROBLEM_KIND, kind)
        if entry is not None:
            put(_PROBLEM_SETTING, "runtime.entry")
        elif argument is not None:
            put(_PROBLEM_ARGUMENT, str(argument))
    os._exit(0)

# (problem, spec): the spec of the module `name`, or why it is not found.
def _find(name, how):
    import importlib.machinery, importlib.util
    parts = name.split(".")
    spec = None
    for at in range(len(parts)):
        full = ".".join(parts[:at + 1])
        try:
            if at == 0:
                # sys.modules may hold the name without a spec (__main__, for a directory or
                # a zip file that is run): then it is looked up on sys.path.
                try:
                    spec = importlib.util.find_spec(full)
                except ValueError:
                    spec = importlib.machinery.PathFinder.find_spec(full)
            elif spec.submodule_search_locations is None:
                return ("the module " + name + " that the application " + how + " cannot be "
                        "found: " + ".".join(parts[:at]) + " is a module, not a package"), None
            else:
                where = list(spec.submodule_search_locations)
                spec = importlib.machinery.PathFinder.find_spec(full, where)
        except (ImportError, ValueError):
            spec = None
        if spec is None and at == 0:
            return ("the module " + name + " that the application " + how + " is not on its "
                    "module search path"), None
        if spec is None:
            return ("the module " + name + " that the application " + how + " is not on its "
                    "module search path: the package " + ".".join(parts[:at]) + " (" +
                    ", ".join(where) + ") has no " + parts[at]), None
    return None, spec

# python3.11 -m runs a package's __main__ module.
def _main_problem(name, spec):
    import importlib.machinery
    if spec.submodule_search_locations is None:
        return None
    where = list(spec.submodule_search_locations)
    if importlib.machinery.PathFinder.find_spec(name + ".__main__", where) is not None:
        return None
    return ("the package " + name + " that the application starts with -m has no __main__ "
            "module (" + ", ".join(where) + ")")

def _entry_problem(module, function):
    problem, spec = _find(module, "names in runtime.entry")
    if problem is None and not _binds(spec, function.partition(".")[0]):
        problem = ("the module " + module + " (" + spec.origin + ") defines no " +
                   function.partition(".")[0] + ", which runtime.entry names")
    return problem

# Whether the module's source binds `name` at its top level; true as well when that cannot be
# read (a compiled or built-in module, a star import, a module __getattr__).
def _binds(spec, name):
    import ast
    origin = spec.origin
    if not spec.has_location or not isinstance(origin, str) or not origin.endswith(".py"):
        return True
    try:
        with open(origin, "rb") as source:
            todo = list(ast.parse(source.read(), origin).body)
    except (OSError, SyntaxError, ValueError):
        return True
    while todo:
        node = todo.pop()
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            if node.name in (name, "__getattr__"):
                return True
        elif isinstance(node, (ast.Import, ast.ImportFrom)):
            for alias in node.names:
                if alias.name == "*" or (alias.asname or alias.name).partition(".")[0] == name:
                    return True
        else:
            for child in ast.iter_child_nodes(node):
                if isinstance(child, (ast.stmt, ast.excepthandler, ast.match_case)):
                    todo.append(child)
                elif any(isinstance(n, ast.Name) and isinstance(n.ctx, ast.Store) and
                         n.id == name for n in ast.walk(child)):
                    return True
    return False
)py";

// What the describe view needs beside the interpreter's own state.
struct DescribeAsk {
    int argument = -1;     // the launch argument of the script or -m module, when there is one
    std::string relative;  // the script, when its path is relative
    std::string module;    // the entry point's, when there is one
    std::string function;
};

// The names of the description's problem entries (DescribeEntries.h), as the hook writes them.
std::string describeNames() {
    using namespace dorxdescribe;
    std::string names;
    for (const auto& [variable, name] : {std::pair{"_PROBLEM", kProblem},
                                         {"_PROBLEM_KIND", kProblemKind},
                                         {"_PROBLEM_ARGUMENT", kProblemArgument},
                                         {"_PROBLEM_SETTING", kProblemSetting},
                                         {"_KIND_SCRIPT", kKindScript},
                                         {"_KIND_RELATIVE", kKindRelative},
                                         {"_KIND_MODULE", kKindModule},
                                         {"_KIND_ENTRY", kKindEntry}})
        names += std::string(variable) + " = \"" + name + "\"\n";
    return names;
}

std::string hookSource(const std::vector<std::string>& path, const char* saved,
                       const DescribeAsk* describe) {
    std::string entries;
    for (const std::string& entry : path)
        entries += bytesLiteral(entry) + ", ";
    std::string ask = "None";
    if (describe != nullptr)
        ask =
            "(" +
            (describe->argument < 0 ? std::string("None") : std::to_string(describe->argument)) +
            ", " +
            (describe->module.empty() ? std::string("None")
                                      : "(" + bytesLiteral(describe->module) + ", " +
                                            bytesLiteral(describe->function) + ")") +
            ", " +
            (describe->relative.empty() ? std::string("None") : bytesLiteral(describe->relative)) +
            ")";
    return std::string(kHookCode) +
           (describe != nullptr ? kDescribeCode + describeNames() : std::string()) + "_start([" +
           entries + "], " + (saved != nullptr ? bytesLiteral(saved) : std::string("None")) + ", " +
           ask + ")\n";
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

// What stops a launch before the interpreter starts, as the user's line says it and as the
// describe view reports it to the check.
struct Refusal {
    std::string where;  // the user's line's
    std::string what;
    const char* setting = nullptr;  // the configuration key it is about, when one is
    const char* kind = nullptr;     // its problem kind; a setting's when null
};

// Why the module search path cannot reach the interpreter; false when it can.
bool unreachablePath(const Settings& settings, const PythonEntry& entry,
                     const std::vector<std::string>& path, Refusal* refusal) {
    if (path.empty() || !pythonIgnoresModulePath(entry))
        return false;
    refusal->kind = dorxdescribe::kKindIsolated;
    if (!settings.path.empty())
        refusal->what = "runtime.path cannot reach an interpreter started with -E, -I or -S";
    else
        refusal->what = path[0] +
                        ", where -m finds the image's modules, cannot reach an interpreter "
                        "started with -E, -I or -S";
    return true;
}

// The code that calls an entry point as a generated console script does: sys.argv[0] the
// command as the user typed it (the first argument after the code), the function's result the
// exit status. Both names are dotted identifiers, checked by pythonEntryPoint.
std::string entryPointCode(const std::string& module, const std::string& function) {
    const std::string object = function.substr(0, function.find('.'));
    return "import sys; del sys.argv[0]; from " + module + " import " + object + "; sys.exit(" +
           function + "())";
}

// The argv index of the launch argument that names the entry's script or module; -1 for none.
int entryArgument(const PythonEntry& entry) {
    const bool named =
        entry.kind == PythonEntryKind::Script || entry.kind == PythonEntryKind::Module;
    return named ? static_cast<int>(entry.index) + 1 : -1;
}

// Fills `start` from the launch arguments and the runtime's settings, setting PYTHONPATH for
// the hook, which `describe` always needs. False with `*refusal` filled when the launch would
// stop before the interpreter starts; false with an empty one after telling the user why not.
bool planStart(int argc, char** argv, bool describe, Start* start, Refusal* refusal) {
    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    const Settings settings = takeSettings();
    const std::string home = settings.home.empty() ? kPrefix : settings.home;
    start->interpreter = home + "/bin/" + kInterpreterName;
    refusal->where = start->interpreter;
    if (settings.homeRefused) {
        dorxruntime::reportCannotStart(argv0, settings.home,
                                       "an interpreter outside the image, refused by a "
                                       "privileged launcher");
        return false;
    }
    // An entry point is the configuration's own, and found as a -m module is.
    if (settings.secure && settings.entry.empty() && !privilegedEntryNamed(settings, argc, argv))
        return false;
    const std::vector<std::string> launchArgs(argv + (argc > 0 ? 1 : 0), argv + argc);
    DescribeAsk ask;
    PythonEntry entry;
    const bool entryPoint = !settings.entry.empty();
    if (entryPoint) {
        // Every launch argument is the user's (the launcher library refuses runtime.args
        // beside the key); the module is found as -m finds one.
        if (!pythonEntryPoint(settings.entry, &ask.module, &ask.function)) {
            *refusal = {"runtime.entry",
                        "\"" + settings.entry +
                            "\" is not module:function, each a dotted name of identifiers",
                        "runtime.entry"};
            return false;
        }
        entry = {PythonEntryKind::Module, 0, ask.module, ""};
    } else {
        entry = pythonEntry(launchArgs);
        ask.argument = entryArgument(entry);
        if (entry.kind == PythonEntryKind::Script && entry.name.rfind('/', 0) != 0)
            ask.relative = entry.name;
    }
    const std::vector<std::string> path = pythonModulePath(settings.path, entry, applicationDir());
    if (unreachablePath(settings, entry, path, refusal))
        return false;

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
    // A console script's search path never holds the working directory.
    if (!settings.secure && (entryPoint || (!settings.inherit && workingDirectoryFirst(entry))))
        start->args.push_back("-P");
    // The launcher library names the launcher in argv[0] when the exec gave none.
    if (entryPoint)
        start->args.insert(start->args.end(), {"-c", entryPointCode(ask.module, ask.function),
                                               argv0 != nullptr ? argv0 : ""});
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
            storedZip("sitecustomize.py", hookSource(path, saved, describe ? &ask : nullptr)),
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

// The describe view of a launch that would stop before the interpreter starts.
void describeRefusal(const std::string& interpreter, const Refusal& refusal) {
    std::vector<std::pair<const char*, std::string>> entries{
        {"executable", interpreter},
        {dorxdescribe::kProblem, refusal.what},
        {dorxdescribe::kProblemKind, refusal.kind != nullptr      ? refusal.kind
                                     : refusal.setting != nullptr ? dorxdescribe::kKindSetting
                                                                  : ""}};
    if (refusal.setting != nullptr)
        entries.emplace_back(dorxdescribe::kProblemSetting, refusal.setting);
    std::string text;
    for (const auto& [name, value] : entries) {
        if (value.empty())
            continue;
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
    Refusal refusal;
    if (!planStart(argc, argv, describe, &start, &refusal)) {
        if (refusal.what.empty())
            return 1;
        if (describe) {
            describeRefusal(start.interpreter, refusal);
            return 0;
        }
        dorxruntime::reportCannotStart(argc > 0 ? argv[0] : nullptr, refusal.where, refusal.what);
        return 1;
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
    return dorxruntime::guarded([](int n, char** v) { return launch(n, v, false); }, argc, argv);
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
    return dorxruntime::guarded([](int n, char** v) { return launch(n, v, true); }, argc, argv);
}

static_assert(std::is_same_v<decltype(&QEL_Describe), QelLaunchFn>);
