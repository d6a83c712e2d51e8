"""Checks of the image scripts/image made from a build tree: its config as podman's store and the
OCI archive hold it, and the daemon in the image's root filesystem run as a container would run
it (new mount and PID namespaces, that tree as /, the image's user, environment and entrypoint),
against the devstack: a dry run, then a run whose post records land, and a dry run over HTTPS
with a private CA. Where podman can start containers, `podman run` does a dry run too.

Needs root (namespaces, mounts and podman's store). Run by scripts/check-deploy; QUILLON_BUILD_DIR
names the build tree."""

import glob
import json
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest
from datetime import datetime

import devstack
import project

ROOT, BUILD = project.ROOT, project.BUILD
IMAGE_DIR = os.path.join(BUILD, "image")
MAX_SIZE = 60_000_000
USER = "65532:65532"

# Sets up what a container runtime gives a container, inside new mount and PID namespaces (this
# shell is PID 1 there until it becomes the daemon): the root filesystem read-only, /proc of the
# new PID namespace, the usual devices, /tmp and /run in memory, the secret's folder and the
# state folder mounted. $1 the root filesystem, $2 the secret's folder, $3 the state folder; the
# rest is the command that starts the daemon.
MOUNT_AS_A_CONTAINER = r"""
set -eu
root=$1 secrets=$2 state=$3
shift 3
mount --bind "$root" "$root"
mount -o remount,bind,ro "$root"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=755,size=64k dev "$root/dev"
for device in null zero random urandom; do
  touch "$root/dev/$device"
  mount --bind "/dev/$device" "$root/dev/$device"
done
mount -t tmpfs -o mode=1777,size=16m tmp "$root/tmp"
mount -t tmpfs -o mode=755,size=64k run "$root/run"
mkdir -p "$root/run/secrets/quillon"
mount --bind -o ro "$secrets" "$root/run/secrets/quillon"
mount --bind "$state" "$root/var/lib/quillon"
exec "$@"
"""


def podman(*args):
    return subprocess.run(["podman", *args], capture_output=True, text=True)


def state_folder(stack):
    """A folder for the daemon's state, the image's user's as a volume of the pod's would be."""
    state = os.path.join(stack.dir, "state")
    os.mkdir(state, 0o700)
    os.chown(state, *(int(id) for id in USER.split(":")))
    return state


