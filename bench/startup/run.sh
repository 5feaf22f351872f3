#!/bin/sh
# Start-up speed and memory of the launcher, beside a floor and a model of one launch.
#
#   bench/startup/run.sh [BUILD_DIR]        (default: build/bench-startup)
#
# Configures BUILD_DIR (RelWithDebInfo) when it holds no build yet, builds what the benchmark
# runs, lays out an application image and a .deb installed into a private dpkg database (with
# dorx_pkgdb, the tests' own package databases), all inside one temporary directory, and prints
# one table. RUNS and WARMUP (environment) set the
# number of timed and warm-up runs per row (100 and 10). OTHER_PY_RUNTIME may name a second
# build of libqelpython.so (another commit's, say), whose image is measured in the Python rows
# beside the current one; OTHER_LAUNCHER a second launcher binary, whose `-s -c pass` image is
# measured beside the current one. ROWS=python runs the Python rows alone.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build/bench-startup}
runs=${RUNS:-100}
rows=${ROWS:-all}
warmup=${WARMUP:-10}

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORX_BENCHMARKS=ON >/dev/null
fi
if grep -q '^DORX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "run.sh: $build is a sanitizer build; its figures would mean nothing" >&2
    exit 2
fi
cmake --build "$build" --target startup_bench -j "$(nproc)" >/dev/null
build=$(cd "$build" && pwd)  # the plan's commands must be absolute paths

