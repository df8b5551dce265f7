#!/usr/bin/env python3
"""The notices that the folder for any Linux carries for the files that others wrote, checked
against what dpkg says of this system's files; and the folder's maker (portable/notices.cmake)
failing, with the file's name, for a bundled file that would go without its notice.

    notices.py [--folder DIR]

--folder DIR  the unpacked folder (the directory of quibrel-launcher), made on this system;
              without it only the maker's failures are tried.
"""

import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

PROJECT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NOTICES = os.path.join(PROJECT, "portable", "notices.cmake")

OPTIONS = argparse.Namespace()


def dpkg_query(*arguments, env=None):
    """dpkg-query's answer; a pattern that matches nothing is only said on stderr."""
    return subprocess.run(["dpkg-query", *arguments], capture_output=True, text=True,
                          env=env).stdout


def shipped(patterns):
    """(packages, path) for each path of an installed package that matches one of PATTERNS."""
    found = []
    for line in dpkg_query("--search", *patterns).splitlines():
        owners, separator, path = line.partition(": ")
        if not separator or line.startswith("diversion by "):
            continue
        found.append(([owner.split(":")[0] for owner in owners.split(", ")], path))
    return found


def notice_lines(path):
    with open(path) as file:
        return [line.split() for line in file if line.strip() and not line.startswith("#")]


class FolderNotices(unittest.TestCase):
    """Each file of lib/ and plugins/ against the packages of this system that ship a file of
    the same name and the same bytes: the folder's copies are the system's files unchanged."""

    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if not OPTIONS.folder:
            raise unittest.SkipTest("no folder given (--folder)")
        cls.folder = OPTIONS.folder
        cls.notices = os.path.join(cls.folder, "notices")
        cls.bundled = sorted(
            os.path.relpath(os.path.join(directory, name), cls.folder)
            for top in ("lib", "plugins")
            for directory, _, names in os.walk(os.path.join(cls.folder, top))
            for name in names)
        assert cls.bundled, f"{cls.folder} bundles no file"
        # A library by its name in any directory, a plugin by its plugin directory and name.
        suffixes = {name: "/" + name.split("/", 1)[1] for name in cls.bundled}
        listed = shipped(sorted({"*" + suffix for suffix in suffixes.values()}))
        cls.owners = {}
        for name in cls.bundled:
            copy = os.path.join(cls.folder, name)
            cls.owners[name] = sorted({
                package for packages, path in listed
                if path.endswith(suffixes[name]) and os.path.isfile(path)
                and filecmp.cmp(path, copy, shallow=False)
                for package in packages})

    def test_each_bundled_file_has_its_packages_copyright_file(self):
        unowned = [name for name, owners in self.owners.items() if not owners]
        self.assertEqual(unowned, [], "no package of this system ships these files")
        wrong = []
        for package in sorted({p for owners in self.owners.values() for p in owners}):
            notice = os.path.join(self.notices, package, "copyright")
            original = f"/usr/share/doc/{package}/copyright"
            if not os.path.isfile(notice):
                wrong.append(f"{package}: no notices/{package}/copyright")
            elif not filecmp.cmp(notice, original, shallow=False):
                wrong.append(f"{package}: notices/{package}/copyright is not {original}")
        self.assertEqual(wrong, [])
        print(f"\n  {len(self.bundled)} files of "
              f"{len({p for owners in self.owners.values() for p in owners})} packages",
              file=sys.stderr)

    def test_the_files_list_names_each_files_package(self):
        listed = {line[0]: sorted(line[1:])
                  for line in notice_lines(os.path.join(self.notices, "files"))}
        self.assertEqual(listed, self.owners)

    def test_the_sources_list_names_every_source_package(self):
        packages = sorted({p for owners in self.owners.values() for p in owners})
        expected = {tuple(line.split()) for line in dpkg_query(
            "--show", "--showformat=${source:Package} ${source:Version}\n",
            *packages).splitlines()}
        listed = notice_lines(os.path.join(self.notices, "sources"))
        self.assertEqual({(line[0], line[1]) for line in listed}, expected)
        for source, version, *where in listed:
            self.assertEqual(where, [f"https://snapshot.debian.org/package/{source}/{version}/"])
        print(f"\n  {len(listed)} source packages", file=sys.stderr)

    def test_the_licences_texts_are_the_systems(self):
        listed = dpkg_query("--listfiles", "base-files").splitlines()
        # Beside Qt's, every licence whose text a carried copyright file finds on a Debian
        # system, which the folder's users may not have.
        named = set()
        for directory in os.listdir(self.notices):
            copyright = os.path.join(self.notices, directory, "copyright")
            if os.path.isfile(copyright):
                with open(copyright, errors="replace") as file:
                    named.update(re.findall(r"/usr/share/common-licenses/([A-Za-z0-9.-]*[A-Za-z0-9])",
                                            file.read()))
        shipped_texts = {path.rsplit("/", 1)[1] for path in listed if "/common-licenses/" in path}
        self.assertTrue(named - {"LGPL-3", "GPL-3"}, "no carried copyright file names another")
        for licence in sorted(named & shipped_texts | {"LGPL-3", "GPL-3"}):
            texts = [path for path in listed if path.endswith(f"/common-licenses/{licence}")]
            self.assertEqual(len(texts), 1, f"base-files's texts of the {licence}")
            self.assertTrue(filecmp.cmp(os.path.join(self.notices, licence), texts[0],
                                        shallow=False), licence)

    def test_the_notice_says_that_qt_is_used_under_the_lgpl_3(self):
        with open(os.path.join(self.folder, "NOTICE")) as file:
            notice = " ".join(file.read().split())
        self.assertRegex(notice, r"uses the Qt toolkit, Qt 6\.\d+\.\d+")
        self.assertIn("GNU Lesser General Public License version 3 (notices/LGPL-3)", notice)
        self.assertIn("GNU General Public License version 3 (notices/GPL-3)", notice)
        self.assertIn("You may replace the Qt of this folder", notice)
        self.assertIn("Qt's source", notice)
        named = set(re.findall(r"\bnotices/[\w.-]*\w(?:/[\w.-]*\w)?", notice))
        self.assertEqual([path for path in sorted(named)
                          if not os.path.exists(os.path.join(self.folder, path))], [],
                         "paths that the notice names")

    def test_the_launchers_own_copyright_goes_with_it(self):
        self.assertTrue(filecmp.cmp(os.path.join(self.notices, "quibrel-launcher", "copyright"),
                                    os.path.join(PROJECT, "package", "copyright"),
                                    shallow=False))


