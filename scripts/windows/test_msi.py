#!/usr/bin/python3
"""A step of scripts/test-windows, run there after scripts/windows/test-setup.sh,
in a wine prefix where nothing else runs (WINEPREFIX): the installer of each
architecture, one after the other: `msiexec /i` quietly, the programs and
docs in Program Files (the x86 ones in Program Files (x86)), the working
folder C:\\Quarrow with its Config.yaml (the example, or the one it already
held), the build's version alike in the programs' version resources, the
About box's text and the package (whose ProductVersion Windows Installer
compares), the Add/Remove Programs entry, the Start-menu shortcut's target
and working folder, the installed `quarrow.exe all DEMO` run there by an
operator's Config.yaml against the native run, upgrades to the next build
and to a rebuild of it keeping that Config.yaml, the earlier build refused
over the later, and the uninstall by product code, as an administrator's
script finds it in the registry, removing the programs and the shortcut but
leaving the working folder.

  scripts/windows/test_msi.py --work DIR --build DIR --native PROGRAM
                              --results FILE --at SECONDS [--arch ARCH]...

--work and --build are test-windows' folders (build-windows/test and
build-windows), --native the native quarrow, --at the seconds test-windows has
run so far (for the step's heading). Each check adds its line to --results as
the other steps' do ("pass", or "fail WHAT"), and prints what it checked (a
failed one as "FAILED: WHAT"). Exits 0 when it could run its checks, whatever
they found.
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
COMMON = ROOT / "scripts/windows/common.sh"

# (the Program Files folder, the shortcut's name, the Add/Remove Programs name, the zip's tag)
ARCHS = {
    "x86_64": ("Program Files", "Quarrow", "Quarrow (64-bit)", "x64"),
    "i686": ("Program Files (x86)", "Quarrow (32-bit)", "Quarrow (32-bit)", "x86"),
}
# What wine's msiexec exits with (modulo 256): an unknown product (1605), a
# failed install (1603).
UNKNOWN_PRODUCT = "69"
INSTALL_FAILED = "67"


def common(function, *args):
    """The output of a helper of scripts/windows/common.sh, which the build uses too."""
    return subprocess.run(["bash", "-c", 'source "$0" && "$@"', str(COMMON), function, *args],
                          check=True, capture_output=True, text=True).stdout.strip()


def shell_status(returncode):
    """An exit status as a shell gives it (128 + N for a process ended by signal N)."""
    return returncode if returncode >= 0 else 128 - returncode


def windows_path(path):
    """A path outside the prefix, as a Windows program names it (Z: is /)."""
    return "Z:" + str(path).replace("/", "\\")


def msi_property(msi, name):
    table = subprocess.run(["msiinfo", "export", str(msi), "Property"], check=True, capture_output=True,
                           text=True).stdout
    for line in table.replace("\r", "").splitlines():
        fields = line.split("\t")
        if fields[0] == name and len(fields) > 1:
            return fields[1]
    return ""


def msi_shortcut_icons(msi):
    """The Icon column of the package's Shortcut table, one a line."""
    table = subprocess.run(["msiinfo", "export", str(msi), "Shortcut"], check=True, capture_output=True,
                           text=True).stdout
    rows = table.replace("\r", "").splitlines()[3:]  # the column names, types and the table's key first
    return "\n".join(row.split("\t")[8] if len(row.split("\t")) > 8 else "" for row in rows)


