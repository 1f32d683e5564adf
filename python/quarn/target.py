"""The server's versioned HTTP API (docs/api.md) as Python calls.

Every failure the server reports becomes a TolkError carrying the server's own
words, its HTTP status and its kind ("request", "usage", "conflict", "refused",
"timeout", "link").
"""

import json
import os
import urllib.error
import urllib.parse
import urllib.request
from dataclasses import dataclass, field
from typing import Dict, Iterator, List, Optional, Sequence

API = "/api/v1"


class TolkError(Exception):
    """What the server refused or what failed, in the server's words."""

    def __init__(self, message: str, status: int = 0, kind: str = ""):
        super().__init__(message)
        self.status = status
        self.kind = kind


def token_path(url: str) -> str:
    """The per-user file in which `tolk serve` on this URL's port keeps its token."""
    port = urllib.parse.urlsplit(url).port or 80
    base = os.environ.get("XDG_CONFIG_HOME") or os.path.join(os.path.expanduser("~"), ".config")
    return os.path.join(base, "tolk", "servers", f"{port}.json")


def _read_token(url: str) -> Optional[str]:
    try:
        with open(token_path(url), encoding="utf-8") as f:
            return json.load(f).get("token")
    except (OSError, ValueError):
        return None


@dataclass
class Sample:
    """One poll of a watch: the server's time in seconds and each signal's value."""

    t: float
    values: Dict[str, float]
    raw: Dict[str, int]


@dataclass
class Channel:
    name: str
    type: str
    values: List[Optional[float]]
    raw: List[int]
    unit: str = ""


@dataclass
class Capture:
    """A finished capture: time in seconds (0 at the trigger record for a ring
    capture) and one channel per recorded signal, values in their unit."""

    time: List[float]
    channels: Dict[str, Channel]
    period: float
    ring: bool
    settings: dict = field(default_factory=dict)
    waited: str = ""  # what the capture waited for in the server's line, if it did

    def array(self, name: Optional[str] = None):
        """The time (no name) or one channel's values as a numpy array."""
        import numpy  # optional: only this method needs it

        data = self.time if name is None else self.channels[name].values
        return numpy.array([float("nan") if v is None else v for v in data], dtype=float)


class _Parameters:
    """target.param[name]: a parameter's value (a real for FiP16 and float32, else
    an integer); assigning writes it and reads it back. "raw:N" assigns a raw
    integer."""

    def __init__(self, target: "Target"):
        self._target = target

    def __getitem__(self, name: str):
        return self.read(name)["value"]

    def __setitem__(self, name: str, value) -> None:
        self.write(name, value)

    def read(self, name: str) -> dict:
        """As `tolk --json param get NAME`: {"name", "type", "raw", "value", ...}, or
        {"block", "parameters": [...]} for a block."""
        return self._target._get("/param", name=name)

    def write(self, name: str, value) -> dict:
        """Writes and answers with the value read back (and a "note" when it was
        quantised or saturated)."""
        if isinstance(value, str) and value.startswith("raw:"):
            body = {"name": name, "raw": int(value[4:])}
        elif isinstance(value, bool):
            body = {"name": name, "value": int(value)}
        else:
            body = {"name": name, "value": value}
        return self._target._post("/param", body)


class _ParameterSets:
    """target.params.save(path) / load(path): the files `tolk param save` and
    `tolk param load` use, interchangeable both ways."""

    def __init__(self, target: "Target"):
        self._target = target

    def read(self) -> dict:
        return self._target._get("/params")

    def save(self, path: str) -> dict:
        saved = self.read()
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(saved, f, indent=2)
            f.write("\n")
        os.replace(tmp, path)
        return saved

    def load(self, path: str) -> dict:
        """Writes a saved set back; {"changed", "unchanged", "refused"}. TolkError when
        the set is from another model or any value was refused (the report is in
        the error's `report`)."""
        with open(path, encoding="utf-8") as f:
            saved = json.load(f)
        return self._target._post("/params", {"set": saved, "source": os.path.basename(path)})


