"""Lays out the Python interpreter that an application image carries, and checks the image's
Python launchers against it.

Run by the build of a project that calls applauncher_add_package(... BUNDLE_PYTHON ...), with
the kit's interpreter (the one it copies):

  python3.11 -I applauncher-bundle-python.py bundle --home <dir> --installed-home <path> ...
  python3.11 -I applauncher-bundle-python.py check --home <dir> --image <dir> --config <toml> ...

`bundle` fills <dir> with

  bin/python3.11                     the interpreter, with a RUNPATH into lib/
  lib/python3.11/...                 its standard library, lib-dynload included, byte-compiled
  lib/python3/dist-packages/...      the application's Python dependencies, byte-compiled
  lib/<soname>                       every shared library those need, except glibc's
  MANIFEST                           each file's origin: Debian package and version
  share/doc/<package>/copyright      the copyright file of every package it took files from

and writes a CMake file (--info) with what the packages must say: the glibc version the files
need, for the .deb and the .rpm, and the image's own binaries that need a RUNPATH into the
bundle. The interpreter finds the standard library by itself: a copy of python3.11 at <home>/bin
beside <home>/lib/python3.11 takes <home> as its prefix, and its site module adds
<home>/lib/python3/dist-packages.

Shared libraries are found by asking the dynamic loader (ld.so --list) about every ELF file, so
the bundle holds what the loader would load, and nothing needs LD_LIBRARY_PATH. glibc's own
libraries are left out: they are the one thing an image expects of the system. Each RUNPATH
names the bundle's lib/ twice: relative to $ORIGIN, so that a copied image finds its own, and
absolute, where the package installs it, which the loader also follows in secure-execution mode
(a setuid copy of the launcher), where it ignores $ORIGIN.

A few standard-library modules are amended where they assume the build machine's layout (see
AMENDMENTS): the certificate store, the time zones, ensurepip's wheels and venv's advice.

`check` reads each Python launcher's configuration and fails, with FILE:LINE:COLUMN messages,
when the launch would not use the carried interpreter (no runtime.home) or when the
application's modules import, at their top level, a module the image does not hold.
"""

from __future__ import annotations

import argparse
import ast
import dataclasses
import hashlib
import importlib.machinery
import importlib.util
import os
import py_compile
import re
import shutil
import subprocess
import sys
import tomllib
from collections.abc import Iterable, Iterator, Sequence
from dataclasses import dataclass, field

LOADER = "/lib64/ld-linux-x86-64.so.2"
INTERPRETER = "/usr/bin/python3.11"
STDLIB = "/usr/lib/python3.11"
DIST_PACKAGES = ("/usr/lib/python3/dist-packages", "/usr/lib/python3.11/dist-packages")
INTERPRETER_PACKAGES = ("python3.11-minimal", "libpython3.11-minimal", "libpython3.11-stdlib")
GLIBC_PACKAGE = "libc6"
WHEELS = "/usr/share/python-wheels"
WHEEL_PACKAGES = ("python3-pip-whl", "python3-setuptools-whl")
BUNDLE_STDLIB = "lib/python3.11"
BUNDLE_SITE = "lib/python3/dist-packages"
HOME_IN_IMAGE = "lib/python"


class BundleError(Exception):
    """Why the bundle cannot be made, or the image cannot start; main prints it."""


@dataclass(frozen=True)
class Origin:
    """Where a file of the bundle comes from, as its MANIFEST line says."""

    package: str  # the Debian package, with its architecture where it has one; "-" for none
    version: str
    how: str

    def made(self, how: str) -> Origin:
        return dataclasses.replace(self, how=how)


@dataclass(frozen=True)
class Part:
    """A part of the standard library that the bundle leaves out unless KEEP names it."""

    name: str  # relative to lib/python3.11; a trailing * matches a prefix
    package: str | None  # the Debian package that ships it, where one does
    marker: str | None = None  # a file it cannot be without, relative to lib/python3.11


# What a running application does not need from the standard library: the test suites, the GUI
# and its demos, the development tools, the bootstrapper of pip. KEEP brings one back, taken
# from the package that ships it.
PARTS = (
    Part("test", "libpython3.11-testsuite", "test/__init__.py"),
    Part("idlelib", "idle-python3.11", "idlelib/__init__.py"),
    Part("tkinter", "python3-tk", "tkinter/__init__.py"),
    Part("turtle.py", "libpython3.11-stdlib", "turtle.py"),
    Part("turtledemo", None, "turtledemo/__init__.py"),
    Part("lib2to3", "python3-lib2to3", "lib2to3/__init__.py"),
    Part("ensurepip", "python3.11-venv", "ensurepip/__init__.py"),
    Part("distutils/tests", "libpython3.11-testsuite", "distutils/tests/__init__.py"),
    Part("unittest/test", "libpython3.11-testsuite", "unittest/test/__init__.py"),
    Part("ctypes/test", "libpython3.11-testsuite", "ctypes/test/__init__.py"),
    Part("sqlite3/test", None, "sqlite3/test/__init__.py"),
    Part("tkinter/test", "libpython3.11-testsuite", "tkinter/test/__init__.py"),
    Part("lib-dynload/_test*", "libpython3.11-stdlib"),
    Part("lib-dynload/_ctypes_test*", "libpython3.11-stdlib"),
    Part("lib-dynload/_xxtestfuzz*", "libpython3.11-stdlib"),
    Part("lib-dynload/xxlimited*", "libpython3.11-stdlib"),
    Part("lib-dynload/_tkinter*", "python3-tk"),
    Part("config-3.11-x86_64-linux-gnu", "libpython3.11-dev"),
)

