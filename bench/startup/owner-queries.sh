#!/bin/sh
# What the owner queries cost each start, on this machine as it stands: the sample built from the
# kit with the default launcher and with the one built with OWNER_QUERY OFF, started through its
# command with the real rpm and dpkg and copies of the system's own package databases.
#
#   bench/startup/owner-queries.sh [BUILD_DIR]     (default: build/bench-owner-queries)
#
# Two parts, each printed as a table:
#   1. Not installed (hyperfine): the image as cmake --install lays it out, which no package
#      owns, so the default launcher runs both queries (rpm -qf, then dpkg -S) before it takes
#      the default location; and each query alone, the installed package's file lists too.
#   2. Installed (startup_bench, interleaved rounds): the sample's .deb installed with the real
#      dpkg into a copy of the system's dpkg database, and its .rpm with the real rpm into a
#      database of its own, each under a root inside the temporary directory. The packaged
#      launcher is bound to its package; the "unbound" rows are a second install of the same
#      package whose launcher was put back as the kit builds it for cmake --install, as a kit
#      without binding packed it. Each row is compared with the OWNER_QUERY OFF launcher in the
#      same rounds (median of the per-round differences), with and without rpm on PATH.
#
# Configures BUILD_DIR (RelWithDebInfo) when it holds no build yet; everything else, the
# databases included, lives in one temporary directory. The system's own databases are only
# read. RUNS and WARMUP (environment) set the runs per row (100 and 10).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build/bench-owner-queries}
runs=${RUNS:-100}
warmup=${WARMUP:-10}

for tool in hyperfine rpm rpmbuild dpkg dpkg-query dpkg-deb cpack; do
    if ! command -v "$tool" >/dev/null; then
        echo "owner-queries.sh: $tool is missing" >&2
        exit 2
    fi
done
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DDORX_BENCHMARKS=ON >/dev/null
fi
if grep -q '^DORX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "owner-queries.sh: $build is a sanitizer build; its figures would mean nothing" >&2
    exit 2
fi
cmake --build "$build" -j "$(nproc)" >/dev/null
build=$(cd "$build" && pwd)
bench="$build/bench/startup/startup_bench"
if [ ! -x "$bench" ]; then
    echo "owner-queries.sh: $build has no startup_bench (configure it with DORX_BENCHMARKS=ON)" >&2
    exit 2
fi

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

# The installed packages. Each install has a root of its own, which the package is built for,
# and a database of its own: dpkg's a copy of the system's, so that dpkg -S reads as many file
# lists as on the machine itself.
unbound="$work/sample-ON/applauncher-dorx-hello/image/bin/hello"
for variant in bound unbound; do
    cpack --config "$work/sample-ON/CPackConfig.cmake" -G DEB -B "$work/out-deb-$variant" \
        -D CPACK_PACKAGING_INSTALL_PREFIX="$work/deb-$variant" >/dev/null 2>&1
    cpack --config "$work/sample-ON/CPackConfig.cmake" -G RPM -B "$work/out-rpm-$variant" \
        -D CPACK_PACKAGING_INSTALL_PREFIX="$work/rpm-$variant" >/dev/null 2>&1

    cp -a /var/lib/dpkg "$work/dpkg-$variant"
    dpkg --admindir="$work/dpkg-$variant" --log="$work/dpkg.log" --force-depends -i \
        "$work/out-deb-$variant"/dorx-hello_*_amd64.deb >/dev/null

    mkdir -p "$work/home-$variant"
    printf '%%_dbpath %s\n' "$work/rpmdb-$variant" >"$work/home-$variant/.rpmmacros"
    HOME="$work/home-$variant" rpm --initdb
    HOME="$work/home-$variant" rpm -i --nodeps \
        "$work/out-rpm-$variant"/dorx-hello-[0-9]*.x86_64.rpm 2>/dev/null
done
# A kit without binding packed the launcher as cmake --install lays it out.
for manager in deb rpm; do
    cp "$unbound" "$work/$manager-unbound/opt/dorx-hello/bin/hello"
