"""Finishes a .deb that CPack made, so that its bytes depend on the package alone.

    python3 -I applauncher-deb-finish.py <package.deb>

Rewrites the package's Installed-Size in place, counted from the data archive's members as
dpkg-gencontrol counts a tree: each regular file and symbolic link its size in KiB, rounded up
(a hard link once), every other member 1 KiB. CPack sizes the staged tree instead, following
the symbolic links into the build machine's file system and counting each directory as that
file system stores it. The control archive's members keep their order, modes, owners and
times; it is compressed again with gzip (no name, no time) or xz, as it was.
"""

import gzip
import io
import lzma
import re
import sys
import tarfile
from dataclasses import dataclass


class FinishError(Exception):
    pass


@dataclass
class Member:
    header: bytes  # the ar header, 60 bytes
    name: str
    body: bytes


def read_ar(data: bytes) -> list[Member]:
    if not data.startswith(b"!<arch>\n"):
        raise FinishError("not an ar archive")
    members = []
    pos = 8
    while pos < len(data):
        header = data[pos:pos + 60]
        if len(header) != 60 or header[58:60] != b"`\n":
            raise FinishError("a damaged ar member header at byte %d" % pos)
        size = int(header[48:58].decode("ascii").strip())
        name = header[:16].decode("ascii").strip().rstrip("/")
        members.append(Member(header, name, data[pos + 60:pos + 60 + size]))
        pos += 60 + size + (size & 1)
    return members


def write_ar(members: list[Member]) -> bytes:
    out = bytearray(b"!<arch>\n")
    for member in members:
        size = str(len(member.body)).encode("ascii").ljust(10)
        out += member.header[:48] + size + member.header[58:60] + member.body
        if len(member.body) & 1:
            out += b"\n"
    return bytes(out)


def decompress(name: str, body: bytes) -> bytes:
    if name.endswith(".gz"):
        return gzip.decompress(body)
    if name.endswith(".xz"):
        return lzma.decompress(body)
    if name.endswith(".tar"):
        return body
    raise FinishError("%s: a compression this step does not rewrite" % name)


def compress(name: str, raw: bytes) -> bytes:
    if name.endswith(".gz"):
        return gzip.compress(raw, compresslevel=9, mtime=0)
    if name.endswith(".xz"):
        return lzma.compress(raw, preset=6)
    return raw


def rewrite_tar(raw: bytes, replace) -> bytes:
    """`raw` with each file's content through `replace`."""
    source = tarfile.open(fileobj=io.BytesIO(raw), mode="r:")
    out = io.BytesIO()
    # dpkg reads GNU tar's long names, not pax headers.
    target = tarfile.open(fileobj=out, mode="w:", format=tarfile.GNU_FORMAT)
    for info in source.getmembers():
        content = source.extractfile(info).read() if info.isfile() else None
        if content is not None:
            content = replace(info, content)
            info.size = len(content)
        target.addfile(info, io.BytesIO(content) if content is not None else None)
    target.close()
    return out.getvalue()


def installed_size(members: list[tarfile.TarInfo]) -> int:
    kib = 0
    for info in members:
        if info.islnk():
            continue
        if info.isfile():
            kib += (info.size + 1023) // 1024
        elif info.issym():
            kib += (len(info.linkname.encode()) + 1023) // 1024
        else:
            kib += 1
    return kib


def finish(path: str) -> None:
    with open(path, "rb") as f:
        members = read_ar(f.read())
    names = [member.name for member in members]
    if len(members) != 3 or names[0] != "debian-binary":
        raise FinishError("not a .deb of three members: %s" % ", ".join(names))
    control, data = members[1], members[2]
    if not control.name.startswith("control.tar") or not data.name.startswith("data.tar"):
        raise FinishError("not a .deb's members: %s" % ", ".join(names))

    raw = decompress(data.name, data.body)
    size = installed_size(tarfile.open(fileobj=io.BytesIO(raw), mode="r:").getmembers())

    def fix(info: tarfile.TarInfo, content: bytes) -> bytes:
        if info.name.lstrip("./") != "control":
            return content
        text, count = re.subn(rb"(?m)^Installed-Size: [0-9]+$",
                              b"Installed-Size: %d" % size, content)
        if count != 1:
            raise FinishError("the control file has no Installed-Size")
        return text

    control.body = compress(control.name,
                            rewrite_tar(decompress(control.name, control.body), fix))
    with open(path, "wb") as f:
        f.write(write_ar(members))


def main(argv: list[str]) -> int:
    args = argv[1:]
    if len(args) != 1:
        print("usage: applauncher-deb-finish.py <package.deb>", file=sys.stderr)
        return 2
    try:
        finish(args[0])
    except (FinishError, OSError, tarfile.TarError, lzma.LZMAError, EOFError) as e:
        print("applauncher-deb-finish: %s: %s" % (args[0], e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
