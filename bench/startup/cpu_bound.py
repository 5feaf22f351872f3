# CPU-bound pure-Python work for the start-up benchmark's CPU row: recursion, json, sorting and
# regular expressions, the same work on every run. About half a second in all, so that the
# launch's own start (a few milliseconds of CPU time) is a small share of the row.
import json
import random
import re


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def main():
    rng = random.Random(1)
    total = fib(26)
    records = [{"id": i, "name": "item-%d" % i, "tags": ["a", "b", str(i % 7)],
                "score": rng.random()} for i in range(4000)]
    for _ in range(15):
        text = json.dumps(records)
        total += len(json.loads(text))
    numbers = [rng.randrange(1 << 30) for _ in range(60000)]
    for _ in range(10):
        total += sorted(numbers)[len(numbers) // 2] & 1
        total += len(sorted(records, key=lambda r: (r["tags"][2], -r["score"])))
    pattern = re.compile(r"(\w+)-(\d+)@([a-z]+)\.(?:com|org)")
    line = " ".join("user%d-%d@host%s.com" % (i, i * 7, "x" * (i % 5)) for i in range(3000))
    for _ in range(20):
        total += sum(int(m.group(2)) & 1 for m in pattern.finditer(line))
        total += len(re.sub(r"\d+", "#", line))
    if total <= 0:
        raise SystemExit("unexpected result")


main()