def shortcut_of(lnk):
    """The target, working folder and arguments of a shell link: its link
    info's local path and its string data."""
    data = Path(lnk).read_bytes()
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 76
    if flags & 0x1:  # an item id list
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = ""
    if flags & 0x2:  # link info
        size, header, info_flags, _, base = struct.unpack_from("<5I", data, pos)
        if info_flags & 0x1:
            if header >= 0x24:
                start = pos + struct.unpack_from("<I", data, pos + 28)[0]
                end = start
                while data[end:end + 2] != b"\0\0":
                    end += 2
                target = data[start:end].decode("utf-16-le")
            else:
                target = data[pos + base:data.index(b"\0", pos + base)].decode("cp1252")
        pos += size
    strings = {}
    unicode = flags & 0x80
    for bit, name in ((0x4, "description"), (0x8, "relative"), (0x10, "folder"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            width = 2 if unicode else 1
            strings[name] = data[pos + 2:pos + 2 + count * width].decode("utf-16-le" if unicode else "cp1252")
            pos += 2 + count * width
    return (target, strings.get("folder", "").rstrip("\0").rstrip("\\"), strings.get("arguments", "").rstrip("\0"))


def same_file(a, b):
    a, b = Path(a), Path(b)
    return a.is_file() and b.is_file() and a.read_bytes() == b.read_bytes()


VALUE = re.compile(r"^    ([^ ]+)    REG_[A-Z_]+    ?(.*)$")
DISPLAY_NAME = re.compile(r"^    DisplayName    REG_SZ    (.*)$")


class Step:
    def __init__(self, args):
        self.args = args
        self.work = Path(args.work)
        self.build = Path(args.build)
        self.drive = Path(os.environ["WINEPREFIX"]) / "drive_c"
        self.folder = self.drive / "Quarrow"
        self.logs = self.work / "msi-logs"
        self.logs.mkdir(parents=True, exist_ok=True)
        self.native_folder = self.work / "msi-native"
        self.wine_of = {arch: common("windows_wine", arch) for arch in ["x86_64", *args.arch]}
        # winemenubuilder would write the shortcuts' desktop entries into $HOME.
        self.env = {**os.environ, "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe="}

    # -- what every check reports, as the other steps of test-windows do

    def record(self, line):
        with open(self.args.results, "a", encoding="utf-8") as results:
            results.write(line + "\n")

    def passed(self):
        self.record("pass")

    def failed(self, what):
        self.record(f"fail {what}")
        print(f"FAILED: {what}", flush=True)

    def expect(self, arch, label, check):
        """A check of this architecture's installer; CHECK a function whose
        failing (as when what it reads is not there) fails the check."""
        try:
            good = check()
        except (OSError, subprocess.CalledProcessError, ValueError, struct.error) as e:
            print(f"  ({arch} installer: {label}: {e})", flush=True)
            good = False
        if good:
            self.passed()
            print(f"  {arch} installer: {label}", flush=True)
        else:
            self.failed(f"{arch} installer: {label}")

    # -- wine, msiexec and the registry

    def odbc_env(self, arch):
        """The environment of a run over the ODBC set-up of ARCH (test-setup.sh's odbc_env)."""
        folder = self.work / f"odbc-{arch}"
        return {"ODBCSYSINI": str(folder), "ODBCINI": str(folder / "odbc.ini"), "QUARROW_TEST_DEMO_FOLDER": str(folder)}

    def msi_run(self, *arguments):
        """msiexec ARGUMENT... /qn, its log kept in msi-logs (numbered in order);
        its exit status (modulo 256, as wine gives it), as text."""
        log = self.logs / f"{len(list(self.logs.glob('*.log'))) + 1}.log"
        result = subprocess.run([self.wine_of["x86_64"], "msiexec", *arguments, "/qn", "/l*v", windows_path(log)],
                                env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return str(shell_status(result.returncode))

    def arp_entries(self):
        """Add/Remove Programs' entries, as `reg query /s` prints them, of both
        registry views (wine writes a 32-bit package's in the 32-bit one)."""
        lines = []
        for view in ("", "Wow6432Node\\"):
            key = f"HKLM\\Software\\{view}Microsoft\\Windows\\CurrentVersion\\Uninstall"
            result = subprocess.run([self.wine_of["x86_64"], "reg", "query", key, "/s"], env=self.env,
                                    capture_output=True, text=True, errors="replace")
            lines += result.stdout.replace("\r", "").splitlines()
        return lines

    def arp_entry(self, code):
        """The values of the entry of product CODE, as (name, value) pairs."""
        entry, inside = [], False
        for line in self.arp_entries():
            if line.startswith("HKEY_"):
                inside = line.endswith("\\" + code)
                continue
            match = VALUE.match(line)
            if inside and match:
                entry.append(match.groups())
        return entry

    @staticmethod
    def arp_value(entry, name):
        return "\n".join(value for key, value in entry if key == name)

    def installed_product_code(self, display_name):
        """The product code of the installed package named DISPLAY_NAME, as an
        administrator's script finds it: the Uninstall entry with that DisplayName."""
        code = ""
        for line in self.arp_entries():
            if line.startswith("HKEY_"):
                code = line.rsplit("\\", 1)[-1]
                continue
            match = DISPLAY_NAME.match(line)
            if match and match.group(1) == display_name:
                return code
        return ""

    def find_shortcut(self, name):
        """The shortcut NAME: Windows puts it in the all-users Start menu of a
        per-machine package, wine 8's installer in the user's."""
        folders = [self.drive / "ProgramData/Microsoft/Windows/Start Menu/Programs",
                   *sorted(self.drive.glob("users/*/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"))]
        return [folder / f"{name}.lnk" for folder in folders if (folder / f"{name}.lnk").is_file()]

    # -- the runs

    def run_native(self):
        """The native run the installed programs' runs are compared with (test-setup.sh's run_side native)."""
        folder = self.native_folder
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        (folder / "Config.yaml").write_text((self.work / "Config.yaml").read_text(encoding="utf-8")
                                            .replace("sage_SIDE", "sage_native"), encoding="utf-8")
        with open(folder / "stdout.txt", "wb") as out, open(folder / "stderr.txt", "wb") as err:
            status = subprocess.run([self.args.native, "all", "DEMO"], cwd=folder, stdout=out, stderr=err,
                                    env={**os.environ, **self.odbc_env("native")}).returncode
        (folder / "status.txt").write_text(f"{shell_status(status)}\n")

    def run_installed(self, arch, program_files):
        """`quarrow.exe all DEMO` of the installed programs in the working folder."""
        with open(self.folder / "stdout.txt", "wb") as out, open(self.folder / "stderr.txt", "wb") as err:
            status = subprocess.run([self.wine_of[arch], f"C:\\{program_files}\\Quarrow\\quarrow.exe", "all", "DEMO"],
                                    cwd=self.folder, stdout=out, stderr=err,
                                    env={**self.env, **self.odbc_env(arch)}).returncode
        (self.folder / "status.txt").write_text(f"{shell_status(status)}\n")

    def lifecycle(self, arch):
        """The life of one architecture's package."""
        program_files, shortcut, title, tag = ARCHS[arch]
        expect = lambda label, check: self.expect(arch, label, check)  # noqa: E731
        msi = ROOT / "dist" / (common("windows_package_name", arch) + ".msi")
        stage = self.build / f"dist/quarrow-windows-{tag}"
        installed = self.drive / program_files / "Quarrow"
        operator_config = self.work / "Config.yaml"
        print(f"-- {arch}: {msi.name}", flush=True)

        # The working folder holds a Config.yaml already when another architecture's
        # package was installed before: it must be kept, else the example is placed.
        expected_config = stage / "Config.yaml"
        if (self.folder / "Config.yaml").is_file():
            expected_config = self.work / "msi-config-before"
            shutil.copyfile(self.folder / "Config.yaml", expected_config)
        expect("msiexec /i exits 0", lambda: self.msi_run("/i", windows_path(msi)) == "0")
        for f in ("quarrow.exe", "quarrow-encipher.exe", "README-windows.txt", "THIRD-PARTY-NOTICES.txt",
                  "Config.yaml"):
            expect(f"{program_files}\\Quarrow\\{f} installed", lambda: same_file(stage / f, installed / f))

        # One build's version everywhere: the programs' version resources
        # (YEAR.MONTH.PATCH.BUILD), the About box's text, and the package's
        # ProductVersion, which Windows Installer compares (YEAR-2000.MONTH.BUILD).
        year, month, patch = common("windows_project_version").split()
        build_number = int(common("windows_build_number"))
        build_version = common("windows_build_version")
        product_version = f"{int(year) - 2000}.{month}.{build_number}"
        for f in ("quarrow.exe", "quarrow-encipher.exe"):
            expect(f"{f}'s version resource is {year}.{month}.{patch}.{build_number}",
                   lambda: common("windows_file_version", str(installed / f)) == f"{year}.{month}.{patch}.{build_number}")
        expect(f"quarrow.exe's About box names the build {build_version}",
               lambda: f"Build {build_version}. Copyright".encode() in (installed / "quarrow.exe").read_bytes())
        expect(f"the package's ProductVersion is {product_version}",
               lambda: msi_property(msi, "ProductVersion") == product_version)

        # Add/Remove Programs: the entry of the product code, as wine writes it.
        # The icon and the size Windows itself adds (ARPPRODUCTICON, and the size
        # it costed); wine does not, so the package's icon is checked instead.
        entry = self.arp_entry(msi_property(msi, "ProductCode"))
        value = lambda name: self.arp_value(entry, name)  # noqa: E731
        expect(f'Add/Remove Programs: "{title}" {product_version} by Quarrow developers',
               lambda: (value("DisplayName"), value("DisplayVersion"), value("Publisher")) ==
                       (title, product_version, "Quarrow developers"))
        expect(f"Add/Remove Programs: installed in C:\\{program_files}\\Quarrow, help README-windows.txt",
               lambda: (value("InstallLocation"), value("HelpLink")) ==
                       (f"C:\\{program_files}\\Quarrow\\", f"C:\\{program_files}\\Quarrow\\README-windows.txt"))
        expect(f"Add/Remove Programs: the comment names the build {build_version}",
               lambda: value("Comments") == f"Quarrow {build_version}")
        expect("the package's icon is Add/Remove Programs' (ARPPRODUCTICON) and the shortcut's",
               lambda: (msi_property(msi, "ARPPRODUCTICON"), msi_shortcut_icons(msi)) == ("quarrow.ico", "quarrow.ico"))
        if arch != "x86_64":
            expect("nothing in the 64-bit Program Files", lambda: not (self.drive / "Program Files/Quarrow").exists())
        expect(f"C:\\Quarrow\\Config.yaml is {'the example' if expected_config == stage / 'Config.yaml' else 'the one it held'}",
               lambda: same_file(expected_config, self.folder / "Config.yaml"))

        links = self.find_shortcut(shortcut)
        if links:
            try:
                link = shortcut_of(links[0])
            except (OSError, ValueError, struct.error) as e:
                print(f"  ({arch} installer: {links[0].name} does not read: {e})", flush=True)
                link = (None, None, None)
            expect(f'shortcut "{shortcut}" starts C:\\{program_files}\\Quarrow\\quarrow.exe',
                   lambda: link[0] == f"C:\\{program_files}\\Quarrow\\quarrow.exe")
            expect(f'shortcut "{shortcut}" works in C:\\Quarrow', lambda: link[1] == "C:\\Quarrow")
            expect(f'shortcut "{shortcut}" has no arguments (the window)', lambda: link[2] == "")
        else:
            self.failed(f'{arch} installer: no Start-menu shortcut "{shortcut}"')

        # An operator's Config.yaml in the working folder, and a run there of the
        # installed program (outputs of an earlier architecture's run cleared).
        compared = False
        if self.folder.is_dir():
            for entry_path in self.folder.iterdir():
                if entry_path.name != "Config.yaml":
                    shutil.rmtree(entry_path) if entry_path.is_dir() else entry_path.unlink()
            shutil.copyfile(operator_config, self.folder / "Config.yaml")
            self.run_installed(arch, program_files)
            sys.stdout.flush()
            compared = subprocess.run([sys.executable, str(ROOT / "scripts/windows/compare-outputs"),
                                       f"{arch} installed DEMO", str(self.native_folder), str(self.folder)]).returncode == 0
        if compared:
            self.passed()
        else:
            self.failed(f"{arch} installer: the installed quarrow.exe's outputs differ")

        # The next build (the same commit, its build number one more:
        # scripts/build-windows with QUARROW_BUILD_NUMBER), then a rebuild of it
        # (the same build's files in a package of its own product code): each
        # replaces the installed package (whose product code is then unknown) and
        # keeps the operator's Config.yaml. The first build, earlier now, is
        # refused and changes nothing.
        next_number = build_number + 1
        next_version = common("windows_build_version", str(next_number))
        next_file_version = f"{year}.{month}.{patch}.{next_number}"
        log = self.work / f"next-build-{arch}.log"
        with open(log, "wb") as out:
            built = subprocess.run([str(ROOT / "scripts/build-windows"), "--arch", arch], stdout=out,
                                   stderr=subprocess.STDOUT,
                                   env={**os.environ, "QUARROW_BUILD_NUMBER": str(next_number),
                                        "QUARROW_WINDOWS_BUILD_DIR": str(self.work / "next-build"),
                                        "QUARROW_WINDOWS_DIST": str(self.work / "next-dist")}).returncode == 0
        if not built:
            self.failed(f"{arch} installer: the next build failed (see {log})")
        next_stage = self.work / f"next-build/dist/quarrow-windows-{tag}"
        previous = msi
        next_name = common("windows_package_name", arch, next_version)
        for kind in ("next", "rebuilt"):
            following = self.work / "next-dist" / f"{next_name}.msi"
            if kind == "rebuilt":
                following = self.work / f"{next_name}-rebuilt.msi"
                subprocess.run([str(ROOT / "scripts/windows/build-msi"), arch, str(next_stage), str(following),
                                next_version], stdout=subprocess.DEVNULL)
            expect(f"the {kind} build's msiexec /i exits 0", lambda: self.msi_run("/i", windows_path(following)) == "0")
            expect(f"the {kind} build keeps the operator's Config.yaml",
                   lambda: same_file(operator_config, self.folder / "Config.yaml"))
            expect(f"the {kind} build replaced the installed one",
                   lambda: self.msi_run("/x", msi_property(previous, "ProductCode")) == UNKNOWN_PRODUCT)
            expect(f"the {kind} build's programs are installed, version {next_file_version}",
                   lambda: (common("windows_file_version", str(installed / "quarrow.exe")),
                            same_file(next_stage / "quarrow.exe", installed / "quarrow.exe")) == (next_file_version, True))
            previous = following
        # The installed build's own package repairs it: a program deleted by hand
        # comes back, the operator's Config.yaml stays.
        (installed / "quarrow-encipher.exe").unlink(missing_ok=True)
        # (wine's msiexec /fa does not repair: the same as REINSTALL=ALL and a mode
        # that puts back every file, the registry values and the shortcut)
        expect("the repair by the installed build's package exits 0",
               lambda: self.msi_run("/i", windows_path(following), "REINSTALL=ALL", "REINSTALLMODE=amus") == "0")
        expect("the repair puts back quarrow-encipher.exe and keeps Config.yaml",
               lambda: (same_file(next_stage / "quarrow-encipher.exe", installed / "quarrow-encipher.exe"),
                        same_file(operator_config, self.folder / "Config.yaml")) == (True, True))
        next_product_version = f"{int(year) - 2000}.{month}.{next_number}"
        expect(f"Add/Remove Programs shows the next build, {next_product_version}",
               lambda: self.arp_value(self.arp_entry(msi_property(following, "ProductCode")), "DisplayVersion") ==
                       next_product_version)
        expect("the earlier build is refused", lambda: self.msi_run("/i", windows_path(msi)) == INSTALL_FAILED)
        expect("the programs are still the next build's",
               lambda: same_file(next_stage / "quarrow.exe", installed / "quarrow.exe"))
        expect(f'one shortcut "{shortcut}"', lambda: len(self.find_shortcut(shortcut)) == 1)

        # Uninstalled as an administrator's script does, whatever build is
        # installed: by the product code of the entry named after the package.
        code = self.installed_product_code(title)
        expect("the registry names the installed product code", lambda: code == msi_property(following, "ProductCode"))
        expect("msiexec /x {product code} exits 0", lambda: self.msi_run("/x", code) == "0")
        expect(f"msiexec /x removes {program_files}\\Quarrow", lambda: not installed.exists())
        expect("msiexec /x removes the shortcut", lambda: not self.find_shortcut(shortcut))
        expect("msiexec /x leaves the operator's Config.yaml",
               lambda: same_file(operator_config, self.folder / "Config.yaml"))
        expect("msiexec /x leaves the run's outputs",
               lambda: (self.folder / "Quarrow.db").is_file() and (self.folder / "Quarrow.log").is_file())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--work", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--native", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--at", type=int, default=0)
    parser.add_argument("--arch", action="append", choices=list(ARCHS))
    args = parser.parse_args()
    args.arch = args.arch or list(ARCHS)
    print(f"\n== the installers under wine (at {args.at} s)", flush=True)
    step = Step(args)
    step.run_native()
    for arch in args.arch:
        try:
            step.lifecycle(arch)
        except (OSError, subprocess.CalledProcessError, ValueError, struct.error) as e:
            # What a check needs could not be had (a command failed): the
            # checks after it cannot run; the other architecture still does.
            step.failed(f"{arch} installer: stopped early: {e}")
    subprocess.run([str(Path(step.wine_of["x86_64"]).parent / "wineserver"), "-k"], env=step.env,
                   stderr=subprocess.DEVNULL)
    return 0


if __name__ == "__main__":
    sys.exit(main())
