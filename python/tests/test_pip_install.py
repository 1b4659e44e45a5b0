"""pip installs the package from the source tree into a virtual environment,
building the native module against an installed libtarvok, without the network:
python3 -m venv --system-site-packages env && env/bin/pip install
--no-build-isolation ./python, then env/bin/python -c "import tarvok"."""

import glob
import hashlib
import os
import shutil
import subprocess
import sys

import pytest

import tarvok
from conftest import BUILD, SOURCE, fixture

# What the package's source folder ships; its tests and any earlier build stay behind.
_PACKAGE_SOURCES = ("pyproject.toml", "setup.py", "binding.cpp", "tarvok")


def _clean_env(**extra):
    """The environment of a user's shell: no build-tree package on the path, no
    library path, no package index to reach."""
    env = {**os.environ, "PIP_NO_INDEX": "1", "PIP_DISABLE_PIP_VERSION_CHECK": "1",
           "PIP_NO_CACHE_DIR": "1"}
    for name in ("PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "PKG_CONFIG_PATH",
                 "TARVOK_PREFIX"):
        env.pop(name, None)
    env.update(extra)
    return env


def _copy_source(work):
    python = work / "python"
    python.mkdir()
    for name in _PACKAGE_SOURCES:
        source = os.path.join(SOURCE, "python", name)
        if os.path.isdir(source):
            shutil.copytree(source, python / name,
                            ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy(source, python / name)
    return python


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The build installed under a scratch prefix, and the package's source."""
    work = tmp_path_factory.mktemp("pip")
    prefix = work / "prefix"
    subprocess.run(["cmake", "--install", BUILD, "--prefix", os.fspath(prefix)], check=True,
                   capture_output=True)
    pc = glob.glob(os.fspath(prefix / "**" / "tarvok.pc"), recursive=True)
    assert len(pc) == 1, pc
    with open(pc[0]) as file:
        version = next(line.split(":", 1)[1].strip() for line in file
                       if line.startswith("Version:"))
    return work, prefix, os.path.dirname(pc[0]), version, _copy_source(work)


def test_pip_installs_into_a_venv_and_imports(installed):
    work, prefix, _, version, _ = installed
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "env"], cwd=work,
                   check=True, capture_output=True)
    # The compiler and pip do not need the sanitizer runtimes that a sanitizer
    # build's tests preload; the import below does.
    pip_env = _clean_env(TARVOK_PREFIX=os.fspath(prefix))
    pip_env.pop("LD_PRELOAD", None)
    pip = subprocess.run(["env/bin/pip", "install", "--no-build-isolation", "./python"],
                         cwd=work, env=pip_env, capture_output=True, text=True, check=False)
    assert pip.returncode == 0, pip.stdout + pip.stderr

    path = fixture("m2v_ip.m2v")
    script = ("import hashlib, importlib.metadata, os, sys, tarvok\n"
              "print(os.path.dirname(tarvok.__file__))\n"
              "print(importlib.metadata.version('tarvok'))\n"
              "with tarvok.open(sys.argv[1]) as f:\n"
              "    print(len(f), hashlib.md5(f.frame(3).y.tobytes()).hexdigest())\n")
    run = subprocess.run([os.fspath(work / "env" / "bin" / "python"), "-c", script, path],
                         cwd=work, env=_clean_env(), capture_output=True, text=True, check=False)
    assert run.returncode == 0, run.stderr
    package, got_version, frames = run.stdout.splitlines()
    assert package.startswith(os.fspath(work / "env")), package
    for name in ("__init__.py", "__init__.pyi", "py.typed"):
        assert os.path.exists(os.path.join(package, name)), name
    assert got_version == version
    # The venv's package delivers what the build tree's does.
    with tarvok.open(path) as f:
        assert frames == f"{len(f)} {hashlib.md5(f.frame(3).y.tobytes()).hexdigest()}"


# Where setup.py looks: each route names a scratch tarvok.pc of a version no
# installed library has, so that only the route given can have found it.
_ROUTES = {
    "prefix": ("lib/pkgconfig", "TARVOK_PREFIX", ""),
    "multiarch prefix": ("lib/x86_64-linux-gnu/pkgconfig", "TARVOK_PREFIX", ""),
    "pkg-config": ("lib/pkgconfig", "PKG_CONFIG_PATH", "lib/pkgconfig"),
    "empty prefix": (None, "TARVOK_PREFIX", ""),
}


@pytest.mark.parametrize("route", _ROUTES)
def test_setup_finds_the_library(installed, route):
    work, _, pc_dir, _, python = installed
    pc_folder, variable, value = _ROUTES[route]
    scratch = work / ("route_" + route.replace(" ", "_"))
    scratch.mkdir()
    if pc_folder is not None:
        (scratch / pc_folder).mkdir(parents=True)
        with open(os.path.join(pc_dir, "tarvok.pc")) as file:
            text = "".join("Version: 99.0.7\n" if line.startswith("Version:") else line
                           for line in file)
        (scratch / pc_folder / "tarvok.pc").write_text(text)
    env = _clean_env(**{variable: os.fspath(scratch / value)})
    run = subprocess.run([sys.executable, "setup.py", "--version"], cwd=python, env=env,
                         capture_output=True, text=True, check=False)
    if pc_folder is None:
        assert run.returncode != 0
        assert f"no tarvok.pc under TARVOK_PREFIX={scratch}" in run.stderr
    else:
        assert run.returncode == 0, run.stderr
        assert run.stdout.split()[-1] == "99.0.7"