class Target:
    """The target behind a running `tolk serve`. `token`: the server's token; by
    default read from the per-user file the server writes (token_path)."""

    def __init__(self, url: str = "http://127.0.0.1:8080", token: Optional[str] = None,
                 timeout: float = 60.0):
        self.url = url.rstrip("/")
        self.token = token if token is not None else _read_token(self.url)
        self.timeout = timeout
        self.param = _Parameters(self)
        self.params = _ParameterSets(self)

    # ---- the target ----------------------------------------------------------

    def info(self) -> dict:
        """Device information, as `tolk --json info` gives it."""
        return self._get("/info")

    @property
    def state(self) -> int:
        return self._get("/state")["targetState"]

    @state.setter
    def state(self, value: int) -> None:
        self._post("/state", {"state": value})

    def io(self, name: str):
        """An inport's or outport's value, in its unit where the description gives a
        scale."""
        j = self._get("/io", name=name)
        return j.get("inUnit", j["value"])

    def read_memory(self, address: int, count: int, width: int = 1) -> bytes:
        j = self._get("/memory", address=address, count=count, width=width)
        return bytes(j["bytes"])

    def description(self) -> dict:
        return self._get("/description")

    # ---- watch and capture ---------------------------------------------------

    def watch(self, names: Sequence[str], interval: float = 0.05,
              count: Optional[int] = None) -> Iterator[Sample]:
        """Polls `names` every `interval` seconds on the server and yields each poll
        as it arrives (server-sent events); stops after `count` samples, or when the
        caller stops iterating."""
        query = urllib.parse.urlencode({"signals": ",".join(names),
                                        "intervalMs": max(1, round(interval * 1000))})
        request = urllib.request.Request(f"{self.url}{API}/watch/stream?{query}",
                                         headers=self._headers())
        response = self._open(request)
        seen = 0
        try:
            event, data = "", []
            for line in response:
                line = line.decode("utf-8").rstrip("\r\n")
                if line.startswith("event:"):
                    event = line[6:].strip()
                elif line.startswith("data:"):
                    data.append(line[5:].strip())
                elif line == "":
                    if event == "sample" and data:
                        j = json.loads("".join(data))
                        yield Sample(j["t"], dict(zip(j["signals"], j["values"])),
                                     dict(zip(j["signals"], j["raw"])))
                        seen += 1
                        if count is not None and seen >= count:
                            return
                    elif event == "error" and data:
                        j = json.loads("".join(data))
                        raise TolkError(j.get("error", "watch failed"), 0, j.get("kind", ""))
                    event, data = "", []
        finally:
            response.close()

    def capture(self, channels: Sequence[str], trigger: Optional[str] = None,
                level: Optional[float] = None, edge: Optional[str] = None,
                pre: Optional[float] = None, prescaler: int = 0, mode: Optional[str] = None,
                wait: Optional[int] = None, trigger_wait: Optional[float] = None) -> Capture:
        """One capture with the target's scope, as `tolk scope` takes it: queued
        behind any other client's capture, then run; returns when it is done.
        `level` in the trigger source's terms, `pre` the share of a ring buffer from
        before the trigger (0..1), `wait` records after the trigger for a linear
        capture, `trigger_wait` seconds to wait for the trigger."""
        body: dict = {"channels": list(channels), "prescaler": prescaler}
        if trigger is not None:
            body["trigger"] = trigger
        if level is not None:
            body["level"] = level
        if edge is not None:
            body["edge"] = edge
        if pre is not None:
            body["preTrigger"] = pre
        if mode is not None:
            body["mode"] = mode
        if wait is not None:
            body["waitRecords"] = wait
        if trigger_wait is not None:
            body["triggerWaitMs"] = round(trigger_wait * 1000)
        j = self._post("/scope/capture", body)
        chans = {c["name"]: Channel(c["name"], c["type"], c["values"], c["raw"], c.get("unit", ""))
                 for c in j["columns"]}
        return Capture(j["time"], chans, j["periodSeconds"], j["ring"], j.get("settings", {}),
                       j.get("waited", ""))

    # ---- HTTP ----------------------------------------------------------------

    def _headers(self) -> dict:
        # The token goes with reads too: a server open beyond this machine wants it.
        headers = {"X-Tolk-Client": "a Python script"}
        if self.token:
            headers["X-Tolk-Token"] = self.token
        return headers

    def _get(self, path: str, **query) -> dict:
        q = ("?" + urllib.parse.urlencode(query)) if query else ""
        return self._call(urllib.request.Request(f"{self.url}{API}{path}{q}",
                                                 headers=self._headers()))

    def _post(self, path: str, body: dict) -> dict:
        headers = dict(self._headers(), **{"Content-Type": "application/json"})
        request = urllib.request.Request(f"{self.url}{API}{path}", method="POST", headers=headers,
                                         data=json.dumps(body).encode("utf-8"))
        return self._call(request)

    def _open(self, request):
        try:
            return urllib.request.urlopen(request, timeout=self.timeout)
        except urllib.error.HTTPError as e:
            raise self._error(e) from None
        except urllib.error.URLError as e:
            raise TolkError(f"the tolk server at {self.url} does not answer ({e.reason})") from None

    def _call(self, request) -> dict:
        with self._open(request) as response:
            return json.loads(response.read().decode("utf-8"))

    @staticmethod
    def _error(e: "urllib.error.HTTPError") -> TolkError:
        try:
            j = json.loads(e.read().decode("utf-8"))
        except ValueError:
            j = {}
        error = TolkError(j.get("error", f"the server answered {e.code}"), e.code, j.get("kind", ""))
        error.report = j.get("report")
        return error