# Appended to the bundled copies of standard-library modules (relative to lib/python3.11).
SSL_AMENDMENT = '''

# Amended by the build of the application image that carries this interpreter: OpenSSL's default
# store is Debian's /usr/lib/ssl, which other systems lack. There, the running system's own store
# is used, found where its distribution keeps it. SSL_CERT_FILE and SSL_CERT_DIR keep their
# meaning, except in secure-execution mode, where OpenSSL ignores them and so does this.
_APPLAUNCHER_STORES = (
    "/etc/ssl/certs/ca-certificates.crt",  # Debian, Ubuntu
    "/etc/pki/tls/certs/ca-bundle.crt",  # Fedora, RHEL
    "/etc/ssl/ca-bundle.pem",  # openSUSE
    "/etc/ssl/cert.pem",  # Arch, Alpine
)
_APPLAUNCHER_NO_STORE = (
    "python3.11: this system has no certificate store in " + ", ".join(_APPLAUNCHER_STORES)
    + ": TLS certificates cannot be verified; install its CA certificates package\\n")


def _applauncher_system_store():
    """The system's store where OpenSSL's default is missing: a path, "" for none, None when
    OpenSSL's default (or the caller's choice) holds."""
    file_variable, default_file, dir_variable, default_dir = _ssl.get_default_verify_paths()
    if os.path.exists(default_file) or os.path.isdir(default_dir):
        return None
    secure = os.getuid() != os.geteuid() or os.getgid() != os.getegid()
    if not secure and (os.environ.get(file_variable) or os.environ.get(dir_variable)):
        return None
    return next((path for path in _APPLAUNCHER_STORES if os.path.isfile(path)), "")


def _applauncher_set_default_verify_paths(self, _openssl=SSLContext.set_default_verify_paths):
    _openssl(self)
    store = _applauncher_system_store()
    if store:
        self.load_verify_locations(cafile=store)
    elif store == "":
        self._applauncher_no_store = True


def _applauncher_get_default_verify_paths(_openssl=get_default_verify_paths):
    paths = _openssl()
    store = _applauncher_system_store()
    if store and paths.cafile is None and paths.capath is None:
        return paths._replace(cafile=store)
    return paths


def _applauncher_said_no_store(handshake):
    def do_handshake(self, *args, **kwargs):
        try:
            return handshake(self, *args, **kwargs)
        except SSLCertVerificationError:
            global _APPLAUNCHER_NO_STORE
            if _APPLAUNCHER_NO_STORE and getattr(self.context, "_applauncher_no_store", False):
                sys.stderr.write(_APPLAUNCHER_NO_STORE)
                _APPLAUNCHER_NO_STORE = ""
            raise
    return do_handshake


SSLContext.set_default_verify_paths = _applauncher_set_default_verify_paths
get_default_verify_paths = _applauncher_get_default_verify_paths
SSLSocket.do_handshake = _applauncher_said_no_store(SSLSocket.do_handshake)
SSLObject.do_handshake = _applauncher_said_no_store(SSLObject.do_handshake)
'''

ZONEINFO_AMENDMENT = '''

# Amended by the build of the application image that carries this interpreter: on a system
# without time zone files, the error says so.
def _applauncher_load_tzdata(key, _load=load_tzdata):
    try:
        return _load(key)
    except ZoneInfoNotFoundError as error:
        from . import _tzpath
        import os
        if not any(os.path.isdir(path) for path in _tzpath.TZPATH):
            raise ZoneInfoNotFoundError(
                f"No time zone found with key {key}: this system has no time zone data in "
                + ", ".join(_tzpath.TZPATH) + "; install its tzdata package") from error
        raise


load_tzdata = _applauncher_load_tzdata
'''

ENSUREPIP_AMENDMENT = '''

# Amended by the build of the application image that carries this interpreter: the wheels of pip
# and setuptools lie beside this module, not in the build machine's /usr/share/python-wheels.
_WHEEL_PKG_DIR = os.path.join(os.path.dirname(__file__), "_bundled")
'''

VENV_AMENDMENT = '''

# Amended by the build of the application image that carries this interpreter, which holds no
# ensurepip: no system package can add one to it.
def _applauncher_setup_pip(self, context):
    sys.stderr.write(
        "Error: this Python is carried by an application image built without ensurepip, so it "
        "cannot install pip into the environment: create it with --without-pip, or build the "
        "image with BUNDLE_PYTHON KEEP ensurepip\\n")
    sys.exit(1)


EnvBuilder._setup_pip = _applauncher_setup_pip
'''


