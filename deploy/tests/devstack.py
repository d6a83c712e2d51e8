"""The devstack of a build tree (build/bin/devstack: the chain node and sweep runner stand-ins and
the real PocketBase server) on free local ports, serving open deposit requests whose PDAs are
made from seeds, for the checks of the image and of the Kubernetes manifests."""

import hashlib
import json
import os
import re
import secrets
import signal
import socket
import subprocess
import tempfile
import time
import urllib.request

EMAIL = "admin@devstack.local"
COLLECTION = "deposit_posts"
PASSWORD_FILE = "pocketbase-superuser-password"
_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"


def key(seed):
    """The 32 bytes of the PDA of a seed."""
    return hashlib.sha256(b"deploy check key %d" % seed).digest()


def base58(data):
    number = int.from_bytes(data, "big")
    text = ""
    while number:
        number, digit = divmod(number, 58)
        text = _ALPHABET[digit] + text
    return "1" * (len(data) - len(data.lstrip(b"\0"))) + text


def shard_of(pda_key, count):
    """The shard of a PDA as the daemon computes it: the first 8 bytes of the SHA-256 digest of
    its 32 bytes, big-endian, modulo the number of shards."""
    return int.from_bytes(hashlib.sha256(pda_key).digest()[:8], "big") % count


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def _open_deposit_request(pda):
    # 300 data bytes, byte 0 and byte 236 zero: an open deposit request.
    return {"pubkey": pda, "lamports": 1750000, "executable": False, "rentEpoch": 42,
            "data": "AAAA" * 100}


# The private CA's own configuration, so that the machine's openssl.cnf adds nothing and the
# certificates are the same wherever the checks run.
_CA_CONFIG = """\
[req]
distinguished_name = name
[name]
[ca_extensions]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[server_extensions]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1
authorityKeyIdentifier = keyid
"""


def private_ca(folder):
    """A CA of its own in `folder` (ca.pem) and a server certificate it issued for 127.0.0.1;
    returns (certificate, private key) of the server."""
    def openssl(*args):
        run = subprocess.run(["openssl", *args], cwd=folder, capture_output=True, text=True,
                             env={**os.environ, "OPENSSL_CONF": "openssl.cnf"})
        if run.returncode != 0:
            raise RuntimeError(f"openssl {' '.join(args)}: {run.stderr}")
    with open(os.path.join(folder, "openssl.cnf"), "w") as file:
        file.write(_CA_CONFIG)
    for name in ("ca", "server"):
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                "-out", f"{name}.key")
    openssl("req", "-x509", "-new", "-config", "openssl.cnf", "-extensions", "ca_extensions",
            "-key", "ca.key", "-subj", "/CN=deploy check CA", "-days", "2", "-out", "ca.pem")
    openssl("req", "-new", "-config", "openssl.cnf", "-key", "server.key", "-subj",
            "/CN=127.0.0.1", "-out", "server.csr")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "openssl.cnf", "-extensions",
            "server_extensions", "-out", "server.pem")
    return os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


def would_sweep(log):
    """The PDAs a dry run's log names as due."""
    return re.findall(r"INFO quillon: Would sweep (\S+)$", log, re.MULTILINE)


