#!/bin/sh
# What the owner queries cost each start, on this machine as it stands: the sample image built
# from the kit twice, with the default launcher and with the one built with OWNER_QUERY OFF,
# each started through its command on PATH with the real rpm and dpkg and the system's own dpkg
# database. Neither package manager owns the image, so the default launcher runs both queries
# (rpm -qf, then dpkg -S) before it takes the default location. The queries alone are timed
# too.
#
#   bench/startup/owner-queries.sh [BUILD_DIR]     (default: build/bench-owner-queries)
#
# Configures BUILD_DIR (RelWithDebInfo) when it holds no build yet; everything else, rpm's
# database included (Debian's rpm keeps it in ~/.rpmdb), lives in one temporary directory.
# RUNS and WARMUP (environment) set hyperfine's runs per row (100 and 10).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build/bench-owner-queries}
runs=${RUNS:-100}
warmup=${WARMUP:-10}

for tool in hyperfine rpm dpkg; do
    if ! command -v "$tool" >/dev/null; then
        echo "owner-queries.sh: $tool is missing" >&2
        exit 2
    fi
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DDORX_BENCHMARKS=OFF >/dev/null
fi
if grep -q '^DORX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "owner-queries.sh: $build is a sanitizer build; its figures would mean nothing" >&2
    exit 2
fi
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/dorx-owner-queries-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

cmake --install "$build" --component sdk --prefix "$work/kit" >/dev/null
for query in ON OFF; do
    cmake -S "$source_dir/sample" -B "$work/sample-$query" -DCMAKE_PREFIX_PATH="$work/kit" \
        -DAPPLAUNCHER_OWNER_QUERY=$query >/dev/null
    cmake --build "$work/sample-$query" >/dev/null
    cmake --install "$work/sample-$query" --component dorx-hello --prefix "$work/tree-$query" \
        >/dev/null
done
launcher="$work/tree-ON/opt/dorx-hello/bin/hello"

# The system's PATH and package databases; rpm's per-user database in the temporary HOME.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work/home" LC_ALL=C
mkdir -p "$HOME"
rpm --queryformat '%{NAME}' -qf "$launcher" >/dev/null 2>&1 || true

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), $(nproc) cpus," \
    "Linux $(uname -r)"
echo "dpkg database: $(ls /var/lib/dpkg/info/*.list | wc -l) packages," \
    "$(cat /var/lib/dpkg/info/*.list | wc -l) files; rpm database: $(rpm -qa | wc -l) packages"
# -i: neither query finds an owner, and both then end with status 1.
hyperfine --runs "$runs" --warmup "$warmup" --shell=none -i --style basic \
    --export-markdown "$work/table.md" \
    -n "sample, default launcher (rpm -qf, dpkg -S)" "$work/tree-ON/usr/bin/dorx-hello" \
    -n "sample, OWNER_QUERY OFF" "$work/tree-OFF/usr/bin/dorx-hello" \
    -n "rpm -qf alone" "rpm --queryformat %{NAME} -qf $launcher" \
    -n "dpkg -S alone" "dpkg -S $launcher" >/dev/null
cat "$work/table.md"
