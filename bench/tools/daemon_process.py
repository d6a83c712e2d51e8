#!/usr/bin/env python3
"""Start-up and idle figures of the daemon binary, measured from outside the process.

  daemon_process.py startup QUILLON DEVSTACK   time from process start to the first request
  daemon_process.py idle QUILLON DEVSTACK      resident memory and CPU while the daemon pauses
  daemon_process.py idle QUILLON DEVSTACK --without-metrics   the same without the endpoint

The start-up run uses a static PocketBase token and a bare listening socket in place of
PocketBase, so the first request on the wire is the daemon's first collection read. The idle
run starts the devstack with the repository's fixture of deposit requests and superuser
credentials, and the daemon with its metrics endpoint on (unless --without-metrics); it lets the
daemon finish its first cycle, scrapes the endpoint once, then samples /proc for 10 seconds
without a scrape, and last measures the CPU that 100 scrapes cost.
"""
import os
import secrets
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def startup(quillon):
    times = []
    for _ in range(15):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(10)
        port = listener.getsockname()[1]
        env = {
            "PATH": "/usr/bin:/bin",
            "QUILLON_RPC_URL": "http://127.0.0.1:9/",
            "QUILLON_RUNNER_BASE_URL": "http://127.0.0.1:9",
            "QUILLON_POCKETBASE_BASE_URL": f"http://127.0.0.1:{port}",
            "QUILLON_POCKETBASE_COLLECTION": "deposit_posts",
            "QUILLON_POCKETBASE_AUTH_TOKEN": "bench-static-token",
        }
        start = time.monotonic()
        daemon = subprocess.Popen([quillon], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        connection, _ = listener.accept()
        connection.recv(1)  # the first byte of the request
        times.append(time.monotonic() - start)
        daemon.kill()
        daemon.wait()
        connection.close()
        listener.close()
    print(f"start-up to first request: median {statistics.median(times) * 1e3:.1f} ms, "
          f"min {min(times) * 1e3:.1f} ms over {len(times)} runs (target under 20 ms)")


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


# Straight to the daemon, whatever proxy the environment names.
DIRECT = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def scrape(port):
    with DIRECT.open(f"http://127.0.0.1:{port}/metrics", timeout=5) as answer:
        return answer.read().decode()


def idle(quillon, devstack, metrics=True):
    ports = [free_port() for _ in range(4)]
    password = secrets.token_urlsafe(18)
    with tempfile.TemporaryDirectory() as work:
        out = open(os.path.join(work, "devstack.out"), "w+")
        stack = subprocess.Popen(
            [devstack, "--accounts", os.path.join(ROOT, "tools/devstack/fixtures/deposits.json"),
             "--chain-port", str(ports[0]), "--runner-port", str(ports[1]),
             "--pocketbase-port", str(ports[2]), "--pocketbase-dir", os.path.join(work, "pb")],
            env={"PATH": "/usr/bin:/bin", "DEVSTACK_SUPERUSER_PASSWORD": password,
                 "HOME": os.environ.get("HOME", "/")},
            stdout=out, stderr=subprocess.STDOUT)
        try:
            # PocketBase's first start makes its databases; the devstack says when all listen.
            for _ in range(300):
                out.seek(0)
                if "devstack: PocketBase" in out.read() or stack.poll() is not None:
                    break
                time.sleep(0.1)
            env = {
                "PATH": "/usr/bin:/bin",
                "QUILLON_RPC_URL": f"http://127.0.0.1:{ports[0]}",
                "QUILLON_RUNNER_BASE_URL": f"http://127.0.0.1:{ports[1]}",
                "QUILLON_POCKETBASE_BASE_URL": f"http://127.0.0.1:{ports[2]}",
                "QUILLON_POCKETBASE_COLLECTION": "deposit_posts",
                "QUILLON_POCKETBASE_SUPERUSER_EMAIL": "admin@devstack.local",
                "QUILLON_POCKETBASE_SUPERUSER_PASSWORD": password,
                "QUILLON_LOG": "info",
            }
            if metrics:
                env["QUILLON_METRICS_LISTEN"] = f"127.0.0.1:{ports[3]}"
            log = open(os.path.join(work, "daemon.log"), "w+")
            daemon = subprocess.Popen([quillon], env=env, stdout=log, stderr=subprocess.STDOUT)
            try:
                time.sleep(5)  # start-up and the first cycle; the pause is 60 s
                log.seek(0)
                text = log.read()
                if "Deposits to sweep" not in text:
                    print("idle: the daemon did not finish a cycle:\n" + text)
                    return
                if metrics:
                    cycles = [line for line in scrape(ports[3]).splitlines()
                              if line.startswith("quillon_cycles_total ")]
                    print(f"idle daemon: metrics endpoint on, "
                          f"{cycles[0] if cycles else 'no cycles'}")
                else:
                    print("idle daemon: metrics endpoint off")
                rss = status_kib(daemon.pid, "VmRSS")
                hwm = status_kib(daemon.pid, "VmHWM")
                before = cpu_ticks(daemon.pid)
                time.sleep(10)
                after = cpu_ticks(daemon.pid)
                rss_end = status_kib(daemon.pid, "VmRSS")
                hz = os.sysconf("SC_CLK_TCK")
                print(f"idle daemon: resident {rss / 1024:.1f} MiB at the start of the pause, "
                      f"{rss_end / 1024:.1f} MiB 10 s later (for reference); peak so far "
                      f"{hwm / 1024:.1f} MiB")
                anon = status_kib(daemon.pid, "RssAnon")
                file = status_kib(daemon.pid, "RssFile")
                print(f"idle daemon: of that, {anon / 1024:.1f} MiB anonymous (heap, stacks, "
                      f"libraries' written data) and {file / 1024:.1f} MiB of mapped files "
                      f"(binary and shared libraries)")
                # The daemon's private memory is its anonymous pages: a written page of a private
                # file mapping (a library's data after relocation) is anonymous from then on.
                # Private_Dirty is not used: it also counts page-cache pages not yet written
                # back, such as those of a freshly linked binary, which are not the daemon's own.
                print(f"idle daemon: private memory {anon / 1024:.2f} MiB (anonymous, written "
                      f"private file pages included; target 2 MiB)")
                with open(f"/proc/{daemon.pid}/maps") as maps:
                    libraries = {line.split()[-1] for line in maps if ".so" in line}
                print(f"idle daemon: {len(libraries)} shared libraries mapped")
                print(f"idle daemon: CPU over 10 s of pause: {(after - before) * 1000 // hz} ms "
                      f"({after - before} ticks of {1000 // hz} ms; target 0)")
                if not metrics:
                    return
                before = cpu_ticks(daemon.pid)
                for _ in range(100):
                    scrape(ports[3])
                spent = (cpu_ticks(daemon.pid) - before) * 1000 / hz
                print(f"idle daemon: CPU of 100 scrapes of /metrics: {spent:.0f} ms "
                      f"({spent / 100:.2f} ms each, in ticks of {1000 // hz} ms)")
            finally:
                daemon.kill()
                daemon.wait()
        finally:
            stack.kill()
            stack.wait()


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("startup", "idle"):
        sys.exit(__doc__)
    if sys.argv[1] == "startup":
        startup(sys.argv[2])
    else:
        idle(sys.argv[2], sys.argv[3], metrics="--without-metrics" not in sys.argv[4:])
