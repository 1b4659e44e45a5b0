"""The native module tarvok._native, built against an installed libtarvok.

The library is found through pkg-config (tarvok.pc); TARVOK_PREFIX names the
prefix it was installed under when that is not where pkg-config looks. The
module remembers the library's folder (an rpath), so that it loads without
LD_LIBRARY_PATH; the package's version is the installed library's.
"""

import glob
import os
import shlex
import subprocess

from setuptools import Extension, setup


def _pkg_config_env():
    env = dict(os.environ)
    prefix = os.environ.get("TARVOK_PREFIX")
    if prefix:
        found = sorted(glob.glob(os.path.join(prefix, "lib*", "pkgconfig", "tarvok.pc")) +
                       glob.glob(os.path.join(prefix, "lib", "*", "pkgconfig", "tarvok.pc")))
        if not found:
            raise SystemExit(f"tarvok: no tarvok.pc under TARVOK_PREFIX={prefix}")
        folders = [os.path.dirname(path) for path in found]
        if env.get("PKG_CONFIG_PATH"):
            folders.append(env["PKG_CONFIG_PATH"])
        env["PKG_CONFIG_PATH"] = os.pathsep.join(folders)
    return env


def _pkg_config(*args):
    try:
        result = subprocess.run(["pkg-config", *args], env=_pkg_config_env(), check=False,
                                capture_output=True, text=True)
    except FileNotFoundError:
        raise SystemExit("tarvok: pkg-config is needed to find libtarvok") from None
    if result.returncode != 0:
        raise SystemExit("tarvok: libtarvok not found through pkg-config (install it, set "
                         "PKG_CONFIG_PATH or TARVOK_PREFIX): " + result.stderr.strip())
    return result.stdout.strip()


def _flags(option, modules):
    return shlex.split(_pkg_config(option, *modules))


# The binding converts pictures to RGB with libswscale itself.
MODULES = ["tarvok", "libswscale", "libavutil"]
include_dirs = [f[2:] for f in _flags("--cflags-only-I", MODULES)]
library_dirs = [f[2:] for f in _flags("--libs-only-L", MODULES)]
libraries = [f[2:] for f in _flags("--libs-only-l", MODULES)]
tarvok_libdir = _pkg_config("--variable=libdir", "tarvok")

setup(
    version=_pkg_config("--modversion", "tarvok"),
    ext_modules=[
        Extension(
            "tarvok._native",
            sources=["binding.cpp"],
            include_dirs=include_dirs,
            library_dirs=library_dirs,
            libraries=libraries,
            runtime_library_dirs=[os.path.realpath(tarvok_libdir)],
            extra_compile_args=["-std=c++20", "-fvisibility=hidden"],
            language="c++",
        )
    ],
)
