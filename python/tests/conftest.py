"""A simulator on a TCP port and `tolk serve` on it, as a user starts them, for the
client's tests. The programs come from the build: TOLK_EXE and TOLK_SIM_F051 (set by
ctest), else build/host."""

import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "python"))

TOLK = os.environ.get("TOLK_EXE", os.path.join(ROOT, "build/host/tools/tolk/tolk"))
SIM = os.environ.get("TOLK_SIM_F051", os.path.join(ROOT, "build/host/tools/simulator/firmware_f051_sim"))


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port: int, seconds: float = 20.0) -> None:
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


class Hub:
    """The simulator and the server; `url` and `token` as a client finds them."""

    def __init__(self, config_home: str):
        self.env = dict(os.environ, XDG_CONFIG_HOME=config_home)
        self.sim_port = free_port()
        self.sim = subprocess.Popen([SIM, "--speed", "max", "--serial", f"tcp:{self.sim_port}"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        wait_for_port(self.sim_port)
        self.description = os.path.join(config_home, "f051.json")
        with open(self.description, "w", encoding="utf-8") as f:
            f.write(subprocess.run([SIM, "--describe"], check=True, capture_output=True,
                                   text=True).stdout)
        self.link = f"tcp:127.0.0.1:{self.sim_port}"
        self.server = subprocess.Popen(
            [TOLK, "--port", self.link, "--model", self.description, "serve", "--listen",
             "127.0.0.1:0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
            env=self.env)
        line = self.server.stdout.readline()
        m = re.search(r"(http://127\.0\.0\.1:(\d+))/\?token=([0-9a-f]+)", line)
        if not m:
            self.close()
            raise RuntimeError(f"tolk serve did not print its URL: {line!r}")
        self.url, self.port, self.token = m.group(1), int(m.group(2)), m.group(3)

    def tolk(self, *args, timeout=120):
        """`tolk --port URL ARGS` with the server's token file."""
        return subprocess.run([TOLK, "--port", self.url, *args], capture_output=True, text=True,
                              env=self.env, timeout=timeout)

    def close(self):
        for p in (self.server, self.sim):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()


@pytest.fixture(scope="module")
def hub():
    with tempfile.TemporaryDirectory() as home:
        h = Hub(home)
        old = os.environ.get("XDG_CONFIG_HOME")
        os.environ["XDG_CONFIG_HOME"] = home  # where the client looks for the token
        try:
            yield h
        finally:
            h.close()
            if old is None:
                os.environ.pop("XDG_CONFIG_HOME", None)
            else:
                os.environ["XDG_CONFIG_HOME"] = old


@pytest.fixture
def target(hub):
    from quarn import Target
    return Target(hub.url)
