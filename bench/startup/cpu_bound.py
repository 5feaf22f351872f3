# CPU-bound pure-Python work for the start-up benchmark's CPU row: recursion, json, sorting and
# regular expressions, a few hundred milliseconds in all, the same work on every run.
import json
import random
import re


def fib(n):
    return n if n < 2 else fib(n - 1) + fib(n - 2)


def main():
    rng = random.Random(1)
    total = fib(24)
    records = [{"id": i, "name": "item-%d" % i, "tags": ["a", "b", str(i % 7)],
                "score": rng.random()} for i in range(4000)]
    for _ in range(6):
        text = json.dumps(records)
        total += len(json.loads(text))
    numbers = [rng.randrange(1 << 30) for _ in range(60000)]
    for _ in range(4):
        total += sorted(numbers)[len(numbers) // 2] & 1
        total += len(sorted(records, key=lambda r: (r["tags"][2], -r["score"])))
    pattern = re.compile(r"(\w+)-(\d+)@([a-z]+)\.(?:com|org)")
    line = " ".join("user%d-%d@host%s.com" % (i, i * 7, "x" * (i % 5)) for i in range(3000))
    for _ in range(8):
        total += sum(int(m.group(2)) & 1 for m in pattern.finditer(line))
        total += len(re.sub(r"\d+", "#", line))
    if total <= 0:
        raise SystemExit("unexpected result")


main()
