"""The build step of the zelv package: the project's own CMake build makes the two native
libraries, and build_py puts them into the package beside its modules.

    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation ./python
    python3 -m build --no-isolation --wheel python      # a platform wheel in python/dist

The libraries are the engine (libzelvengine.so), which does the package's sampling with the ZELV
library's kernel compiled in, and the ZELV library (libZELV.so.1), which zelv.nsmaller calls and
zelv.load() hands out, both built in Release from the sources around this folder. CMake (3.25 or
later) and a C++20 compiler are needed; Ninja is used when it is on the PATH, unless the
environment's CMAKE_GENERATOR names another generator, and CMAKE_ARGS (split as a shell would) is
added to the configure command. The CMake build tree lives in setuptools' build folder, so
building again is incremental.
"""

import os
import re
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Distribution, setup
from setuptools.command.build_py import build_py

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # without the wheel package there is no wheel to tag
    bdist_wheel = None

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent  # the top of the project: its CMakeLists.txt holds the version

# What the CMake build makes, by platform: the ZELV library under its ABI name (the name its
# users load), and the engine.
if sys.platform == "win32":
    LIBRARIES = ("ZELV.dll", "zelvengine.dll")
elif sys.platform == "darwin":
    LIBRARIES = ("libZELV.1.dylib", "libzelvengine.dylib")
else:
    LIBRARIES = ("libZELV.so.1", "libzelvengine.so")


def project_file():
    top = SOURCE / "CMakeLists.txt"
    if not top.is_file() or "project(ZELV" not in top.read_text(encoding="utf-8"):
        sys.exit(f"zelv: the project's sources are not where the package expects them, {SOURCE}; "
                 "build the package from a checkout of the project (pip install ./python)")
    return top


def project_version():
    text = project_file().read_text(encoding="utf-8")
    found = re.search(r"project\(\s*ZELV\b[^)]*?\bVERSION\s+([0-9][0-9.]*)", text, re.S)
    if not found:
        sys.exit(f"zelv: no VERSION in the project() call of {SOURCE / 'CMakeLists.txt'}")
    return found.group(1)


def require_cmake():
    if shutil.which("cmake") is None:
        sys.exit("zelv: building the package's native libraries needs CMake (3.25 or later) and "
                 "a C++20 compiler, and there is no cmake on the PATH; install them (Debian: "
                 "apt-get install cmake g++) and run pip again")


class build_with_cmake(build_py):
    """build_py, then the libraries: configure the project with only the two library targets
    on, build them in Release, and copy them into the built package."""

    def run(self):
        # Start from an empty package folder, so that a module since removed from the sources is
        # not installed from an earlier build.
        shutil.rmtree(Path(self.build_lib) / "zelv", ignore_errors=True)
        super().run()
        build_temp = Path(self.get_finalized_command("build").build_temp).resolve()
        tree = build_temp / "cmake"
        out = tree / "libraries"
        project_file()
        require_cmake()
        configure = ["cmake", "-S", str(SOURCE), "-B", str(tree),
                     "-DCMAKE_BUILD_TYPE=Release",
                     "-DZELV_BUILD_TESTS=OFF", "-DZELV_BUILD_EXAMPLES=OFF", "-DZELV_INSTALL=OFF",
                     "-DZELV_BENCHMARKS=OFF", "-DZELV_BUILD_ENGINE=ON",
                     f"-DCMAKE_LIBRARY_OUTPUT_DIRECTORY={out}",
                     f"-DCMAKE_RUNTIME_OUTPUT_DIRECTORY={out}"]
        # As with other packages that CMake builds: CMAKE_ARGS, split as a shell would, goes
        # on the configure command after the package's own options (a later -D wins), and
        # CMAKE_GENERATOR names the generator, unless CMAKE_ARGS has a -G; else Ninja if there.
        extra = shlex.split(os.environ.get("CMAKE_ARGS", ""))
        if not (tree / "CMakeCache.txt").exists() and not any(a.startswith("-G") for a in extra):
            generator = os.environ.get("CMAKE_GENERATOR")
            if not generator and shutil.which("ninja"):
                generator = "Ninja"
            if generator:
                configure += ["-G", generator]
        configure += extra
        build = ["cmake", "--build", str(tree), "--config", "Release",
                 "--target", "ZELV", "zelv-engine"]
        for command in (configure, build):
            self.announce(" ".join(command), level=2)
            subprocess.run(command, check=True, stdin=subprocess.DEVNULL)

        package = Path(self.build_lib) / "zelv"
        for name in LIBRARIES:
            # The ZELV library's ABI name is a link to the versioned file: copy what it names.
            shutil.copyfile(out / name, package / name)
            os.chmod(package / name, 0o755)

    def get_outputs(self, include_bytecode=1):
        package = os.path.join(self.build_lib, "zelv")
        return super().get_outputs(include_bytecode) + [os.path.join(package, name)
                                                        for name in LIBRARIES]


class NativeDistribution(Distribution):
    """The package carries native code, so it installs as platform-specific (platlib)."""

    def has_ext_modules(self):
        return True


commands = {"build_py": build_with_cmake}

if bdist_wheel is not None:
    class platform_wheel(bdist_wheel):
        """A wheel for this platform, for any Python 3: the modules call the native libraries
        with ctypes, so no Python ABI is involved."""

        def get_tag(self):
            _, _, platform = super().get_tag()
            return "py3", "none", platform

    commands["bdist_wheel"] = platform_wheel

setup(version=project_version(), packages=["zelv"], include_package_data=False,
      package_data={"zelv": ["py.typed"]}, cmdclass=commands, distclass=NativeDistribution)
