#!/bin/sh
# Size and start-up of an image that carries its interpreter (examples/yamllint-bundled), beside
# the system's python3.11 and yamllint.
#
#   bench/bundled-python/run.sh [BUILD_DIR]        (default: build/bench-startup)
#
# Configures BUILD_DIR (RelWithDebInfo) when it holds no build yet, installs the kit from it
# into a temporary directory, builds the example from the kit, packs its .deb and .rpm, installs
# its image into a tree there, and prints the sizes, then one table of start-up times made by
# the start-up benchmark's runner (interleaved rounds, order rotated; see docs/benchmarks.md):
# the interpreter's own start, yamllint run by each interpreter, and the bundled image's
# command beside both the same module run by the system's python3.11 and the system's
# /usr/bin/yamllint (whose entry script looks yamllint up in the installed distributions).
# RUNS and WARMUP (environment) set the number of timed and warm-up runs per row (100 and 10).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build/bench-startup}
runs=${RUNS:-100}
warmup=${WARMUP:-10}

for tool in /usr/bin/python3.11 /usr/bin/yamllint /usr/bin/patchelf /usr/bin/dpkg-deb; do
    if [ ! -x "$tool" ]; then
        echo "run.sh: $tool is missing (scripts/install-deps installs it)" >&2
        exit 2
    fi
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDORX_BENCHMARKS=ON >/dev/null
fi
if grep -q '^DORX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "run.sh: $build is a sanitizer build; its figures would mean nothing" >&2
    exit 2
fi
cmake --build "$build" --target startup_bench -j "$(nproc)" >/dev/null
build=$(cd "$build" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/dorx-bundled-XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

cmake --install "$build" --component sdk --prefix "$work/kit" >/dev/null
cmake -S "$source_dir/examples/yamllint-bundled" -B "$work/example" \
    -DCMAKE_PREFIX_PATH="$work/kit" >/dev/null
cmake --build "$work/example" >/dev/null
HOME="$work" cpack --config "$work/example/CPackConfig.cmake" -B "$work/out" >/dev/null
cmake --install "$work/example" --component dorx-yamllint-bundled --prefix "$work/tree" >/dev/null

image="$work/tree/opt/dorx-yamllint-bundled"
deb=$(ls "$work"/out/*.deb)
rpm=$(ls "$work"/out/*.rpm)
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB", b / 1048576 }'; }
echo "image, installed: $(mib "$(du -sb "$image" | cut -f1)") ($(du -sh "$image" | cut -f1) on disk)"
echo "  of which lib/python: $(mib "$(du -sb "$image/lib/python" | cut -f1)"),"\
     "lib/python/lib/python3.11: $(mib "$(du -sb "$image/lib/python/lib/python3.11" | cut -f1)"),"\
     "shared libraries: $(mib "$(cat "$image"/lib/python/lib/*.so* | wc -c)")"
echo ".deb: $(mib "$(stat -c %s "$deb")") (Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB)"
echo ".rpm: $(mib "$(stat -c %s "$rpm")")"
echo

printf 'a: 1\nb: [1, 2]\n' >"$work/good.yaml"
mkdir -p "$work/path-none"
env="PATH=$work/path-none HOME=/dev/null"
python="$image/lib/python/bin/python3.11"
cat >"$work/plan" <<EOF2
python3.11 -s -c pass;python3.11;-;-;-;$env;/usr/bin/python3.11 -s -c pass;unlogged
python3.11 -s -c pass;bundled python3.11;-;-;-;$env;$python -s -c pass;unlogged
-P -m yamllint good.yaml;python3.11;-;-;-;$env;/usr/bin/python3.11 -P -m yamllint $work/good.yaml;unlogged
-P -m yamllint good.yaml;bundled python3.11;-;-;-;$env;$python -P -m yamllint $work/good.yaml;unlogged
-P -m yamllint good.yaml;bundled image, no pm;-;-;-;$env;$work/tree/usr/bin/dorx-yamllint-bundled $work/good.yaml;unlogged
/usr/bin/yamllint good.yaml;python3.11;-;-;-;$env;/usr/bin/python3.11 /usr/bin/yamllint $work/good.yaml;unlogged
/usr/bin/yamllint good.yaml;bundled image, no pm;-;-;-;$env;$work/tree/usr/bin/dorx-yamllint-bundled $work/good.yaml;unlogged
EOF2
"$build/bench/startup/startup_bench" --plan "$work/plan" --log "$work/log" --runs "$runs" --warmup "$warmup"
