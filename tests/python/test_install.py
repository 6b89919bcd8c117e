"""`cmake --install` of the build puts a package that Python imports from the
prefix alone (the extension finds libteskgps there), with its stubs."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ.get("TESK_GPS_BUILD_DIR")


@pytest.mark.skipif(not BUILD or not shutil.which("cmake"), reason="needs TESK_GPS_BUILD_DIR (set by ctest)")
def test_installed_package_imports_and_reads_from_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", str(prefix)], check=True, capture_output=True,
                   stdin=subprocess.DEVNULL, timeout=120)
    site = prefix / "lib" / f"python{sys.version_info[0]}.{sys.version_info[1]}" / "site-packages"
    package = site / "teskgps"
    for name in ("__init__.py", "dask.py", "__init__.pyi", "dask.pyi", "py.typed"):
        assert (package / name).is_file(), name
    drive = pathlib.Path(__file__).resolve().parents[2] / "examples" / "drive.nmea"
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": str(site), "PYTHONNOUSERSITE": "1"}
    done = subprocess.run(
        [sys.executable, "-c",
         "import sys, teskgps; print(teskgps.__file__); print(len(teskgps.read_log(sys.argv[1])))", str(drive)],
        env=env, cwd=str(tmp_path), capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL,
        timeout=60,
    )
    where, count = done.stdout.split()
    assert pathlib.Path(where).resolve().is_relative_to(package.resolve())
    assert int(count) > 600
