"""The sample application: greets, tells how it was installed and echoes its arguments.

"exit=N" as the first argument ends it with status N; "fail" raises an uncaught exception.
"""
import os
import sys


def main(args):
    greeting = os.environ.get("HELLO_GREETING", "(no greeting configured)")
    package = os.environ.get("DORX_PACKAGE_NAME") or "(none)"
    kind = os.environ.get("DORX_PACKAGE_TYPE", "(unknown)")
    print(greeting)
    print(f"installed from package {package} ({kind})")
    print(f"python {sys.version_info.major}.{sys.version_info.minor}, {len(args)} arguments")
    for index, arg in enumerate(args, 1):
        print(f"  arg {index}: {arg}")
    if args and args[0] == "fail":
        raise RuntimeError("the sample was asked to fail")
    if args and args[0].startswith("exit="):
        return int(args[0][len("exit="):])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