def run(argv: Sequence[str], check: bool = True) -> subprocess.CompletedProcess[str]:
    result = subprocess.run(argv, capture_output=True, text=True,
                            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C"})
    if check and result.returncode != 0:
        raise BundleError("%s failed (%d): %s"
                          % (" ".join(argv), result.returncode, result.stderr.strip()))
    return result


def package_files(package: str) -> list[str]:
    return run(["dpkg-query", "-L", package]).stdout.splitlines()


def package_version(package: str) -> tuple[str, str] | None:
    """The installed package's name (with its architecture where it has one) and version."""
    result = run(["dpkg-query", "-W", "-f", "${binary:Package}\t${Version}\t${db:Status-Status}\n",
                  package], check=False)
    lines = [line.split("\t") for line in result.stdout.splitlines() if line]
    lines = [line for line in lines if len(line) == 3 and line[2] == "installed"]
    if not lines:
        return None
    if len(lines) != 1:
        raise BundleError("package %s: expected one installed package, dpkg-query says %r"
                          % (package, result.stdout))
    return lines[0][0], lines[0][1]


def owners(paths: Iterable[str]) -> dict[str, list[str]]:
    """The Debian packages owning each of `paths` (patterns allowed), by path."""
    paths = sorted(set(paths))
    owner: dict[str, list[str]] = {}
    if not paths:
        return owner
    for line in run(["dpkg-query", "-S"] + paths, check=False).stdout.splitlines():
        m = re.match(r"^([^:]+(?::[a-z0-9]+)?(?:, [^:]+(?::[a-z0-9]+)?)*): (/.*)$", line)
        if m:
            owner[m.group(2)] = m.group(1).split(", ")
    return owner


def matches(rel: str, pattern: str) -> bool:
    if pattern.endswith("*"):
        return rel.startswith(pattern[:-1])
    return rel == pattern or rel.startswith(pattern + "/")


def is_elf(path: str) -> bool:
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def needed(path: str) -> list[str]:
    out = run(["readelf", "-d", "-W", path]).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


@dataclass
class Bundle:
    home: str
    origins: dict[str, Origin] = field(default_factory=dict)  # by path relative to home
    versions: dict[str, tuple[str, str]] = field(default_factory=dict)
    packages_used: set[str] = field(default_factory=set)

    def origin(self, package: str, how: str) -> Origin:
        if package not in self.versions:
            found = package_version(package)
            if found is None:
                raise BundleError("package %s is not installed" % package)
            self.versions[package] = found
        name, version = self.versions[package]
        self.packages_used.add(name)
        return Origin(name, version, how)

    def path(self, rel: str) -> str:
        return os.path.join(self.home, rel)

    def copy(self, source: str, rel: str, origin: Origin) -> None:
        target = self.path(rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(source, target)  # symlinks followed: the image holds the file itself
        # ELF files keep Debian's modes (the interpreter 0755, libraries and extension modules
        # 0644). Nothing else is run by its #! line: the standard library's command-line
        # modules are run with -m, and the #! line names an interpreter the system may lack.
        mode = os.stat(source).st_mode & 0o755 if is_elf(target) else 0o644
        os.chmod(target, mode)
        self.origins[rel] = origin

    def copy_package(self, package: str, base: str, target_base: str,
                     wanted=lambda rel: True) -> int:
        """Copies the files of `package` below `base` that `wanted` takes (by their path below
        it) to `target_base`; returns how many."""
        origin = self.origin(package, "copied")
        count = 0
        for path in package_files(package):
            if not path.startswith(base + "/") or os.path.isdir(path):
                continue
            rel = path[len(base) + 1:]
            if "/__pycache__/" in "/" + rel or not wanted(rel):
                continue
            if not os.path.exists(path):
                raise BundleError("%s of %s is missing" % (path, package))
            self.copy(path, os.path.join(target_base, rel), origin)
            count += 1
        return count

    def elf_files(self) -> list[str]:
        return sorted(rel for rel in self.origins if is_elf(self.path(rel)))

    def amend(self, rel: str, text: str) -> None:
        path = self.path(rel)
        with open(path, "a") as f:
            f.write(text)
        self.origins[rel] = self.origins[rel].made("copied, amended for other systems' layout")


def check_parts(keep: Sequence[str]) -> list[Part]:
    parts = {part.name: part for part in PARTS}
    for name in keep:
        if name not in parts:
            raise BundleError("KEEP %s: not one of the parts left out: %s"
                              % (name, " ".join(parts)))
    return [parts[name] for name in keep]


def copy_interpreter(bundle: Bundle, kept: Sequence[Part]) -> None:
    left_out = [part.name for part in PARTS if part not in kept]
    bundle.copy(INTERPRETER, "bin/python3.11", bundle.origin(INTERPRETER_PACKAGES[0], "copied"))
    for package in INTERPRETER_PACKAGES[1:]:
        bundle.copy_package(package, STDLIB, BUNDLE_STDLIB,
                            lambda rel: not any(matches(rel, p) for p in left_out))
    # A kept part comes from wherever Debian ships it: every installed package with files there.
    for part in kept:
        nested = [p for p in left_out if matches(p, part.name)]
        found = owners([os.path.join(STDLIB, part.name)])
        for package in sorted({package for packages in found.values() for package in packages}):
            bundle.copy_package(package, STDLIB, BUNDLE_STDLIB,
                                lambda rel: matches(rel, part.name)
                                and not any(matches(rel, p) for p in nested))
        marker = part.marker or part.name
        present = (os.path.exists(bundle.path(os.path.join(BUNDLE_STDLIB, marker)))
                   if part.marker else
                   any(matches(rel, os.path.join(BUNDLE_STDLIB, part.name))
                       for rel in bundle.origins))
        if not present:
            remedy = ("install %s on the build machine" % part.package if part.package
                      else "no Debian package of this Python ships it; remove it from KEEP")
            raise BundleError("KEEP %s: %s is not on the build machine; %s"
                              % (part.name, os.path.join(STDLIB, marker), remedy))
    if any(part.name == "ensurepip" for part in kept):
        copy_wheels(bundle)


def copy_wheels(bundle: Bundle) -> None:
    """The wheels ensurepip installs, from Debian's packages of them, beside the module."""
    for package in WHEEL_PACKAGES:
        if package_version(package) is None:
            raise BundleError("KEEP ensurepip: the wheel of %s is not on the build machine; "
                              "install %s" % (package.split("-")[1], package))
        bundle.copy_package(package, WHEELS, BUNDLE_STDLIB + "/ensurepip/_bundled",
                            lambda rel: rel.endswith(".whl"))
    bundle.amend(BUNDLE_STDLIB + "/ensurepip/__init__.py", ENSUREPIP_AMENDMENT)


def amend_stdlib(bundle: Bundle, kept: Sequence[Part]) -> None:
    bundle.amend(BUNDLE_STDLIB + "/ssl.py", SSL_AMENDMENT)
    bundle.amend(BUNDLE_STDLIB + "/zoneinfo/_common.py", ZONEINFO_AMENDMENT)
    if not any(part.name == "ensurepip" for part in kept):
        bundle.amend(BUNDLE_STDLIB + "/venv/__init__.py", VENV_AMENDMENT)


def copy_dependencies(bundle: Bundle, packages: Sequence[str], directories: Sequence[str]) -> None:
    for package in packages:
        if package_version(package) is None:
            raise BundleError("PACKAGES %s: the package is not installed on the build machine; "
                              "install it" % package)
        if not any(bundle.copy_package(package, base, BUNDLE_SITE) for base in DIST_PACKAGES):
            raise BundleError("PACKAGES %s: the package has no files in %s"
                              % (package, " or ".join(DIST_PACKAGES)))
    for directory in directories:
        directory = os.path.abspath(directory)
        origin = Origin("-", "-", "copied from " + directory)
        for root, dirs, files in os.walk(directory):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(files):
                if not name.endswith(".pyc"):
                    source = os.path.join(root, name)
                    bundle.copy(source, os.path.join(BUNDLE_SITE, os.path.relpath(source, directory)),
                                origin)


def glibc_sonames() -> set[str]:
    return {os.path.basename(path) for path in package_files(GLIBC_PACKAGE)
            if ".so" in os.path.basename(path) and not os.path.isdir(path)}


def loader_list(path: str) -> list[tuple[str, str]]:
    """The libraries the dynamic loader loads for `path`, as (soname, resolved path)."""
    result = run([LOADER, "--list", path], check=False)
    found = []
    for line in result.stdout.splitlines():
        line = line.strip()
        m = re.match(r"^(\S+) => (.+?) \(0x[0-9a-f]+\)$", line)
        if m:
            found.append((m.group(1), m.group(2)))
        elif re.match(r"^(\S+) => not found$", line):
            raise BundleError("%s needs %s, which the dynamic loader does not find"
                              % (path, line.split()[0]))
    if result.returncode != 0 and not found and "statically linked" not in result.stdout:
        raise BundleError("%s --list %s failed: %s" % (LOADER, path, result.stderr.strip()))
    return found


def library_candidates(resolved: str) -> list[str]:
    """The names dpkg may know a resolved library by (merged /usr, links to the real file)."""
    real = os.path.realpath(resolved)
    candidates = [resolved, os.path.join(os.path.dirname(resolved), os.path.basename(real)), real]
    for path in list(candidates):
        if path.startswith("/usr/lib/"):
            candidates.append(path[4:])
        elif path.startswith("/lib/"):
            candidates.append("/usr" + path)
    return candidates


def copy_libraries(bundle: Bundle, image_binaries: dict[str, str], glibc: set[str]) -> set[str]:
    """Copies what the loader loads for every ELF file, glibc's left to the system; returns the
    sonames."""
    libraries: dict[str, str] = {}
    for path in [bundle.path(rel) for rel in bundle.elf_files()] + list(image_binaries.values()):
        for soname, resolved in loader_list(path):
            if soname not in glibc and os.path.basename(resolved) not in glibc:
                libraries.setdefault(soname, resolved)
    candidates = {soname: library_candidates(path) for soname, path in libraries.items()}
    owner = owners(c for cs in candidates.values() for c in cs)
    for soname, resolved in sorted(libraries.items()):
        package = next((owner[c][0] for c in candidates[soname] if c in owner), None)
        if package is None:
            raise BundleError("no installed package owns %s (%s): its origin would be unknown"
                              % (soname, resolved))
        bundle.copy(resolved, os.path.join("lib", soname), bundle.origin(package, "copied"))
    return set(libraries)


def set_runpaths(bundle: Bundle, bundled: set[str], installed_home: str,
                 image_binaries: dict[str, str]) -> dict[str, str]:
    """Every bundled ELF file that needs a bundled library finds it through its RUNPATH; returns
    the RUNPATHs of the image's own binaries, set when they are installed."""
    libdir = bundle.path("lib")
    installed_libdir = os.path.join(installed_home, "lib")
    for rel in bundle.elf_files():
        path = bundle.path(rel)
        if not any(lib in bundled for lib in needed(path)):
            continue
        relative = os.path.relpath(libdir, os.path.dirname(path))
        runpath = ("$ORIGIN" if relative == "." else "$ORIGIN/" + relative) + ":" + installed_libdir
        run(["patchelf", "--set-rpath", runpath, path])
        bundle.origins[rel] = bundle.origins[rel].made("copied, RUNPATH " + runpath)
    # The image's binaries lie outside the bundle's directory: their path is taken where both
    # will be installed.
    runpaths = {}
    for rel, source in image_binaries.items():
        if any(lib in bundled for lib in needed(source)):
            where = os.path.dirname(os.path.normpath(os.path.join(installed_home, rel)))
            runpaths[rel] = ("$ORIGIN/" + os.path.relpath(installed_libdir, where) + ":"
                             + installed_libdir)
    return runpaths


def compile_sources(bundle: Bundle, installed_home: str) -> None:
    """Byte-compiled as the bundle will be installed, with hash-based .pyc files: the same
    sources give the same files, whatever their time stamps."""
    for rel in sorted(r for r in bundle.origins if r.endswith(".py")):
        source = bundle.path(rel)
        cfile = importlib.util.cache_from_source(source)
        py_compile.compile(source, cfile=cfile, dfile=os.path.join(installed_home, rel),
                           doraise=True,
                           invalidation_mode=py_compile.PycInvalidationMode.CHECKED_HASH)
        os.chmod(cfile, 0o644)
        bundle.origins[os.path.relpath(cfile, bundle.home)] = bundle.origins[rel].made(
            "compiled from " + rel)


def copy_copyrights(bundle: Bundle) -> None:
    for name in sorted(bundle.packages_used):
        plain = name.split(":")[0]
        source = "/usr/share/doc/%s/copyright" % plain
        if not os.path.exists(source):
            raise BundleError("package %s has no %s" % (name, source))
        bundle.copy(source, "share/doc/%s/copyright" % plain, bundle.origin(name, "copied"))


def link_duplicates(bundle: Bundle) -> None:
    """Files of the same content (Debian ships a few twice, and related packages share one
    copyright file) become relative links to the first of them: one copy in the image."""
    first: dict[str, str] = {}
    for rel in sorted(bundle.origins):
        path = bundle.path(rel)
        if os.path.islink(path) or os.path.getsize(path) == 0:
            continue
        with open(path, "rb") as f:
            content = hashlib.sha256(f.read()).hexdigest()
        if content not in first:
            first[content] = rel
            continue
        os.remove(path)
        os.symlink(os.path.relpath(bundle.path(first[content]), os.path.dirname(path)), path)
        origin = bundle.origins[rel]
        bundle.origins[rel] = origin.made(origin.how + ", linked to " + first[content])


def write_manifest(bundle: Bundle) -> None:
    path = bundle.path("MANIFEST")
    with open(path, "w") as f:
        f.write("# Origin of every file in this directory: path, Debian package, version, how it\n"
                "# was made. After a security update of one of these packages, rebuild the image.\n")
        for rel in sorted(bundle.origins):
            origin = bundle.origins[rel]
            f.write("%s\t%s\t%s\t%s\n" % (rel, origin.package, origin.version, origin.how))
    os.chmod(path, 0o644)


def glibc_floor(elf_files: Iterable[str], glibc: set[str]) -> tuple[str, list[tuple[str, str]]]:
    """The lowest libc6 version whose symbols every file's references are satisfied by, from
    libc6's symbols file as dpkg-shlibdeps reads it; and the (soname, version) pairs an rpm
    requires of glibc."""
    symbols_file = run(["dpkg-query", "--control-path", GLIBC_PACKAGE, "symbols"]).stdout.strip()
    minver: dict[str, str] = {}
    soname = None
    with open(symbols_file) as f:
        for line in f:
            if line.startswith(" ") and soname:
                fields = line.split()
                minver[fields[0]] = fields[1]
            elif line and line[0] not in "|*#":
                soname = line.split()[0]

    def key(version: str) -> tuple[int, ...]:
        return tuple(int(part) for part in re.findall(r"[0-9]+", version))

    floor = "0"
    rpm: set[tuple[str, str]] = set()
    for path in elf_files:
        out = run(["readelf", "--dyn-syms", "-W", "-V", path]).stdout
        rpm.update((lib, "") for lib in needed(path) if lib in glibc)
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
        for symbol, version in re.findall(r"\sUND\s+(\S+?)@([A-Z_]+[0-9.]*)", out):
            if not version.startswith("GLIBC_"):
                continue
            if version == "GLIBC_PRIVATE":
                raise BundleError("%s uses glibc's private symbol %s: it is tied to one glibc "
                                  "build" % (path, symbol))
            v = minver.get(symbol + "@" + version, version[len("GLIBC_"):])
            if key(v) > key(floor):
                floor = v
    return floor, sorted(rpm)


def write_info(path: str, floor: str, rpm: Sequence[tuple[str, str]], installed_home: str,
               runpaths: dict[str, str]) -> None:
    def quoted(text: str) -> str:
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$") + '"'

    rpm_requires = sorted("%s(%s)(64bit)" % (lib, ver) if ver else "%s()(64bit)" % lib
                          for lib, ver in rpm)
    with open(path, "w") as f:
        f.write("# Written by applauncher-bundle-python.py: what the image's packages declare.\n")
        f.write("set(APPLAUNCHER_BUNDLE_GLIBC %s)\n" % quoted(floor))
        f.write("set(APPLAUNCHER_BUNDLE_RPM_REQUIRES %s)\n"
                % " ".join(quoted(r) for r in rpm_requires))
        f.write("set(APPLAUNCHER_BUNDLE_HOME %s)\n" % quoted(installed_home.lstrip("/")))
        f.write("set(APPLAUNCHER_BUNDLE_RUNPATHS %s)\n"
                % " ".join(quoted(rel + "|" + rp) for rel, rp in sorted(runpaths.items())))


def set_times(home: str, stamp: int) -> None:
    for root, dirs, files in os.walk(home):
        for name in dirs + files:
            os.utime(os.path.join(root, name), (stamp, stamp), follow_symlinks=False)


def bundle_command(args: argparse.Namespace) -> None:
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None or not epoch.isdigit():
        raise BundleError("SOURCE_DATE_EPOCH must be set to a number of seconds")
    kept = check_parts(args.keep)
    home = os.path.abspath(args.home)
    if os.path.exists(home):
        shutil.rmtree(home)
    os.makedirs(home)
    bundle = Bundle(home)
    image_binaries = dict(pair.partition("=")[::2] for pair in args.image_binary)

    copy_interpreter(bundle, kept)
    amend_stdlib(bundle, kept)
    copy_dependencies(bundle, args.package, args.directory)
    glibc = glibc_sonames()
    bundled = copy_libraries(bundle, image_binaries, glibc)
    runpaths = set_runpaths(bundle, bundled, args.installed_home, image_binaries)
    compile_sources(bundle, args.installed_home)
    copy_copyrights(bundle)
    link_duplicates(bundle)
    write_manifest(bundle)
    floor, rpm = glibc_floor([bundle.path(rel) for rel in bundle.elf_files()]
                             + list(image_binaries.values()), glibc)
    write_info(args.info, floor, rpm, args.installed_home, runpaths)
    set_times(home, int(epoch))


# The check of the image's Python launchers.

@dataclass(frozen=True)
class Problem:
    file: str
    line: int
    column: int
    text: str  # what is wrong; what to change

    def __str__(self) -> str:
        return "%s:%d:%d: error: %s" % (self.file, self.line, self.column, self.text)


@dataclass(frozen=True)
class Entry:
    """What a configuration's runtime.args start: a module (-m), a script, or neither."""

    module: str | None = None
    script: str | None = None
    safe_path: bool = False  # -P or -I: no script directory in sys.path


def python_entry(args: Sequence[str]) -> Entry:
    """Reads python3.11's options: those with a value (-c, -m, -W, -X) take the rest of the
    argument or the next one."""
    safe = False
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "--" or not arg.startswith("-") or arg == "-":
            if arg == "--":
                i += 1
            script = args[i] if i < len(args) and args[i] != "-" else None
            return Entry(script=script, safe_path=safe)
        if arg.startswith("--"):
            i += 2 if arg == "--check-hash-based-pycs" else 1
            continue
        for j, letter in enumerate(arg[1:], 1):
            if letter in "PI":
                safe = True
            if letter in "cmWX":
                value = arg[j + 1:] or (args[i + 1] if i + 1 < len(args) else "")
                if letter == "c":
                    return Entry()
                if letter == "m":
                    return Entry(module=value, safe_path=safe)
                if not arg[j + 1:]:
                    i += 1
                break
        i += 1
    return Entry()


def key_position(text: str, table: str, key: str | None) -> tuple[int, int]:
    """The line and column of `key` in [table] (of the table's header when key is None or
    absent); 1:1 when the table is missing."""
    in_table = False
    header = (1, 1)
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if stripped.startswith("["):
            in_table = re.match(r"^\[\s*%s\s*\]" % re.escape(table), stripped) is not None
            if in_table:
                header = (number, line.index("[") + 1)
            continue
        if in_table and key and re.match(r"^\s*%s\s*=" % re.escape(key), line):
            return number, line.index(key) + 1
    return header


@dataclass
class Module:
    name: str
    path: str  # a .py file, an extension module, or a namespace package's directory
    is_package: bool


class Finder:
    """Finds modules as the bundled interpreter would, on a list of directories."""

    def __init__(self, directories: Sequence[str], builtins: Iterable[str]):
        self.directories = list(directories)
        self.builtins = set(builtins)
        self.suffixes = importlib.machinery.EXTENSION_SUFFIXES + [".py"]

    def find(self, name: str) -> Module | None:
        parts = name.split(".")
        if len(parts) == 1 and name in self.builtins:
            return Module(name, "", False)
        directories = self.directories
        module = None
        for depth, part in enumerate(parts):
            module = self.find_in(".".join(parts[:depth + 1]), part, directories)
            if module is None:
                return None
            if not module.is_package:
                return module if depth == len(parts) - 1 else None
            directories = [os.path.dirname(module.path) if module.path.endswith(".py")
                           else module.path]
        return module

    def inside_module(self, name: str) -> bool:
        """Whether a part of dotted `name` before its last is a module, not a package, or a
        package that makes its submodules itself (an importer on sys.meta_path, entries in
        sys.modules): what lies below it is not found in files."""
        parts = name.split(".")
        for depth in range(1, len(parts)):
            module = self.find(".".join(parts[:depth]))
            if module is None:
                return False
            if not module.is_package:
                return True
            if module.path.endswith(".py"):
                with open(module.path, "rb") as f:
                    if re.search(rb"sys\.meta_path|sys\.modules\[", f.read()):
                        return True
        return False

    def find_in(self, full: str, part: str, directories: Sequence[str]) -> Module | None:
        namespace = None
        for directory in directories:
            package = os.path.join(directory, part)
            init = os.path.join(package, "__init__.py")
            if os.path.isfile(init):
                return Module(full, init, True)
            for suffix in self.suffixes:
                if os.path.isfile(package + suffix):
                    return Module(full, package + suffix, False)
            if namespace is None and os.path.isdir(package):
                namespace = Module(full, package, True)
        return namespace


def top_level_imports(tree: ast.Module, module: Module,
                      main: bool) -> Iterator[tuple[ast.stmt, str, list[str]]]:
    """The imports a module makes whatever happens: those of its body (and, for the module that
    runs as __main__, of its `if __name__ == "__main__":` block), not those inside functions,
    conditions or try blocks. Yields the statement, the module it names (made absolute) and the
    names it takes from it."""
    body = list(tree.body)
    for statement in tree.body if main else []:
        if (isinstance(statement, ast.If) and isinstance(statement.test, ast.Compare)
                and isinstance(statement.test.left, ast.Name)
                and statement.test.left.id == "__name__"):
            body.extend(statement.body)
    package = module.name if module.is_package else module.name.rpartition(".")[0]
    for statement in body:
        if isinstance(statement, ast.Import):
            for alias in statement.names:
                yield statement, alias.name, []
        elif isinstance(statement, ast.ImportFrom):
            base = statement.module or ""
            if statement.level:
                anchor = package.split(".") if package else []
                if statement.level > 1:
                    anchor = anchor[:len(anchor) - statement.level + 1]
                base = ".".join(anchor + ([base] if base else []))
            if base:
                yield statement, base, [a.name for a in statement.names if a.name != "*"]


@dataclass
class ImageLayout:
    """Where the check reads the image and the bundle, and how it names their files."""

    image: str
    home: str
    origins: dict[str, str]  # a bundled file's source, by its path in the home
    image_sources: list[tuple[str, str]]  # (path in the image, source), from the image manifest

    def source(self, path: str) -> str:
        if path.startswith(self.home + "/"):
            return self.origins.get(os.path.relpath(path, self.home), path)
        rel = os.path.relpath(path, self.image)
        for inside, source in self.image_sources:
            if rel == inside:
                return source
            if rel.startswith(inside + "/"):
                return os.path.join(source, rel[len(inside) + 1:])
        return path

    def is_stdlib(self, path: str) -> bool:
        return path == "" or path.startswith(os.path.join(self.home, BUNDLE_STDLIB) + "/")


def read_layout(image: str, home: str, image_manifest: str | None) -> ImageLayout:
    origins: dict[str, str] = {}
    with open(os.path.join(home, "MANIFEST")) as f:
        for line in f:
            if line.startswith("#"):
                continue
            rel, package, _, how = line.rstrip("\n").split("\t")
            if not rel.startswith(BUNDLE_SITE + "/"):
                continue
            inside = rel[len(BUNDLE_SITE) + 1:]
            if how.startswith("copied from "):
                origins[rel] = os.path.join(how[len("copied from "):].split(",")[0], inside)
            elif package != "-":
                origins[rel] = next((os.path.join(base, inside) for base in DIST_PACKAGES
                                     if os.path.exists(os.path.join(base, inside))), rel)
    sources = []
    if image_manifest:
        with open(image_manifest) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 3:
                    sources.append((fields[1], fields[2]))
    return ImageLayout(image, home, origins, sources)


def suggested_package(name: str) -> str | None:
    top = name.split(".")[0]
    paths = [os.path.join(base, top + suffix) for base in DIST_PACKAGES
             for suffix in ("", ".py")]
    found = owners(p for p in paths if os.path.exists(p))
    return next((packages[0].split(":")[0] for packages in found.values()), None)


def missing_imports(layout: ImageLayout, finder: Finder, entry: Module) -> list[Problem]:
    """Follows the application's top-level imports through its own modules and those the bundle
    added (not the standard library), and reports each that names no module the image holds."""
    problems = []
    seen = {entry.path}
    queue = [entry]
    reported = set()
    while queue:
        module = queue.pop(0)
        if not module.path.endswith(".py"):
            continue
        with open(module.path, "rb") as f:
            source = f.read()
        try:
            tree = ast.parse(source, module.path)
        except SyntaxError:
            continue  # the byte-compilation of the image reports it
        for statement, name, names in top_level_imports(tree, module, module is entry):
            found = finder.find(name)
            if found is None and finder.inside_module(name):
                continue  # a module that sets up submodules of its own (os.path, six.moves)
            wanted = [found] if found else []
            if found and found.is_package:
                wanted.extend(m for m in (finder.find(name + "." + n) for n in names) if m)
            if found is None and (statement.lineno, name) not in reported:
                reported.add((statement.lineno, name))
                top = name.split(".")[0]
                if finder.find(top) is None:
                    package = suggested_package(name)
                    remedy = ("add the package that has it to BUNDLE_PYTHON PACKAGES%s, or its "
                              "directory to MODULE_DIRS"
                              % (" (%s)" % package if package else ""))
                else:
                    remedy = "the image's %s lacks it: bundle the version that has it" % top
                problems.append(Problem(
                    layout.source(module.path), statement.lineno, statement.col_offset + 1,
                    "%s imports %s, which the image does not hold; %s"
                    % (module.name, name, remedy)))
            # The parents of a module run before it.
            parts = name.split(".")
            wanted.extend(m for m in (finder.find(".".join(parts[:i]))
                                      for i in range(1, len(parts))) if m)
            for found in wanted:
                if found.path not in seen and not layout.is_stdlib(found.path):
                    seen.add(found.path)
                    queue.append(found)
    return problems


def check_config(config: str, layout: ImageLayout, builtins: Sequence[str]) -> list[Problem]:
    with open(config, "rb") as f:
        raw = f.read()
    text = raw.decode("utf-8", "replace")
    try:
        runtime = tomllib.loads(text).get("runtime", {})
    except tomllib.TOMLDecodeError:
        return []  # the image check reports it with its place
    home = runtime.get("home")
    expected = "$APPDIR/" + HOME_IN_IMAGE
    if home is None or os.path.normpath(str(home).replace("$APPDIR", layout.image)) != \
            os.path.join(layout.image, HOME_IN_IMAGE):
        line, column = key_position(text, "runtime", "home" if home is not None else None)
        what = ("[runtime] names no home" if home is None
                else "runtime.home is %r" % home)
        return [Problem(config, line, column,
                        "the image carries its Python interpreter (BUNDLE_PYTHON) but %s, so "
                        "the launch needs a python3.11 the package does not depend on; set "
                        "home = \"%s\" in [runtime]" % (what, expected))]

    args = [str(a) for a in runtime.get("args", [])]
    entry = python_entry(args)
    path = [str(p).replace("$APPDIR", layout.image) for p in runtime.get("path", [])]
    if entry.module and "path" not in runtime:
        path = [os.path.join(layout.image, "lib/app")]
    if entry.script:
        script = entry.script.replace("$APPDIR", layout.image)
        if not entry.safe_path:
            path.insert(0, os.path.dirname(script))
        start = Module("__main__", script, False)
    elif entry.module:
        start = None
    else:
        return []
    stdlib = os.path.join(layout.home, BUNDLE_STDLIB)
    finder = Finder(path + [stdlib, os.path.join(stdlib, "lib-dynload"),
                            os.path.join(layout.home, BUNDLE_SITE)], builtins)
    if start is None:
        start = finder.find(entry.module)
        if start is None:
            return []  # the image check reports a missing module
        if start.is_package:
            main = finder.find(entry.module + ".__main__")
            if main:
                start = Module(main.name, main.path, False)
        if not os.path.isfile(start.path):
            return []
    if not os.path.isfile(start.path):
        return []  # the image check reports a missing script
    return missing_imports(layout, finder, start)


def check_command(args: argparse.Namespace) -> None:
    layout = read_layout(os.path.abspath(args.image), os.path.abspath(args.home),
                         args.image_manifest)
    problems = []
    for config in args.config:
        problems.extend(check_config(config, layout, sys.builtin_module_names))
    if problems:
        raise BundleError("\n".join(str(problem) for problem in problems))
    with open(args.stamp, "w") as f:
        f.write("checked\n")


def parse_arguments(argv: Sequence[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Lay out an image's Python interpreter.")
    commands = parser.add_subparsers(dest="command", required=True)
    bundle = commands.add_parser("bundle", help="fill the home")
    bundle.add_argument("--home", required=True, help="the directory to fill (emptied first)")
    bundle.add_argument("--installed-home", required=True,
                        help="where the directory lies once installed (for the compiled names "
                             "and the RUNPATHs)")
    bundle.add_argument("--image-binary", action="append", default=[], metavar="REL=FILE",
                        help="a binary of the image outside the bundle: its path relative to "
                             "the bundle's home and the file it is made from")
    bundle.add_argument("--package", action="append", default=[],
                        help="a Debian package whose Python modules the application needs")
    bundle.add_argument("--directory", action="append", default=[],
                        help="a directory of Python modules the application needs")
    bundle.add_argument("--keep", action="append", default=[],
                        help="a part of the standard library left out by default, kept")
    bundle.add_argument("--info", required=True, help="the CMake file to write")
    check = commands.add_parser("check", help="check the image's Python launchers")
    check.add_argument("--home", required=True, help="the bundle's directory in the build tree")
    check.add_argument("--image", required=True, help="the image as the build lays it out")
    check.add_argument("--image-manifest", help="the kit's list of the image's files and sources")
    check.add_argument("--config", action="append", default=[],
                       help="the configuration of a launcher of the python runtime")
    check.add_argument("--stamp", required=True, help="written when the check passes")
    return parser.parse_args(argv)


def main(argv: Sequence[str]) -> int:
    args = parse_arguments(argv)
    try:
        if args.command == "bundle":
            bundle_command(args)
        else:
            check_command(args)
    except BundleError as error:
        for line in str(error).splitlines():
            print(line if re.match(r"^.+:\d+:\d+: error: ", line)
                  else "applauncher-bundle-python: " + line, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
