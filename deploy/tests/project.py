"""Where the checks of deploy/ find the project: its root, the build tree (QUILLON_BUILD_DIR,
default build/), the version it was configured with, and the image's metrics port."""

import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("QUILLON_BUILD_DIR", os.path.join(ROOT, "build")))


def version():
    """The version the build tree was configured with (the image's tag)."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as file:
        return re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.*)$", file.read(), re.MULTILINE)[1]


def metrics_port():
    """The metrics port scripts/image gives the image, the one place it is set for the image."""
    with open(os.path.join(ROOT, "scripts", "image")) as file:
        return int(re.search(r"^metrics_port=(\d+)$", file.read(), re.MULTILINE)[1])
