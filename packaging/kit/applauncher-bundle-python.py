"""Lays out the Python interpreter that an application image carries.

Run by the build of a project that calls applauncher_add_package(... BUNDLE_PYTHON ...), with
the kit's interpreter (the one it copies):

  python3.11 -I applauncher-bundle-python.py --home <dir> --installed-home <path> [options]

<dir> receives

  bin/python3.11                     the interpreter, with a RUNPATH into lib/
  lib/python3.11/...                 its standard library, lib-dynload included, byte-compiled
  lib/python3/dist-packages/...      the application's Python dependencies, byte-compiled
  lib/<soname>                       every shared library those need, except glibc's
  MANIFEST                           each file's origin: Debian package and version
  share/doc/<package>/copyright      the copyright file of every package it took files from

and the build directory a CMake file (--info) with what the packages must say: the glibc
version the files need, for the .deb and the .rpm, and the image's own binaries that need a
RUNPATH into the bundle. The interpreter finds the standard library by itself: a copy of
python3.11 at <home>/bin beside <home>/lib/python3.11 takes <home> as its prefix, and its site
module adds <home>/lib/python3/dist-packages.

Shared libraries are found by asking the dynamic loader (ld.so --list) about every ELF file, so
the bundle holds what the loader would load, and nothing needs LD_LIBRARY_PATH. glibc's own
libraries are left out: they are the one thing an image expects of the system.
"""

import argparse
import hashlib
import importlib.util
import os
import py_compile
import re
import shutil
import subprocess
import sys

LOADER = "/lib64/ld-linux-x86-64.so.2"
INTERPRETER = "/usr/bin/python3.11"
STDLIB = "/usr/lib/python3.11"
DIST_PACKAGES = ("/usr/lib/python3/dist-packages", "/usr/lib/python3.11/dist-packages")
INTERPRETER_PACKAGES = ("python3.11-minimal", "libpython3.11-minimal", "libpython3.11-stdlib")
GLIBC_PACKAGE = "libc6"

# What a running application does not need from the standard library: the test suites, the GUI
# and its demos, the development tools. Names are relative to lib/python3.11; --keep brings one
# back.
DEFAULT_EXCLUDES = (
    "test", "idlelib", "tkinter", "turtle.py", "turtledemo", "lib2to3", "ensurepip",
    "distutils/tests", "unittest/test", "ctypes/test", "sqlite3/test", "tkinter/test",
    "lib-dynload/_test*", "lib-dynload/_ctypes_test*", "lib-dynload/_xxtestfuzz*",
    "lib-dynload/xxlimited*", "lib-dynload/_tkinter*", "config-3.11-x86_64-linux-gnu",
)


def fail(message):
    print("applauncher-bundle-python: " + message, file=sys.stderr)
    sys.exit(1)