class Image(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise RuntimeError("the image check needs root: namespaces, mounts and podman's store")
        with open(os.path.join(IMAGE_DIR, "image-id")) as file:
            cls.id = file.read().strip()
        inspected = podman("image", "inspect", cls.id)
        if inspected.returncode != 0:
            raise RuntimeError(f"podman has no image {cls.id} (run scripts/image):\n"
                               + inspected.stderr)
        (cls.inspect,) = json.loads(inspected.stdout)
        cls.config = cls.inspect["Config"]
        (archive,) = glob.glob(os.path.join(IMAGE_DIR, "quillon-*.oci.tar"))
        cls.work = tempfile.mkdtemp(prefix="quillon-image-check-")
        cls.archive_config, cls.rootfs = cls.unpack(archive, cls.work)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    @staticmethod
    def unpack(archive, work):
        """The image config of an OCI archive, and its layers unpacked into a folder."""
        with tarfile.open(archive) as oci:
            def blob(descriptor):
                algorithm, digest = descriptor["digest"].split(":")
                return oci.extractfile(f"blobs/{algorithm}/{digest}")
            (manifest_descriptor,) = json.load(oci.extractfile("index.json"))["manifests"]
            manifest = json.load(blob(manifest_descriptor))
            config = json.load(blob(manifest["config"]))
            rootfs = os.path.join(work, "rootfs")
            os.mkdir(rootfs)
            for layer in manifest["layers"]:
                path = os.path.join(work, "layer")
                with open(path, "wb") as file:
                    shutil.copyfileobj(blob(layer), file)
                # GNU tar as root keeps the owners and modes of the layer, compressed or not.
                subprocess.run(["tar", "--numeric-owner", "-xf", path, "-C", rootfs], check=True)
                os.remove(path)
        return config, rootfs

    def test_config_labels_and_size(self):
        for config in (self.config, self.archive_config["config"]):
            self.assertEqual(config["Entrypoint"], ["/usr/bin/quillon"])
            self.assertEqual(config["User"], USER)
            port = project.metrics_port()
            self.assertEqual(list(config["ExposedPorts"]), [f"{port}/tcp"])
            self.assertIn("QUILLON_LOG=info", config["Env"])
            self.assertIn(f"QUILLON_METRICS_LISTEN=0.0.0.0:{port}", config["Env"])
        self.assertFalse(self.config.get("Cmd"))
        labels = self.config["Labels"]
        self.assertEqual(labels, self.archive_config["config"]["Labels"])
        self.assertEqual(labels["org.opencontainers.image.version"], project.version())
        head = subprocess.run(["git", "-C", ROOT, "-c", f"safe.directory={ROOT}", "rev-parse",
                               "HEAD"], capture_output=True, text=True, check=True).stdout.strip()
        self.assertRegex(labels["org.opencontainers.image.revision"], f"^{head}(-modified)?$")
        datetime.strptime(labels["org.opencontainers.image.created"], "%Y-%m-%dT%H:%M:%SZ")
        for name in ("source", "licenses"):
            self.assertTrue(labels[f"org.opencontainers.image.{name}"])
        self.assertLessEqual(self.inspect["Size"], MAX_SIZE)
        self.assertIn(f"localhost/quillon:{project.version()}", self.inspect["RepoTags"])

    def test_no_shell_no_package_manager_and_a_state_folder_of_the_user(self):
        for program in ("bin/sh", "bin/bash", "usr/bin/dpkg", "usr/bin/apt"):
            self.assertFalse(os.path.lexists(os.path.join(self.rootfs, program)), program)
        state = os.stat(os.path.join(self.rootfs, "var/lib/quillon"))
        self.assertEqual((state.st_uid, state.st_gid), (65532, 65532))
        bundle = os.path.join(self.rootfs, "etc/ssl/certs/ca-certificates.crt")
        with open(bundle) as file:
            self.assertGreater(file.read().count("-----BEGIN CERTIFICATE-----\n"), 100)
        # The image's user reads it, whatever the umask of whoever built the image.
        self.assertEqual(os.stat(bundle).st_mode & 0o777, 0o644)

    def run_as_container(self, stack, args, state, extra_settings=None):
        """The daemon of the unpacked image in new mount and PID namespaces, as the image says."""
        settings = {**stack.settings(), **(extra_settings or {}),
                    "QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE":
                        "/run/secrets/quillon/" + devstack.PASSWORD_FILE,
                    "QUILLON_STATE_DIR": "/var/lib/quillon",
                    # What lies beneath a failed PocketBase request, should one fail.
                    "QUILLON_LOG": "info,quillon::cause=debug",
                    # The host's network: a port of the test's own, not the image's default.
                    "QUILLON_METRICS_LISTEN": f"127.0.0.1:{devstack.free_port()}"}
        environment = dict(item.split("=", 1) for item in self.config["Env"])
        environment.update(settings)
        # The image's environment only, its user and no other group, its tree as /.
        start = ["env", "-i", *(f"{name}={value}" for name, value in environment.items()),
                 shutil.which("chroot"), f"--userspec={self.config['User']}", self.rootfs,
                 *self.config["Entrypoint"], *args]
        command = ["unshare", "--mount", "--pid", "--fork", "--kill-child", "--propagation",
                   "private", "--",
                   "/bin/sh", "-c", MOUNT_AS_A_CONTAINER, "sh", self.rootfs, stack.secrets_dir,
                   state, *start]
        return subprocess.run(command, cwd=stack.dir, capture_output=True, text=True, timeout=120)

    def test_the_daemon_runs_in_the_image_against_the_devstack(self):
        pdas = [devstack.base58(devstack.key(seed)) for seed in range(12)]
        with devstack.Devstack(BUILD, pdas) as stack:
            state = state_folder(stack)

            dry = self.run_as_container(stack, ["--once", "--dry-run"], state)
            self.assertEqual(dry.returncode, 0, dry.stdout + dry.stderr + stack.diagnosis())
            self.assertEqual(sorted(devstack.would_sweep(dry.stdout)), sorted(pdas), dry.stdout)
            self.assertEqual(stack.recorded_pdas(), [])

            posting = self.run_as_container(stack, ["--once"], state)
            self.assertEqual(posting.returncode, 0,
                             posting.stdout + posting.stderr + stack.diagnosis())
            self.assertNotIn("Failed to ", posting.stdout)
            self.assertEqual(posting.stdout.count("INFO quillon: Status: 200 OK\n"), len(pdas))
            self.assertEqual(stack.recorded_pdas(), sorted(pdas))
            # The journal was made in the state folder by the image's user.
            journal = os.stat(os.path.join(state, "post-journal.sqlite3"))
            self.assertEqual(f"{journal.st_uid}:{journal.st_gid}", USER)
        self.assertEqual(stack.runner_posts, len(pdas))

    def test_the_daemon_trusts_a_private_ca_over_https(self):
        # The image's TLS stack, with a CA handed over as a file as one would mount it.
        pdas = [devstack.base58(devstack.key(seed)) for seed in range(50, 54)]
        with tempfile.TemporaryDirectory() as folder:
            with devstack.Devstack(BUILD, pdas, tls=devstack.private_ca(folder)) as stack:
                ca = shutil.copy(os.path.join(folder, "ca.pem"), stack.secrets_dir)
                os.chmod(ca, 0o444)
                dry = self.run_as_container(stack, ["--once", "--dry-run"], state_folder(stack),
                                            {"SSL_CERT_FILE": "/run/secrets/quillon/ca.pem"})
                served = stack.diagnosis()
        self.assertEqual(dry.returncode, 0, dry.stdout + dry.stderr + served)
        self.assertEqual(sorted(devstack.would_sweep(dry.stdout)), sorted(pdas), dry.stdout)

    def test_podman_run_where_podman_can_start_containers(self):
        pdas = [devstack.base58(devstack.key(seed)) for seed in range(100, 104)]
        with devstack.Devstack(BUILD, pdas) as stack:
            options = ["--rm", "--network", "host", "--read-only",
                       "-v", f"{stack.secrets_dir}:/run/secrets/quillon:ro",
                       "-e", "QUILLON_POCKETBASE_SUPERUSER_PASSWORD_FILE=/run/secrets/quillon/"
                       + devstack.PASSWORD_FILE,
                       "-e", f"QUILLON_METRICS_LISTEN=127.0.0.1:{devstack.free_port()}"]
            for name, value in stack.settings().items():
                options += ["-e", f"{name}={value}"]
            run = podman("run", *options, self.id, "--once", "--dry-run")
        if run.returncode != 0 and re.search(r"OCI runtime|crun:|runc:", run.stderr):
            reason = run.stderr.strip().splitlines()[-1]
            self.skipTest(f"podman cannot start containers on this machine ({reason}); the run "
                          "in namespaces above stands in for it")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(sorted(devstack.would_sweep(run.stdout)), sorted(pdas), run.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
