"""cmake --install puts the package where Debian's python3 finds it under the prefix,
and the module finds the installed libraries from there."""

import os
import re
import subprocess
import sys

from conftest import BUILD, fixture


def _cache(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            match = re.match(rf"{name}:[A-Z]+=(.*)", line.strip())
            if match:
                return match.group(1)
    return None


def test_installed_package_imports_and_opens(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", os.fspath(prefix)], check=True,
                   capture_output=True)
    site = _cache("TARVOK_PYTHON_INSTALL_DIR")
    package = prefix / site / "tarvok"
    for name in ("__init__.py", "__init__.pyi", "py.typed"):
        assert (package / name).exists(), name
    assert any(p.name.startswith("_native") for p in package.iterdir())
    # The interpreter it was built for looks there under /usr/local.
    interpreter = _cache("TARVOK_PYTHON_EXECUTABLE")
    path = subprocess.run([interpreter, "-c", "import sys; print('\\n'.join(sys.path))"],
                          check=True, capture_output=True, text=True).stdout.split()
    if sys.prefix == "/usr":
        assert os.path.join("/usr/local", site) in path
    # The module finds the installed libraries from where it lands.
    env = {**os.environ, "PYTHONPATH": os.fspath(prefix / site)}
    for name in ("PYTHONHOME", "LD_LIBRARY_PATH"):
        env.pop(name, None)
    script = ("import tarvok, sys; f = tarvok.open(sys.argv[1]); "
              "print(tarvok.__file__); print(len(f), f.frame(3).y.shape)")
    out = subprocess.run([interpreter, "-c", script, fixture("m2v_ip.m2v")], env=env,
                         cwd=tmp_path, check=True, capture_output=True, text=True).stdout.split("\n")
    assert out[0].startswith(os.fspath(package))
    assert out[1] == "150 (576, 720)"
