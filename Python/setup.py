# SPDX-License-Identifier: MIT
"""The package's build, beside pyproject.toml, for one thing alone: a wheel
that carries the shared library inside the package (build-wheel puts it
there) is tagged for its platform (py3-none-linux_x86_64, py3-none-win_amd64),
not as pure Python, since the library is machine code. A build without the
library is a pure wheel that finds the library at run time."""
import os

from setuptools import setup
from setuptools.dist import Distribution

LIBRARIES = ("libkvlpack.so.1", "kvlpack.dll", "libkvlpack.1.dylib")
HERE = os.path.dirname(os.path.abspath(__file__))
CARRIES_LIBRARY = any(os.path.exists(os.path.join(HERE, "kvlpack", name)) for name in LIBRARIES)



class LibraryDistribution(Distribution):
    """A distribution whose package holds machine code when it carries the
    library: installed into platlib, in a wheel that is not pure."""

    def has_ext_modules(self) -> bool:
        return CARRIES_LIBRARY


commands = {}
try:
    from wheel.bdist_wheel import bdist_wheel, get_platform
except ImportError:  # no wheel: building a wheel is not asked for
    pass
else:

    class PlatformWheel(bdist_wheel):
        """A wheel for any Python 3 on the platform of the library it carries."""

        def get_tag(self):  # noqa: ANN201 (wheel's own signature)
            if not CARRIES_LIBRARY:
                return super().get_tag()
            # The library's platform, given by --plat-name for a library built
            # for another system; it runs under any Python 3, no ABI of
            # Python's involved.
            platform = self.plat_name if self.plat_name_supplied else get_platform(self.bdist_dir)
            return "py3", "none", platform.lower().replace("-", "_").replace(".", "_")

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands, distclass=LibraryDistribution)