class MakerFailures(unittest.TestCase):
    """The notices written for a file in a scratch directory, with dpkg asked of a database
    of its own (DPKG_ADMINDIR) that holds one made-up package, which has no copyright file."""

    PACKAGE = "quibrel-notices-fixture"

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quibrel-notices-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.folder = os.path.join(self.scratch, "folder")
        os.makedirs(os.path.join(self.folder, "lib"))
        self.database = os.path.join(self.scratch, "dpkg")
        os.makedirs(os.path.join(self.database, "info"))
        self.packaged = self.system_file("libpackaged.so.1")
        with open(os.path.join(self.database, "status"), "w") as status:
            status.write(f"Package: {self.PACKAGE}\nStatus: install ok installed\n"
                         "Priority: optional\nMaintainer: Nobody <nobody@quibrel.invalid>\n"
                         "Architecture: all\nVersion: 1.0-1\nDescription: a made-up package\n")
        with open(os.path.join(self.database, "info", f"{self.PACKAGE}.list"), "w") as files:
            files.write(f"{os.path.dirname(self.packaged)}\n{self.packaged}\n")
        environment = {**os.environ, "DPKG_ADMINDIR": self.database}
        self.assertEqual(dpkg_query("--search", self.packaged, env=environment).split(":")[0],
                         self.PACKAGE, "dpkg reads the made-up database")
        self.assertFalse(os.path.exists(f"/usr/share/doc/{self.PACKAGE}"),
                         "the made-up package has documentation on this system")

    def system_file(self, name):
        path = os.path.join(self.scratch, "system", name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(b"\x7fELF")
        return path

    def make_notices(self, bundled):
        """Runs the maker's notices for BUNDLED (its path in the folder: the file copied)."""
        return subprocess.run(
            ["cmake", f"-DFOLDER={self.folder}", f"-DBUNDLED_NAMES={';'.join(bundled)}",
             f"-DBUNDLED_FILES={';'.join(bundled.values())}", "-P", NOTICES],
            env={**os.environ, "DPKG_ADMINDIR": self.database}, capture_output=True, text=True)

    def assert_no_notice_written(self):
        self.assertFalse(os.path.exists(os.path.join(self.folder, "notices")),
                         "notices were written for a folder that lacks one")

    def test_a_file_whose_package_has_no_copyright_file_fails_naming_it(self):
        result = self.make_notices({"lib/libpackaged.so.1": self.packaged})
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn(f"lib/libpackaged.so.1: {self.packaged} comes from {self.PACKAGE}, which "
                      f"has no copyright file /usr/share/doc/{self.PACKAGE}/copyright",
                      result.stderr)
        self.assertNotIn("no Debian package holds", result.stderr)
        self.assert_no_notice_written()

    def test_a_file_that_no_package_holds_fails_naming_it(self):
        unpackaged = self.system_file("libunpackaged.so.1")
        result = self.make_notices({"lib/libunpackaged.so.1": unpackaged})
        self.assertNotEqual(result.returncode, 0, result.stdout)
        self.assertIn(f"lib/libunpackaged.so.1: no Debian package holds {unpackaged}",
                      result.stderr)
        self.assertNotIn("has no copyright file", result.stderr)
        self.assert_no_notice_written()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--folder")
    options, rest = parser.parse_known_args()
    OPTIONS.__dict__.update(vars(options))
    if OPTIONS.folder:
        OPTIONS.folder = os.path.realpath(OPTIONS.folder)
    program = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