def run(argv, check=True):
    result = subprocess.run(argv, capture_output=True, text=True,
                            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C"})
    if check and result.returncode != 0:
        fail("%s failed (%d): %s" % (" ".join(argv), result.returncode, result.stderr.strip()))
    return result


def package_files(package):
    return run(["dpkg-query", "-L", package]).stdout.splitlines()


def package_version(package):
    out = run(["dpkg-query", "-W", "-f", "${binary:Package}\t${Version}\n", package]).stdout
    lines = [line for line in out.splitlines() if line]
    if len(lines) != 1:
        fail("package %s: expected one installed package, dpkg-query says %r" % (package, out))
    name, version = lines[0].split("\t")
    return name, version


def excluded(rel, patterns):
    for pattern in patterns:
        if pattern.endswith("*"):
            if rel.startswith(pattern[:-1]):
                return True
        elif rel == pattern or rel.startswith(pattern + "/"):
            return True
    return False


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


class Bundle:
    def __init__(self, home):
        self.home = home
        self.origins = {}  # path relative to home -> (package, version, how)
        self.versions = {}
        self.packages_used = set()

    def origin(self, package):
        if package not in self.versions:
            self.versions[package] = package_version(package)
        return self.versions[package]

    def copy(self, source, rel, package, how="copied"):
        target = os.path.join(self.home, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)  # symlinks followed: the image holds the file itself
        # ELF files keep Debian's modes (the interpreter 0755, libraries and extension modules
        # 0644). Nothing else is run by its #! line: the standard library's command-line
        # modules are run with -m, and the #! line names an interpreter the system may lack.
        mode = os.stat(source).st_mode & 0o755 if is_elf(target) else 0o644
        os.chmod(target, mode)
        if package is None:
            self.origins[rel] = ("-", "-", how)
        else:
            name, version = self.origin(package)
            self.packages_used.add(name)
            self.origins[rel] = (name, version, how)

    def copy_package_python(self, package, excludes, base, target_base):
        count = 0
        for path in package_files(package):
            if not path.startswith(base + "/") or os.path.isdir(path):
                continue
            rel = path[len(base) + 1:]
            if excluded(rel, excludes) or "/__pycache__/" in "/" + rel:
                continue
            if not os.path.exists(path):
                fail("%s of %s is missing" % (path, package))
            self.copy(path, os.path.join(target_base, rel), package)
            count += 1
        return count


def link_duplicates(bundle):
    """Files of the same content (Debian ships a few twice, and related packages share one
    copyright file) become relative links to the first of them: one copy in the image."""
    first = {}
    for rel in sorted(bundle.origins):
        path = os.path.join(bundle.home, rel)
        if os.path.islink(path) or os.path.getsize(path) == 0:
            continue
        with open(path, "rb") as f:
            content = hashlib.sha256(f.read()).hexdigest()
        if content not in first:
            first[content] = rel
            continue
        os.remove(path)
        os.symlink(os.path.relpath(os.path.join(bundle.home, first[content]), os.path.dirname(path)),
                   path)
        package, version, how = bundle.origins[rel]
        bundle.origins[rel] = (package, version, how + ", linked to " + first[content])


def glibc_sonames():
    names = set()
    for path in package_files(GLIBC_PACKAGE):
        base = os.path.basename(path)
        if ".so" in base and not os.path.isdir(path):
            names.add(base)
    return names


def loader_list(path):
    """The libraries the dynamic loader loads for `path`, as (soname, resolved path)."""
    result = run([LOADER, "--list", path], check=False)
    found = []
    for line in result.stdout.splitlines():
        line = line.strip()
        m = re.match(r"^(\S+) => (.+?) \(0x[0-9a-f]+\)$", line)
        if m:
            found.append((m.group(1), m.group(2)))
        elif re.match(r"^(\S+) => not found$", line):
            fail("%s needs %s, which the dynamic loader does not find" % (path, line.split()[0]))
    if result.returncode != 0 and not found and "statically linked" not in result.stdout:
        fail("%s --list %s failed: %s" % (LOADER, path, result.stderr.strip()))
    return found


def owners(paths):
    """The Debian package owning each of `paths` (tried in order; the first known wins)."""
    out = run(["dpkg-query", "-S"] + sorted(set(paths)), check=False).stdout
    owner = {}
    for line in out.splitlines():
        m = re.match(r"^([^:, ]+(?::[a-z0-9]+)?): (/.*)$", line)
        if m:
            owner[m.group(2)] = m.group(1)
    return owner


def library_candidates(soname, resolved):
    real = os.path.realpath(resolved)
    candidates = [resolved, os.path.join(os.path.dirname(resolved), os.path.basename(real)), real]
    for path in list(candidates):
        if path.startswith("/usr/lib/"):
            candidates.append(path[4:])
        elif path.startswith("/lib/"):
            candidates.append("/usr" + path)
    return candidates


def needed(path):
    out = run(["readelf", "-d", "-W", path]).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def glibc_floor(elf_files, glibc):
    """The lowest libc6 version whose symbols every file's references are satisfied by, from
    libc6's symbols file as dpkg-shlibdeps reads it; and the (soname, version) pairs an rpm
    requires of glibc."""
    symbols_file = run(["dpkg-query", "--control-path", GLIBC_PACKAGE, "symbols"]).stdout.strip()
    minver = {}
    soname = None
    with open(symbols_file) as f:
        for line in f:
            if line.startswith(" ") and soname:
                fields = line.split()
                minver[fields[0]] = fields[1]
            elif line and line[0] not in "|*#":
                soname = line.split()[0]
    def key(version):
        return tuple(int(part) for part in re.findall(r"[0-9]+", version))

    floor = "0"
    rpm = set()
    for path in elf_files:
        libs = [lib for lib in needed(path) if lib in glibc]
        out = run(["readelf", "--dyn-syms", "-W", "-V", path]).stdout
        for lib in libs:
            rpm.add((lib, ""))
        # Version needs: the versions of each library the file asks for.
        current = None
        for line in out.splitlines():
            m = re.search(r"File: (\S+)", line)
            if m:
                current = m.group(1)
                continue
            m = re.search(r"Name: (\S+)\s+Flags", line)
            if m and current in glibc and not m.group(1).startswith("GLIBC_PRIVATE"):
                rpm.add((current, m.group(1)))
        for sym, version in re.findall(r"\sUND\s+(\S+?)@([A-Z_]+[0-9.]*)", out):
            if not version.startswith("GLIBC_"):
                continue
            if version == "GLIBC_PRIVATE":
                fail("%s uses glibc's private symbol %s: it is tied to one glibc build" % (path, sym))
            v = minver.get(sym + "@" + version, version[len("GLIBC_"):])
            if key(v) > key(floor):
                floor = v
    return floor, sorted(rpm)


def write_info(path, floor, rpm_requires, runpaths):
    def quoted(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'

    with open(path, "w") as f:
        f.write("# Written by applauncher-bundle-python.py: what the image's packages declare.\n")
        f.write("set(APPLAUNCHER_BUNDLE_GLIBC %s)\n" % quoted(floor))
        f.write("set(APPLAUNCHER_BUNDLE_RPM_REQUIRES %s)\n" % " ".join(quoted(r) for r in rpm_requires))
        f.write("set(APPLAUNCHER_BUNDLE_RUNPATHS %s)\n"
                % " ".join(quoted(rel + "|" + rp) for rel, rp in sorted(runpaths.items())))


def main():
    parser = argparse.ArgumentParser(description="Lay out an image's Python interpreter.")
    parser.add_argument("--home", required=True, help="the directory to fill (emptied first)")
    parser.add_argument("--installed-home", required=True,
                        help="where the directory lies once installed (for the compiled names)")
    parser.add_argument("--image-binary", action="append", default=[], metavar="REL=FILE",
                        help="a binary of the image outside the bundle: its path relative to the "
                             "bundle's home and the file it is made from")
    parser.add_argument("--package", action="append", default=[],
                        help="a Debian package whose Python modules the application needs")
    parser.add_argument("--directory", action="append", default=[],
                        help="a directory of Python modules the application needs")
    parser.add_argument("--keep", action="append", default=[],
                        help="a part of the standard library left out by default, kept")
    parser.add_argument("--info", required=True, help="the CMake file to write")
    args = parser.parse_args()

    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None or not epoch.isdigit():
        fail("SOURCE_DATE_EPOCH must be set to a number of seconds")
    for keep in args.keep:
        if keep not in DEFAULT_EXCLUDES:
            fail("--keep %s: not one of the parts left out: %s" % (keep, " ".join(DEFAULT_EXCLUDES)))
    excludes = [e for e in DEFAULT_EXCLUDES if e not in args.keep]

    home = os.path.abspath(args.home)
    if os.path.exists(home):
        shutil.rmtree(home)
    os.makedirs(home)
    bundle = Bundle(home)

    bundle.copy(INTERPRETER, "bin/python3.11", INTERPRETER_PACKAGES[0])
    for package in INTERPRETER_PACKAGES[1:]:
        bundle.copy_package_python(package, excludes, STDLIB, "lib/python3.11")
    for package in args.package:
        if not any(bundle.copy_package_python(package, [], base, "lib/python3/dist-packages")
                   for base in DIST_PACKAGES):
            fail("package %s has no files in %s" % (package, " or ".join(DIST_PACKAGES)))
    for directory in args.directory:
        directory = os.path.abspath(directory)
        for root, dirs, files in os.walk(directory):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(files):
                if name.endswith(".pyc"):
                    continue
                source = os.path.join(root, name)
                rel = os.path.relpath(source, directory)
                bundle.copy(source, os.path.join("lib/python3/dist-packages", rel), None,
                            "copied from " + directory)

    # Shared libraries: what the loader loads for each ELF file, glibc's left to the system.
    glibc = glibc_sonames()
    libdir = os.path.join(home, "lib")
    image_binaries = {}
    for pair in args.image_binary:
        rel, _, source = pair.partition("=")
        image_binaries[rel] = source
    elf = sorted(rel for rel in bundle.origins if is_elf(os.path.join(home, rel)))
    libraries = {}
    for rel in elf:
        for soname, resolved in loader_list(os.path.join(home, rel)):
            if soname not in glibc and os.path.basename(resolved) not in glibc:
                libraries.setdefault(soname, resolved)
    for rel, source in image_binaries.items():
        for soname, resolved in loader_list(source):
            if soname not in glibc and os.path.basename(resolved) not in glibc:
                libraries.setdefault(soname, resolved)
    candidates = {soname: library_candidates(soname, path) for soname, path in libraries.items()}
    owner = owners([c for cs in candidates.values() for c in cs])
    for soname, resolved in sorted(libraries.items()):
        package = next((owner[c] for c in candidates[soname] if c in owner), None)
        if package is None:
            fail("no installed package owns %s (%s): its origin would be unknown" % (soname, resolved))
        bundle.copy(resolved, os.path.join("lib", soname), package)

    # Every bundled ELF file that needs a bundled library finds it through its RUNPATH.
    bundled = set(libraries)
    runpaths = {}
    for rel in sorted(r for r in bundle.origins if is_elf(os.path.join(home, r))):
        path = os.path.join(home, rel)
        if not any(lib in bundled for lib in needed(path)):
            continue
        relative = os.path.relpath(libdir, os.path.dirname(path))
        runpath = "$ORIGIN" if relative == "." else "$ORIGIN/" + relative
        run(["patchelf", "--set-rpath", runpath, path])
        package, version, _ = bundle.origins[rel]
        bundle.origins[rel] = (package, version, "copied, RUNPATH " + runpath)
    # The image's binaries lie outside the bundle's directory: their path is taken where both
    # will be installed.
    installed_libdir = os.path.join(args.installed_home, "lib")
    for rel, source in image_binaries.items():
        if any(lib in bundled for lib in needed(source)):
            where = os.path.dirname(os.path.normpath(os.path.join(args.installed_home, rel)))
            runpaths[rel] = "$ORIGIN/" + os.path.relpath(installed_libdir, where)

    # Byte-compiled as the bundle will be installed, with hash-based .pyc files: the same
    # sources give the same files, whatever their time stamps.
    sources = sorted(r for r in bundle.origins if r.endswith(".py"))
    for rel in sources:
        source = os.path.join(home, rel)
        cfile = importlib.util.cache_from_source(source)
        py_compile.compile(source, cfile=cfile, dfile=os.path.join(args.installed_home, rel),
                           doraise=True,
                           invalidation_mode=py_compile.PycInvalidationMode.CHECKED_HASH)
        os.chmod(cfile, 0o644)
        package, version, _ = bundle.origins[rel]
        bundle.origins[os.path.relpath(cfile, home)] = (package, version, "compiled from " + rel)

    # The copyright files of every package the bundle took files from.
    for name in sorted(bundle.packages_used):
        plain = name.split(":")[0]
        source = "/usr/share/doc/%s/copyright" % plain
        if not os.path.exists(source):
            fail("package %s has no %s" % (name, source))
        rel = "share/doc/%s/copyright" % plain
        bundle.copy(source, rel, name)

    link_duplicates(bundle)

    with open(os.path.join(home, "MANIFEST"), "w") as f:
        f.write("# Origin of every file in this directory: path, Debian package, version, how it\n"
                "# was made. After a security update of one of these packages, rebuild the image.\n")
        for rel in sorted(bundle.origins):
            package, version, how = bundle.origins[rel]
            f.write("%s\t%s\t%s\t%s\n" % (rel, package, version, how))
    os.chmod(os.path.join(home, "MANIFEST"), 0o644)

    elf_all = [os.path.join(home, r) for r in bundle.origins if is_elf(os.path.join(home, r))]
    floor, rpm = glibc_floor(elf_all + list(image_binaries.values()), glibc)
    rpm_requires = sorted("%s(%s)(64bit)" % (lib, ver) if ver else "%s()(64bit)" % lib
                          for lib, ver in rpm)
    write_info(args.info, floor, rpm_requires, runpaths)

    stamp = int(epoch)
    for root, dirs, files in os.walk(home):
        for name in dirs + files:
            os.utime(os.path.join(root, name), (stamp, stamp), follow_symlinks=False)


if __name__ == "__main__":
    main()
