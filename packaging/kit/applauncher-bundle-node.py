"""Lays out the node interpreter that an application image carries, and checks the image's
Node.js launchers against it.

Run by the build of a project that calls applauncher_add_package(... BUNDLE_NODE ...):

  python3.11 -I applauncher-bundle-node.py bundle --home <dir> --installed-home <path> ...
  python3.11 -I applauncher-bundle-node.py check --config <toml> ... --stamp <file>

`bundle` fills <dir> with

  bin/node                           the build machine's node, stripped, with a RUNPATH into lib/
  lib/<soname>                       every shared library it needs except glibc's (libstdc++,
                                     libgcc_s), from their Debian packages
  MANIFEST                           each file's origin: Debian package and version, or, for a
                                     file no package vouches for, its path, sha256 and version
  LICENSE                            node's licence, where node's own archives have it
  share/doc/<package>/copyright      the copyright file of every package it took files from

and writes the same CMake file (--info) as the Python bundle: the glibc version the files need,
for the .deb and the .rpm, and the image's own binaries that need a RUNPATH into the bundle.
node has its ICU data, its OpenSSL and its CA certificates built in, and finds nothing else
beside it. Libraries, RUNPATHs, the glibc floor and the manifest are made by the Python
bundle's functions, so that both bundles follow one rule.

A node that dpkg lists as a package's file is recorded as that package's only when the file is
the one the package shipped (its md5sum in the package's list); a node installed or replaced by
other means is recorded by what can be checked of it.

`check` reads each Node.js launcher's configuration and fails, with FILE:LINE:COLUMN messages,
when the launch would not use the carried node (runtime.home is not the bundle's).
"""

from __future__ import annotations

import argparse
import hashlib
import importlib.util
import os
import re
import shutil
import sys
import tomllib
from collections.abc import Sequence


