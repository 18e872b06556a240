"""Fetches one pinned npm package tarball and opens it once its sha256 is
checked. The generators of the committed data use it; none of a package's
code is run: `npm pack --ignore-scripts` only downloads the tarball.
"""

import hashlib
import io
import os
import subprocess
import sys
import tarfile


def fail(tool, message):
    sys.exit(f"{tool}: {message}")


def fetch_tarball(tool, package, version, workdir):
    """Downloads package@version into workdir; returns the tarball's path."""
    subprocess.run(["npm", "pack", f"{package}@{version}", "--ignore-scripts", "--silent"],
                   cwd=workdir, check=True, stdout=subprocess.DEVNULL)
    names = [n for n in os.listdir(workdir) if n.endswith(".tgz")]
    if len(names) != 1:
        fail(tool, f"npm pack left {names} in {workdir}")
    return os.path.join(workdir, names[0])


def open_checked(tool, path, sha256):
    """The tarball at path as an open TarFile, when its sha256 is the pinned one."""
    data = open(path, "rb").read()
    digest = hashlib.sha256(data).hexdigest()
    if digest != sha256:
        fail(tool, f"sha256 of {os.path.basename(path)} is {digest}, expected {sha256}")
    return tarfile.open(fileobj=io.BytesIO(data), mode="r:gz")
