#!/usr/bin/env python3
"""Packs an app folder into the release archive a user downloads.

    release_archive.py --app-dir build/windows/app --executable Tessarine.exe \
        --output build/windows/Tessarine-1.12.0-windows-x64.zip [--strip x86_64-w64-mingw32-strip]

The build runs this for its target `release_archive` (scripts/release.sh), with the name from the
project version. Only what a user needs goes in, picked by name: the executable, the engine's entry
script, lib/ and public/, any module the executable loads, site-hosts.json, and the runtime with its licence. Anything else a run or a
test may have left in the app folder (engine/state, Exports, DesktopData, the lock file) stays out.

Entries are named relative to the archive's root with "/" separators, owned by nobody in particular,
with mode 755 for the executable and the runtime and 644 for everything else (the ZIP keeps the same
modes in its Unix attributes, which unzip applies and Windows ignores). `--strip` names a strip program
run on a copy of the executable: the build's debug information holds the build machine's paths.
"""

import argparse
import os
import stat
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path

ENGINE_FILES = ("desktop.cjs", "site-hosts.json")
ENGINE_FOLDERS = ("lib", "public")


class PackError(Exception):
    pass


def release_files(app_dir: Path, executable: str, modules: list[str]) -> list[tuple[str, Path, int]]:
    """(name in the archive, file, mode) of everything that goes in, in archive order."""
    runtime = "node.exe" if executable.lower().endswith(".exe") else "node"
    wanted = [(executable, 0o755)] + [(module, 0o644) for module in modules]
    wanted += [(f"engine/{name}", 0o644) for name in ENGINE_FILES]
    wanted += [(f"engine/runtime/{runtime}", 0o755), ("engine/runtime/LICENSE", 0o644)]
    files = []
    for name, mode in wanted:
        path = app_dir / name
        if not path.is_file() or path.is_symlink():
            raise PackError(f"{path} is missing or not a regular file: build the app folder first")
        files.append((name, path, mode))
    for folder in ENGINE_FOLDERS:
        root = app_dir / "engine" / folder
        if not root.is_dir():
            raise PackError(f"{root} is missing: build the app folder first")
        for path in sorted(root.rglob("*")):
            if path.is_symlink() or not (path.is_file() or path.is_dir()):
                raise PackError(f"{path} is neither a regular file nor a folder")
            if path.is_file():
                files.append((path.relative_to(app_dir).as_posix(), path, 0o644))
    return sorted(files, key=lambda entry: entry[0])


def folders_of(names) -> list[str]:
    """Every folder the names lie in, parents first."""
    folders = set()
    for name in names:
        parts = name.split("/")[:-1]
        folders.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
    return sorted(folders)


def write_zip(output: Path, files, folders):
    with zipfile.ZipFile(output, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=6) as archive:
        for folder in folders:
            info = zipfile.ZipInfo(folder + "/", date_time=time.localtime()[:6])
            info.create_system = 3  # Unix, so that the modes below count
            info.external_attr = ((stat.S_IFDIR | 0o755) << 16) | 0x10  # and MS-DOS's directory bit
            archive.writestr(info, b"")
        for name, path, mode in files:
            info = zipfile.ZipInfo.from_file(path, name)
            info.create_system = 3
            info.external_attr = (stat.S_IFREG | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source, archive.open(info, "w") as sink:
                while chunk := source.read(1 << 20):
                    sink.write(chunk)


def write_tar(output: Path, files, folders):
    def owned_by_nobody(info: tarfile.TarInfo) -> tarfile.TarInfo:
        info.uid = info.gid = 0
        info.uname = info.gname = ""
        return info

    with tarfile.open(output, "w:gz", compresslevel=6, format=tarfile.PAX_FORMAT) as archive:
        now = int(time.time())
        for folder in folders:
            info = owned_by_nobody(tarfile.TarInfo(folder))
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o755, now
            archive.addfile(info)
        for name, path, mode in files:
            info = owned_by_nobody(archive.gettarinfo(str(path), name))
            info.mode = mode
            with open(path, "rb") as source:
                archive.addfile(info, source)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app-dir", type=Path, required=True)
    parser.add_argument("--executable", required=True, help="the shell's file name in the app folder")
    parser.add_argument("--output", type=Path, required=True, help="a .zip or .tar.gz file")
    parser.add_argument("--module", action="append", default=[],
                        help="a library the executable loads from its own folder (repeatable)")
    parser.add_argument("--strip", help="strip program to run on copies of the executable and modules")
    args = parser.parse_args()

    writer = write_zip if args.output.name.endswith(".zip") else \
        write_tar if args.output.name.endswith(".tar.gz") else None
    try:
        if writer is None:
            raise PackError(f"{args.output}: the archive must be a .zip or a .tar.gz")
        files = release_files(args.app_dir, args.executable, args.module)
        with tempfile.TemporaryDirectory(dir=args.output.parent, prefix=".release-") as scratch:
            if args.strip:
                stripped = {}
                for program in [args.executable, *args.module]:
                    stripped[program] = Path(scratch) / program
                    done = subprocess.run(
                        [args.strip, "--strip-unneeded" if program in args.module else "--strip-all",
                         "-o", str(stripped[program]), str(args.app_dir / program)],
                        capture_output=True, text=True, check=False)
                    if done.returncode != 0:
                        raise PackError(f"{args.strip} failed on {program}: {done.stderr.strip()}")
                files = [(name, stripped.get(name, path), mode) for name, path, mode in files]
            partial = Path(scratch) / args.output.name
            writer(partial, files, folders_of(name for name, _, _ in files))
            os.replace(partial, args.output)
    except (PackError, OSError) as failure:
        print(f"release_archive.py: {failure}", file=sys.stderr)
        return 1
    print(f"{args.output}: {len(files)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())