def _python_bundle():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "applauncher-bundle-python.py")
    spec = importlib.util.spec_from_file_location("applauncher_bundle_python", path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[spec.name] = module  # dataclasses look their module up there
    spec.loader.exec_module(module)
    return module


common = _python_bundle()
BundleError = common.BundleError
HOME_IN_IMAGE = "lib/node"


def sha256(path: str) -> str:
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def shipped_by(path: str) -> tuple[str, str] | None:
    """The installed package (name, version) whose file `path` is, as the package shipped it;
    None when dpkg lists none, or the file differs from the package's."""
    for package in common.owners([path]).get(path, []):
        found = common.package_version(package)
        if found is None:
            continue
        sums = common.run(["dpkg-query", "--control-path", package, "md5sums"],
                          check=False).stdout.strip()
        if not sums or not os.path.isfile(sums):
            continue
        with open(path, "rb") as f:
            actual = hashlib.file_digest(f, "md5").hexdigest()
        with open(sums) as f:
            if any(line.split(None, 1) == [actual, path.lstrip("/")]
                   for line in (line.rstrip("\n") for line in f)):
                return found
    return None


def file_origin(bundle, path: str, version: str) -> object:
    """`path`'s origin: its package's, or where it came from and what it is."""
    found = shipped_by(path)
    if found is not None:
        return bundle.origin(found[0], "copied")
    listed = common.owners([path]).get(path, [])
    note = ("; dpkg lists it as a file of %s, but it is not the file that package shipped"
            % ", ".join(listed)) if listed else ""
    return common.Origin("-", version, "copied from %s (sha256 %s, version %s; from no Debian "
                                       "package%s)" % (path, sha256(path), version, note))


def node_version(node: str) -> str:
    version = common.run([node, "--version"]).stdout.strip()
    if not re.fullmatch(r"v[0-9]+\.[0-9]+\.[0-9]+\S*", version):
        raise BundleError("%s --version says %r, not a node version" % (node, version))
    return version


def bundle_command(args: argparse.Namespace) -> None:
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch is None or not epoch.isdigit():
        raise BundleError("SOURCE_DATE_EPOCH must be set to a number of seconds")
    if not os.path.isfile(args.license):
        raise BundleError("node's licence %s is missing: name it with BUNDLE_NODE LICENSE_FILE"
                          % args.license)
    home = os.path.abspath(args.home)
    if os.path.exists(home):
        shutil.rmtree(home)
    os.makedirs(home)
    bundle = common.Bundle(home)
    image_binaries = dict(pair.partition("=")[::2] for pair in args.image_binary)

    version = node_version(args.node)
    origin = file_origin(bundle, args.node, version)
    bundle.copy(args.node, "bin/node", origin)
    # node is built with its debugging information (98.9 MB); the image needs none of it.
    common.run(["strip", "--strip-unneeded", "--remove-section=.comment", bundle.path("bin/node")])
    origin = origin.made(origin.how + ", stripped")
    bundle.origins["bin/node"] = origin
    bundle.copy(args.license, "LICENSE", file_origin(bundle, args.license, version))

    glibc = common.glibc_sonames()
    bundled = common.copy_libraries(bundle, image_binaries, glibc)
    runpaths = common.set_runpaths(bundle, bundled, args.installed_home, image_binaries)
    made = bundle.origins["bin/node"].how
    if made.startswith("copied, RUNPATH "):
        bundle.origins["bin/node"] = origin.made(origin.how + made[len("copied"):])
    common.copy_copyrights(bundle)
    common.link_duplicates(bundle)
    common.write_manifest(bundle)
    floor, rpm = common.glibc_floor([bundle.path(rel) for rel in bundle.elf_files()]
                                    + list(image_binaries.values()), glibc)
    common.write_info(args.info, floor, rpm, args.installed_home, runpaths)
    common.set_times(home, int(epoch))


def check_config(config: str, image: str) -> list:
    with open(config, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    try:
        home = tomllib.loads(text).get("runtime", {}).get("home")
    except tomllib.TOMLDecodeError:
        return []  # the image check reports it with its place
    expected = "$APPDIR/" + HOME_IN_IMAGE
    if home is not None and os.path.normpath(str(home).replace("$APPDIR", image)) == \
            os.path.join(image, HOME_IN_IMAGE):
        return []
    line, column = common.key_position(text, "runtime", "home" if home is not None else None)
    what = "[runtime] names no home" if home is None else "runtime.home is %r" % home
    return [common.Problem(config, line, column,
                           "the image carries its node (BUNDLE_NODE) but %s, so the launch needs "
                           "a node the package does not depend on; set home = \"%s\" in "
                           "[runtime]" % (what, expected))]


def check_command(args: argparse.Namespace) -> None:
    problems = []
    for config in args.config:
        problems.extend(check_config(config, "/image"))
    if problems:
        raise BundleError("\n".join(str(problem) for problem in problems))
    with open(args.stamp, "w") as f:
        f.write("checked\n")


def parse_arguments(argv: Sequence[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Lay out an image's node.")
    commands = parser.add_subparsers(dest="command", required=True)
    bundle = commands.add_parser("bundle", help="fill the home")
    bundle.add_argument("--home", required=True, help="the directory to fill (emptied first)")
    bundle.add_argument("--installed-home", required=True,
                        help="where the directory lies once installed (for the RUNPATHs)")
    bundle.add_argument("--node", required=True, help="the node executable to carry")
    bundle.add_argument("--license", required=True, help="node's licence")
    bundle.add_argument("--image-binary", action="append", default=[], metavar="REL=FILE",
                        help="a binary of the image outside the bundle: its path relative to "
                             "the bundle's home and the file it is made from")
    bundle.add_argument("--info", required=True, help="the CMake file to write")
    check = commands.add_parser("check", help="check the image's Node.js launchers")
    check.add_argument("--config", action="append", default=[],
                       help="the configuration of a launcher of the node runtime")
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
                  else "applauncher-bundle-node: " + line, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
