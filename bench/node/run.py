#!/usr/bin/env python3
"""Start times of Node.js images beside node itself.

    bench/node/run.py DIR [RUNS]

DIR holds what the rows start (see docs/benchmarks.md, "Node.js applications"): img-e0,
img-e0path and img-cjs (small images of the build's launcher, launcher library and Node.js
runtime), root/ with the two npm examples installed from the kit, and ok.md. Every row runs
once per round, in an order rotated every round, after five warm-up rounds; each prints its
median, min and max in ms, spawn to exit, with PATH pointing nowhere (no owner query).
"""
import subprocess, sys, time, statistics
B = sys.argv[1]
env = {"PATH": "/nonexistent", "HOME": "/dev/null"}
P = B + "/root/opt/dorx-prettier/lib/app/prettier/node_modules/prettier/bin/prettier.cjs"
M = B + "/root/opt/dorx-markdownlint-cli2/lib/app/markdownlint-cli2/node_modules/markdownlint-cli2/markdownlint-cli2-bin.mjs"
rows = [
  ("node -e 0", ["/usr/bin/node", "-e", "0"], {}),
  ("image -e 0", [B + "/img-e0/bin/app"], {}),
  ("image -e 0, runtime.path", [B + "/img-e0path/bin/app"], {}),
  ("node main.js, NODE_PATH", ["/usr/bin/node", B + "/img-cjs/lib/app/main.js"], {"NODE_PATH": B + "/img-cjs/lib/app/mods"}),
  ("image main.js, runtime.path", [B + "/img-cjs/bin/app"], {}),
  ("node prettier --version", ["/usr/bin/node", P, "--version"], {}),
  ("dorx-prettier --version", [B + "/root/usr/bin/dorx-prettier", "--version"], {}),
  ("node markdownlint-cli2 ok.md", ["/usr/bin/node", M, B + "/ok.md"], {}),
  ("dorx-markdownlint-cli2 ok.md", [B + "/root/usr/bin/dorx-markdownlint-cli2", B + "/ok.md"], {}),
]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
times = {name: [] for name, _, _ in rows}
for r in range(runs + 5):
    order = rows[r % len(rows):] + rows[:r % len(rows)]
    for name, argv, extra in order:
        e = dict(env); e.update(extra)
        t = time.perf_counter()
        subprocess.run(argv, env=e, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=B, check=True)
        if r >= 5:
            times[name].append((time.perf_counter() - t) * 1000)
for name, _, _ in rows:
    v = times[name]
    print(f"| {name} | {statistics.median(v):.1f} | {min(v):.1f} | {max(v):.1f} |")