done

echo
echo "Not installed, and the queries alone:"
# -i: neither query finds an owner, and both then end with status 1.
hyperfine --runs "$runs" --warmup "$warmup" --shell=none -i --style basic \
    --export-markdown "$work/table.md" \
    -n "sample, default launcher (rpm -qf, dpkg -S)" "$work/tree-ON/usr/bin/dorx-hello" \
    -n "sample, OWNER_QUERY OFF" "$work/tree-OFF/usr/bin/dorx-hello" \
    -n "rpm -qf alone" "rpm --queryformat %{NAME} -qf $launcher" \
    -n "dpkg -S alone" "dpkg -S $launcher" \
    -n "dpkg-query -L dorx-hello alone (installed)" \
    "env DPKG_ADMINDIR=$work/dpkg-bound dpkg-query -L dorx-hello" \
    -n "rpm -ql dorx-hello alone (installed)" "env HOME=$work/home-bound rpm -ql dorx-hello" \
    >/dev/null
cat "$work/table.md"

# PATH for the launcher: the real programs, with and without rpm.
mkdir -p "$work/path-all" "$work/path-no-rpm"
for tool in rpm dpkg dpkg-query; do
    ln -s "/usr/bin/$tool" "$work/path-all/$tool"
done
for tool in dpkg dpkg-query; do
    ln -s "/usr/bin/$tool" "$work/path-no-rpm/$tool"
done

# startup_bench's plan: config ; program ; target ; limit ; package ; environment ; command ;
# unlogged. dpkg and dpkg-query take their database from DPKG_ADMINDIR, rpm from HOME's macros.
off="$work/tree-OFF/usr/bin/dorx-hello"
plan="$work/plan"
{
    for path in all no-rpm; do
        case $path in
            all) config=".deb installed, rpm on PATH" ;;
            no-rpm) config=".deb installed, no rpm" ;;
        esac
        env_of() { echo "PATH=$work/path-$path DPKG_ADMINDIR=$work/dpkg-$1 HOME=$work/home LC_ALL=C"; }
        echo "$config ; OWNER_QUERY OFF ; - ; - ; - ; $(env_of bound) ; $off ; unlogged"
        for variant in bound unbound; do
            echo "$config ; $variant ; - ; - ; - ; $(env_of $variant) ; $work/deb-$variant/usr/bin/dorx-hello ; unlogged"
        done
    done
    config=".rpm installed, dpkg on PATH"
    echo "$config ; OWNER_QUERY OFF ; - ; - ; - ; PATH=$work/path-all HOME=$work/home-bound LC_ALL=C ; $off ; unlogged"
    for variant in bound unbound; do
        echo "$config ; $variant ; - ; - ; - ; PATH=$work/path-all DPKG_ADMINDIR=$work/dpkg-$variant HOME=$work/home-$variant LC_ALL=C ; $work/rpm-$variant/usr/bin/dorx-hello ; unlogged"
    done
} >"$plan"

# Each row's launcher must have taken its package's library by the road it claims: the bound
# rows by the one file-list query, the unbound ones by the owner search.
while IFS=';' read -r config program _ _ _ environment command _; do
    program=$(echo "$program" | sed 's/^ *//; s/ *$//')
    [ "$program" = "OWNER_QUERY OFF" ] && continue
    # shellcheck disable=SC2086
    records=$(env -i $environment QUARNEL_DEBUG=true $command 2>&1 >/dev/null)
    case $program in
        bound) wanted="binding confirmed" ;;
        unbound) wanted="owner pkg: (dorx-hello" ;;
    esac
    if ! echo "$records" | grep -q "$wanted"; then
        echo "owner-queries.sh:$config / $program: the launcher did not take its road:" >&2
        echo "$records" >&2
        exit 1
    fi
done <"$plan"

echo
echo "Installed, started through /usr/bin/dorx-hello of the package's root:"
"$bench" --plan "$plan" --log "$work/bench.log" --runs "$runs" --warmup "$warmup"
