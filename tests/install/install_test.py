#!/usr/bin/env python3
"""`cmake --install` into a temporary prefix, then checks the result as a desktop would see it:
executables in bin/, a valid desktop entry, icons in the hicolor theme at the sizes their
folders claim, valid AppStream metainfo naming the desktop entry, the optional udev rule,
and `mirvo-recorder --version`.

    install_test.py --build-dir build
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

APP_ID = "mirvo-recorder"
PNG_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kwargs)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def desktop_entry(path):
    entry, section = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = line
            elif section == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key] = value
    return entry


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    prefix = tempfile.mkdtemp(prefix="mirvo-install.")
    try:
        result = run(["cmake", "--install", args.build_dir, "--prefix", prefix])
        if not check(result.returncode == 0, f"cmake --install failed: {result.stderr}"):
            return report()
        share = os.path.join(prefix, "share")

        for exe in ("mirvo-recorder", "mirvo"):
            path = os.path.join(prefix, "bin", exe)
            check(os.access(path, os.X_OK), f"bin/{exe} is missing or not executable")
        version = run([os.path.join(prefix, "bin", "mirvo-recorder"), "--version"],
                      env={k: v for k, v in os.environ.items() if k != "DISPLAY"})
        check(version.returncode == 0 and version.stdout.startswith("mirvo-recorder 0.1.0 (build "),
              f"mirvo-recorder --version without a display: {version.returncode} "
              f"{version.stdout!r} {version.stderr!r}")

        desktop = os.path.join(share, "applications", APP_ID + ".desktop")
        if check(os.path.isfile(desktop), "share/applications/mirvo-recorder.desktop is missing"):
            validated = run(["desktop-file-validate", desktop])
            check(validated.returncode == 0 and not validated.stdout.strip(),
                  f"desktop-file-validate: {validated.stdout}{validated.stderr}")
            entry = desktop_entry(desktop)
            check(entry.get("Name") == "Mirvo Recorder", f"Name={entry.get('Name')}")
            check(entry.get("Icon") == APP_ID, f"Icon={entry.get('Icon')}")
            exec_line = entry.get("Exec", "").split()
            # The configured prefix's full path (KWin matches it), not the one given to install.
            check(exec_line and os.path.isabs(exec_line[0]) and
                  exec_line[0].endswith("/bin/" + APP_ID), f"Exec={entry.get('Exec')}")
            check(entry.get("X-KDE-Wayland-Interfaces") == "org_kde_kwin_keystate",
                  f"X-KDE-Wayland-Interfaces={entry.get('X-KDE-Wayland-Interfaces')}")
            categories = entry.get("Categories", "").split(";")
            check("Utility" in categories and "Accessibility" in categories,
                  f"Categories={entry.get('Categories')}")

        icons = os.path.join(share, "icons", "hicolor")
        svg = os.path.join(icons, "scalable", "apps", APP_ID + ".svg")
        if check(os.path.isfile(svg), "the scalable icon is missing"):
            root = ET.parse(svg).getroot()
            check(root.tag.endswith("svg"), "the scalable icon is not SVG")
        for size in PNG_SIZES:
            png = os.path.join(icons, f"{size}x{size}", "apps", APP_ID + ".png")
            if check(os.path.isfile(png), f"icon {size}x{size} is missing"):
                check(png_size(png) == (size, size), f"icon {size}x{size} is {png_size(png)}")

        metainfo_dir = os.path.join(share, "metainfo")
        infos = [n for n in os.listdir(metainfo_dir)] if os.path.isdir(metainfo_dir) else []
        if check(len(infos) == 1 and infos[0].endswith(".metainfo.xml"),
                 f"share/metainfo holds {infos}"):
            path = os.path.join(metainfo_dir, infos[0])
            validated = run(["appstreamcli", "validate", "--no-net", "--explain", path])
            check(validated.returncode == 0, f"appstreamcli validate: {validated.stdout}")
            root = ET.parse(path).getroot()
            check(infos[0] == root.findtext("id") + ".metainfo.xml", "file name is not the id")
            check(root.findtext("launchable") == APP_ID + ".desktop",
                  f"launchable {root.findtext('launchable')!r}")
            lang = "{http://www.w3.org/XML/1998/namespace}lang"
            summaries = {s.get(lang, "en"): s.text for s in root.findall("summary")}
            check({"en", "pt-BR"} <= summaries.keys(), f"summaries {summaries}")
            images = [i.text for i in root.iter("image")]
            check(any(i.endswith("/onboarding-permissions.png") for i in images) and
                  any(i.endswith("/no-tray-window.png") for i in images),
                  f"screenshots {images}")
            docs = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                "docs")
            for image in images:
                check(os.path.isfile(os.path.join(docs, os.path.basename(image))),
                      f"screenshot {image} is not in docs/")

        rule = os.path.join(share, APP_ID, "udev", "70-mirvo-recorder-fn.rules")
        check(os.path.isfile(rule), "the optional udev rule is missing")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    return report()


def report():
    for f in failures:
        print("FAIL:", f)
    print("install layout:", "FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