bench="$build/bench/startup"
work=$(mktemp -d "${TMPDIR:-/tmp}/dorx-startup-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

# The image: the launcher and the model side by side, each finding lib/libapplauncher.so
# two levels up.
mkdir -p "$work/image/bin" "$work/image/lib"
cp "$build/applauncher" "$work/image/bin/app"
cp "$bench/startup_model" "$work/image/bin/model"
cp "$bench/launcherlib/libapplauncher.so" "$bench/launcherlib/libbenchruntime.so" "$work/image/lib/"

# Python images of the product's own launcher library and runtime: one whose application is
# `-s -c pass` (the launcher's cost on top of the interpreter's own start), one that runs
# CPU-bound work (the interpreter's speed once the application runs).
cp "$here/cpu_bound.py" "$work/cpu_bound.py"
py_image() {  # directory, runtime library
    mkdir -p "$1/bin" "$1/lib/app"
    cp "$build/applauncher" "$1/bin/pypass"
    cp "$build/applauncher" "$1/bin/pycpu"
    cp "$build/launcherlib/libapplauncher.so" "$1/lib/"
    cp "$2" "$1/lib/libqelpython.so"
    printf '[runtime]\nlibrary = "$APPDIR/lib/libqelpython.so"\nargs = ["-s", "-c", "pass"]\n' \
        >"$1/lib/app/pypass.toml"
    printf '[runtime]\nlibrary = "$APPDIR/lib/libqelpython.so"\nargs = ["-s", "%s"]\n' \
        "$work/cpu_bound.py" >"$1/lib/app/pycpu.toml"
}
py_rows=no
if [ -x /usr/bin/python3.11 ]; then
    py_rows=yes
    py_image "$work/pyimage" "$build/runtimes/python/libqelpython.so"
    if [ -n "${OTHER_PY_RUNTIME:-}" ]; then
        py_image "$work/pyother" "$OTHER_PY_RUNTIME"
    fi
    if [ -n "${OTHER_LAUNCHER:-}" ]; then
        py_image "$work/pylauncher" "$build/runtimes/python/libqelpython.so"
        cp "$OTHER_LAUNCHER" "$work/pylauncher/bin/pypass"
    fi
else
    echo "run.sh: /usr/bin/python3.11 is missing: the Python rows are left out" >&2
fi

# A Perl image of the product's own launcher library and Perl runtime whose application is
# `-e 0`: the launcher's cost on top of perl's own start, the exec included.
perl_rows=no
if [ -x /usr/bin/perl ]; then
    perl_rows=yes
    mkdir -p "$work/plimage/bin" "$work/plimage/lib/app"
    cp "$build/applauncher" "$work/plimage/bin/plpass"
    cp "$build/launcherlib/libapplauncher.so" "$build/runtimes/perl/libqelperl.so" \
        "$work/plimage/lib/"
    cat >"$work/plimage/lib/app/plpass.toml" <<'EOF2'
[runtime]
library = "$APPDIR/lib/libqelperl.so"
args = ["-e", "0"]
EOF2
else
    echo "run.sh: /usr/bin/perl is missing: the Perl rows are left out" >&2
fi

# PATH holds only these directories: the real rpm and dpkg can answer only where they are
# linked in on purpose.
mkdir -p "$work/path-none" "$work/path-both"
pm_rows=yes
for tool in rpm dpkg dpkg-query dpkg-deb; do
    if [ ! -x "/usr/bin/$tool" ]; then
        echo "run.sh: /usr/bin/$tool is missing: the package manager rows are left out" >&2
        pm_rows=no
    fi
done

if [ "$pm_rows" = yes ]; then
    # dpkg -S and -L hand the work to dpkg-query, which it finds on PATH.
    for tool in rpm dpkg dpkg-query; do
        ln -s "/usr/bin/$tool" "$work/path-both/$tool"
    done

    # A .deb whose files lie inside the temporary directory, installed into a database of
    # its own; the dpkg and rpm on the launcher's PATH are wrappers that read private
    # databases (one /bin/sh exec more per query, for the model as for the launcher).
    prefix="$work/installed/opt/benchapp"
    path_deb=$("$build/harness/dorx_pkgdb" "$work/pm" dorx-bench-app \
        "$build/applauncher=$prefix/bin/app" "$bench/startup_model=$prefix/bin/model" \
        "$bench/launcherlib/libapplauncher.so=$prefix/lib/libapplauncher.so" \
        "$bench/launcherlib/libbenchruntime.so=$prefix/lib/libbenchruntime.so")
fi

# One row per line:
#   config ; program ; target ; memory limit KiB ; package ; environment ; command [; unlogged]
# where package is the record the launcher library must receive (name|type), or "-", and the
# target a ratio to the config's baseline or "+ms", the most the row may add to it.
# "shift" makes the benchmark's launcher library place the child's block where the parent's
# copy will not be, so every run rebases by a non-zero delta.
plan="$work/plan"
image="$work/image"
none="PATH=$work/path-none"
small_limit=$((1024 / 1024 + 2048))
{
    [ "$rows" = python ] || {
        echo "floor ; floor ; - ; - ; - ; $none ; $bench/startup_floor $image/lib/libbenchruntime.so"
        for size in 1024 65536 1048576 16777216 67108864; do
            case $size in
                1024) config="1 KiB, no pm"; target=1.15 ;;
                65536) config="64 KiB, no pm"; target=1.15 ;;
                1048576) config="1 MiB, no pm"; target=- ;;
                16777216) config="16 MiB, no pm"; target=1.10 ;;
                67108864) config="64 MiB, no pm"; target=1.10 ;;
            esac
            limit=$((size / 1024 + 2048))
            echo "$config ; model ; - ; - ; (null)|0 ; $none ; $image/bin/model $size shift"
            echo "$config ; applauncher ; $target ; $limit ; (null)|0 ; $none ; $image/bin/app $size shift"
        done
        # The same large blocks as one long argument string: what the launcher does per byte of
        # string (its checks of the received block) shows here and nowhere else.
        for size in 16777216 67108864; do
            config="$((size >> 20)) MiB as one argument, no pm"
            limit=$((size / 1024 + 2048))
            echo "$config ; model ; - ; - ; (null)|0 ; $none ; $image/bin/model $size shift text"
            echo "$config ; applauncher ; 1.10 ; $limit ; (null)|0 ; $none ; $image/bin/app $size shift text"
        done
    }
    if [ "$py_rows" = yes ]; then
        # The real runtime logs nothing; the interpreter alone is the baseline.
        config="python3.11 -s -c pass, no pm"
        echo "$config ; python3.11 ; - ; - ; - ; $none ; /usr/bin/python3.11 -s -c pass ; unlogged"
        echo "$config ; applauncher ; +1.0 ; - ; - ; $none ; $work/pyimage/bin/pypass ; unlogged"
        if [ -n "${OTHER_PY_RUNTIME:-}" ]; then
            echo "$config ; applauncher, other runtime ; - ; - ; - ; $none ; $work/pyother/bin/pypass ; unlogged"
        fi
        if [ -n "${OTHER_LAUNCHER:-}" ]; then
            echo "$config ; other launcher ; - ; - ; - ; $none ; $work/pylauncher/bin/pypass ; unlogged"
        fi
        # CPU time, not wall time: the work runs long enough for other load to show. The start
        # alone in CPU time tells the launch's share of the work's row.
        config="python3.11 -s -c pass in CPU ms, no pm"
        echo "$config ; python3.11 ; - ; - ; - ; $none ; /usr/bin/python3.11 -s -c pass ; unlogged ; cpu"
        echo "$config ; applauncher ; - ; - ; - ; $none ; $work/pyimage/bin/pypass ; unlogged ; cpu"
        if [ -n "${OTHER_LAUNCHER:-}" ]; then
            echo "$config ; other launcher ; - ; - ; - ; $none ; $work/pylauncher/bin/pypass ; unlogged ; cpu"
        fi
        config="CPU-bound work in CPU ms, no pm"
        echo "$config ; python3.11 ; - ; - ; - ; $none ; /usr/bin/python3.11 -s $work/cpu_bound.py ; unlogged ; cpu"
        echo "$config ; applauncher ; 1.02 ; - ; - ; $none ; $work/pyimage/bin/pycpu ; unlogged ; cpu"
        if [ -n "${OTHER_PY_RUNTIME:-}" ]; then
            echo "$config ; applauncher, other runtime ; - ; - ; - ; $none ; $work/pyother/bin/pycpu ; unlogged ; cpu"
        fi
    fi
    if [ "$perl_rows" = yes ] && [ "$rows" != python ]; then
        config="perl -e 0, no pm"
        echo "$config ; perl ; - ; - ; - ; $none ; /usr/bin/perl -e 0 ; unlogged"
        echo "$config ; applauncher ; +2.0 ; - ; - ; $none ; $work/plimage/bin/plpass ; unlogged"
    fi
    if [ "$pm_rows" = yes ] && [ "$rows" != python ]; then
        both="PATH=$work/path-both"
        deb="PATH=$path_deb"
        echo "1 KiB, rpm+dpkg, no owner ; model ; - ; - ; (null)|0 ; $both ; $image/bin/model 1024 shift"
        echo "1 KiB, rpm+dpkg, no owner ; applauncher ; 1.05 ; $small_limit ; (null)|0 ; $both ; $image/bin/app 1024 shift"
        echo "1 KiB, owned by a .deb ; model ; - ; - ; dorx-bench-app|2 ; $deb ; $prefix/bin/model 1024 shift"
        echo "1 KiB, owned by a .deb ; applauncher ; 1.05 ; $small_limit ; dorx-bench-app|2 ; $deb ; $prefix/bin/app 1024 shift"
    fi
} >"$plan"

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cpus," \
    "Linux $(uname -r), $(ldd --version | head -n1 | sed 's/.* //') glibc"
echo "launcher: $build/applauncher, needs: $(readelf -d "$build/applauncher" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | tr '\n' ' ')"
"$bench/startup_bench" --plan "$plan" --log "$work/log" --runs "$runs" --warmup "$warmup"
