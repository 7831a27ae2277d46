#!/usr/bin/env python3
"""Runs the artwork and factory-preset generators into a temporary folder and checks that
they reproduce the committed files byte for byte. Exits 77 (skipped) without python3-cairo."""
import filecmp
import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def main():
    try:
        import cairo  # noqa: F401
    except ImportError:
        print("python3-cairo is not installed: skipped")
        return 77

    failures = 0
    with tempfile.TemporaryDirectory() as out:
        for generator, committed in (("make_module_artwork.py", "images"), ("make_factory_presets.py", "presets")):
            target = os.path.join(out, committed)
            subprocess.run([sys.executable, os.path.join(ROOT, "tools", generator), target], check=True)
            reference = os.path.join(ROOT, "resources", committed)
            names = sorted(set(os.listdir(target)) | set(os.listdir(reference)))
            for name in names:
                a, b = os.path.join(target, name), os.path.join(reference, name)
                if not (os.path.exists(a) and os.path.exists(b) and filecmp.cmp(a, b, shallow=False)):
                    print(f"differs from its generator: resources/{committed}/{name}")
                    failures += 1
    print(f"{failures} file(s) differ")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