class Devstack:
    """`with Devstack(build_dir, pdas) as stack:` runs the devstack until the block ends; then
    `stack.runner_posts` is the number of sweep requests the runner received."""

    def __init__(self, build_dir, pdas, tls=None):
        self.binary = os.path.join(build_dir, "bin", "devstack")
        self.pdas = list(pdas)
        # (certificate, private key) to serve every peer over HTTPS with.
        self.tls = tls
        self.scheme = "https" if tls else "http"
        self.ports = {"chain": free_port(), "runner": free_port(), "pocketbase": free_port()}
        self.runner_posts = None

    def __enter__(self):
        self._dir = tempfile.TemporaryDirectory(prefix="quillon-deploy-check-")
        self.dir = self._dir.name
        self.password = secrets.token_urlsafe(18)
        # The password as a Secret's file: the folder stands for the Secret's volume.
        self.secrets_dir = os.path.join(self.dir, "secrets")
        os.mkdir(self.secrets_dir)
        os.chmod(self.secrets_dir, 0o755)  # whatever the umask: the image's user reads it
        with open(os.path.join(self.secrets_dir, PASSWORD_FILE), "w") as file:
            file.write(self.password + "\n")
        os.chmod(os.path.join(self.secrets_dir, PASSWORD_FILE), 0o444)
        accounts = os.path.join(self.dir, "accounts.json")
        with open(accounts, "w") as file:
            json.dump([_open_deposit_request(pda) for pda in self.pdas], file)
        self._output = open(os.path.join(self.dir, "devstack.out"), "w+")
        self._process = subprocess.Popen(
            [self.binary, "--accounts", accounts,
             "--chain-port", str(self.ports["chain"]),
             "--runner-port", str(self.ports["runner"]),
             "--pocketbase-port", str(self.ports["pocketbase"]),
             "--pocketbase-dir", os.path.join(self.dir, "pocketbase"),
             *(["--tls-cert", self.tls[0], "--tls-key", self.tls[1]] if self.tls else [])],
            env={**os.environ, "DEVSTACK_SUPERUSER_PASSWORD": self.password},
            stdout=self._output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 60
        while "devstack: PocketBase" not in self.output():
            if self._process.poll() is not None or time.monotonic() > deadline:
                self.__exit__(None, None, None)
                raise RuntimeError("the devstack did not start:\n" + self.output())
            time.sleep(0.1)
        return self

    def __exit__(self, *_):
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            self._process.wait(timeout=30)
        found = re.search(r"the runner received (\d+) posts", self.output())
        self.runner_posts = int(found.group(1)) if found else None
        self._output.close()
        self._dir.cleanup()

    def output(self):
        self._output.flush()
        with open(self._output.name) as file:
            return file.read()

    def diagnosis(self):
        """The devstack's output and PocketBase's log, for the message of a failed check."""
        try:
            with open(os.path.join(self.dir, "pocketbase", "pocketbase.log")) as file:
                server_log = file.read()
        except OSError as error:
            server_log = str(error)
        return f"\ndevstack:\n{self.output()}\nPocketBase's log:\n{server_log}"

    def settings(self, host="127.0.0.1"):
        """The daemon's settings for this devstack; the password from its file."""
        scheme = self.scheme
        return {
            "QUILLON_RPC_URL": f"{scheme}://{host}:{self.ports['chain']}",
            "QUILLON_RUNNER_BASE_URL": f"{scheme}://{host}:{self.ports['runner']}/",
            "QUILLON_POCKETBASE_BASE_URL": f"{scheme}://{host}:{self.ports['pocketbase']}",
            "QUILLON_POCKETBASE_COLLECTION": COLLECTION,
            "QUILLON_POCKETBASE_SUPERUSER_EMAIL": EMAIL,
        }

    def recorded_pdas(self):
        """The PDAs of the collection's post records (none when it does not exist yet); over
        HTTP only."""
        base = f"http://127.0.0.1:{self.ports['pocketbase']}/api"
        login = urllib.request.Request(
            base + "/collections/_superusers/auth-with-password",
            data=json.dumps({"identity": EMAIL, "password": self.password}).encode(),
            headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(login, timeout=10) as answer:
            token = json.load(answer)["token"]
        request = urllib.request.Request(
            f"{base}/collections/{COLLECTION}/records?perPage=500&skipTotal=true",
            headers={"Authorization": token})
        try:
            with urllib.request.urlopen(request, timeout=10) as answer:
                return sorted(item["pda"] for item in json.load(answer)["items"])
        except urllib.error.HTTPError as error:
            if error.code == 404:
                return []
            raise
