"""The Python client against the f051 simulator through a real `tolk serve`, and the
command line through the same server."""

import json
import os
import threading
import urllib.error
import time
import urllib.request

import pytest

from quarn import Target, TolkError


def test_info_state_and_parameters_by_name(target):
    info = target.info()
    assert info["processor"] == "STM32F051"
    assert info["targetState"] == target.state
    target.state = 3
    assert target.state == 3
    target.state = 1

    target.param["sineFrequency.value"] = 0.25
    assert target.param["sineFrequency.value"] == 0.25
    answer = target.param.write("sineFrequency.value", 0.1)
    assert "quantised" in answer["note"]
    assert abs(answer["value"] - 0.1) < 1 / 32768
    assert target.param.write("sineFrequency.value", "raw:8192")["value"] == 0.25
    block = target.param.read("sineFrequency")
    assert block["block"] == "sineFrequency"


@pytest.mark.parametrize("name, value, status, words", [
    ("sineFrequency.value", 1.5, 400, "a FiP16 value lies in -1.0 .. 1.0"),
    ("sineFrequency.valu", 0.1, 400, "unknown name 'sineFrequency.valu'"),
    ("sine.phaseShift", 0.5, 400, "must be an integer"),
])
def test_refusals_carry_the_servers_words(target, name, value, status, words):
    with pytest.raises(TolkError) as e:
        target.param[name] = value
    assert e.value.status == status
    assert words in str(e.value)


def test_changes_need_the_token(hub):
    with pytest.raises(TolkError) as e:
        Target(hub.url, token="0" * 32).param["sineFrequency.value"] = 0.5
    assert e.value.status == 403
    assert "token" in str(e.value)


def test_ports_and_memory(target):
    assert isinstance(target.io("temperature"), (int, float))
    table = int(target.info()["tableAddress"])
    assert len(target.read_memory(table, 16)) == 16
    with pytest.raises(TolkError) as e:
        target.read_memory(0, 16)
    assert "not readable" in str(e.value)


def test_watch_yields_samples(target):
    samples = list(target.watch(["sine.out", "temperature"], interval=0.02, count=5))
    assert len(samples) == 5
    assert all(set(s.values) == {"sine.out", "temperature"} for s in samples)
    assert samples[-1].t > samples[0].t


def test_capture_returns_time_and_channels_with_units(target):
    c = target.capture(["triangleIntegrator.out", "temperature"], trigger="triangleIntegrator.out",
                       level=0.0, pre=0.25)
    assert c.ring
    assert len(c.time) == len(c.channels["triangleIntegrator.out"].values) > 100
    assert min(c.time) < 0 <= max(c.time)
    tri = c.channels["triangleIntegrator.out"].values
    assert -0.52 < min(tri) < -0.4 and 0.4 < max(tri) < 0.52
    assert c.channels["temperature"].unit == "degC"
    with pytest.raises(TolkError) as e:
        target.capture(["sine.out"], level=0.5)
    assert "has no effect without \"trigger\"" in str(e.value)


def test_parameter_sets_are_interchangeable_with_the_command_line(hub, target, tmp_path):
    cli_file = tmp_path / "cli.json"
    r = hub.tolk("param", "save", str(cli_file))
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("saved ")
    target.param["sineFrequency.value"] = 0.5
    report = target.params.load(str(cli_file))
    assert [c["name"] for c in report["changed"]] == ["sineFrequency.value"]
    assert not report["refused"]

    py_file = tmp_path / "py.json"
    target.params.save(str(py_file))
    assert json.loads(py_file.read_text()) == json.loads(cli_file.read_text())
    target.param["sineFrequency.value"] = 0.5
    r = hub.tolk("param", "load", str(py_file))
    assert r.returncode == 0, r.stderr
    assert "sineFrequency.value: 0.5 (16384) -> " in r.stdout


@pytest.mark.parametrize("args, status, out, err", [
    (["param", "get", "sineFrequency.value"], 0, "sineFrequency.value = ", ""),
    (["param", "set", "sineFrequency.value", "0.3"], 0, "sineFrequency.value = 0.2999878",
     "quantised"),
    (["param", "set", "sineFrequency.value", "1.5"], 2, "", "a FiP16 value lies in -1.0 .. 1.0"),
    (["param", "get", "sineFrequency.valu"], 1, "", "unknown name"),
    (["state"], 0, "target state: ", ""),
    (["info"], 0, "processor:      0x0351 (STM32F051)", ""),
    (["io", "temperature"], 0, "temperature = ", ""),
    (["mem", "read", "0x0", "16"], 1, "", "not readable"),
    (["watch", "sine.out", "--interval", "20", "--count", "3"], 0, "sine.out", ""),
])
def test_the_command_line_through_the_server(hub, args, status, out, err):
    r = hub.tolk(*args)
    assert r.returncode == status, r.stderr
    assert out in r.stdout
    assert err in r.stderr


def test_a_link_the_server_holds_is_named_with_the_way_through(hub):
    import subprocess
    from conftest import TOLK
    r = subprocess.run([TOLK, "--port", hub.link, "info"], capture_output=True, text=True,
                       env=hub.env, timeout=60)
    assert r.returncode == 1
    assert f"held by tolk serve" in r.stderr
    assert f"--port {hub.url}" in r.stderr


def test_page_tab_cli_capture_and_python_watch_at_once(hub, target, tmp_path):
    """A page tab watching 8 signals, a command-line capture to CSV, a Python watch and a
    Python capture against one simulator: every answer arrives and is right, and the
    page's event stream reports what the other clients did."""
    model = json.loads(urllib.request.urlopen(f"{hub.url}/api/v1/model").read())
    eight = [s["name"] for s in model["signals"] if s["type"] != "Pointer"][:8]
    events = urllib.request.urlopen(f"{hub.url}/api/v1/events", timeout=60)
    page = Target(hub.url, hub.token)
    page._post("/watch", {"signals": eight, "intervalMs": 50})
    seen = {"sample": 0, "activity": []}
    stop = threading.Event()

    def tab():
        kind = ""
        for line in events:
            line = line.decode().strip()
            if line.startswith("event:"):
                kind = line[6:].strip()
            elif line.startswith("data:") and kind == "sample":
                seen["sample"] += 1
            elif line.startswith("data:") and kind == "activity":
                seen["activity"].append(json.loads(line[5:])["text"])
            if stop.is_set():
                return

    results = {}

    def cli_capture():
        results["cli"] = hub.tolk("scope", "squareSwitch.out", "--trigger", "squareSwitch.out",
                                  "--level", "0.5", "--csv", str(tmp_path / "cli.csv"))

    def cli_save():
        results["save"] = hub.tolk("param", "save", str(tmp_path / "set.json"))

    def py_watch():
        results["watch"] = list(Target(hub.url).watch(["sine.out"], interval=0.02, count=20))

    def py_capture():
        results["capture"] = Target(hub.url).capture(["triangleIntegrator.out"],
                                                     trigger="triangleIntegrator.out", level=0.0)

    threads = [threading.Thread(target=f, daemon=True)
               for f in (tab, cli_capture, cli_save, py_watch, py_capture)]
    for t in threads:
        t.start()
    for t in threads[1:]:
        t.join(180)

    def logged():
        a = seen["activity"]
        return (any("a Python script" in t and "capture" in t for t in a)
                and any("the command line: tolk param save" in t for t in a)
                and any("the command line: tolk scope" in t for t in a))

    deadline = time.monotonic() + 20
    while (seen["sample"] < 20 or not logged()) and time.monotonic() < deadline:
        time.sleep(0.05)  # the tab's watch goes on at its own pace
    page._post("/watch", {"signals": [], "intervalMs": 50})
    stop.set()
    threads[0].join(30)
    events.close()

    assert results["cli"].returncode == 0, results["cli"].stderr
    assert results["save"].returncode == 0, results["save"].stderr
    assert json.loads((tmp_path / "set.json").read_text())["parameters"]
    assert (tmp_path / "cli.csv").read_text().count("\n") > 100
    assert len(results["watch"]) == 20
    assert len(results["capture"].time) > 100
    assert seen["sample"] >= 20
    # The page's log shows the script's capture and the command line's runs.
    assert logged(), seen["activity"]


def test_every_documented_endpoint_is_served(hub):
    """docs/api.md against the server: each endpoint it documents answers (a refusal
    of the sample request is fine, "no such request" is not), with JSON or its stream."""
    import re
    from conftest import ROOT
    doc = open(os.path.join(ROOT, "docs", "api.md"), encoding="utf-8").read()
    endpoints = re.findall(r"`(GET|POST) (/api/v1/[^`?\s]*)", doc)
    assert len(endpoints) > 20, endpoints
    queries = {"/api/v1/param": "?name=sineFrequency.value", "/api/v1/io": "?name=temperature",
               "/api/v1/memory": "?address=0x20000000&count=4",
               "/api/v1/watch/stream": "?signals=sine.out&intervalMs=20"}
    bodies = {"/api/v1/scope/lease": {"waitMs": 0}, "/api/v1/link/request": {"data": "01"},
              "/api/v1/watch": {"signals": []}, "/api/v1/scope/stop": {}}
    streams = {"/api/v1/events", "/api/v1/watch/stream"}
    for method, path in sorted(set(endpoints)):
        url = hub.url + path + (queries.get(path, "") if method == "GET" else "")
        headers = {"X-Tolk-Token": hub.token, "Content-Type": "application/json"}
        data = json.dumps(bodies.get(path, {"unknown": True})).encode() if method == "POST" else None
        request = urllib.request.Request(url, data=data, headers=headers, method=method)
        try:
            with urllib.request.urlopen(request, timeout=30) as r:
                status, kind = r.status, r.headers.get("Content-Type", "")
                first = r.readline() if path in streams else r.read()
        except urllib.error.HTTPError as e:
            status, kind, first = e.code, e.headers.get("Content-Type", ""), e.read()
        assert status not in (404, 405), f"{method} {path}: {status} {first[:200]!r}"
        if path in streams:
            assert kind.startswith("text/event-stream") and first, f"{method} {path}"
        elif not path.endswith(".csv") or status != 200:
            body = json.loads(first)
            assert status == 200 or body.get("error"), f"{method} {path}: {status} {body}"
        if path == "/api/v1/scope/lease" and status == 200:
            Target(hub.url, hub.token)._post("/scope/release", {"lease": json.loads(first)["lease"]})


def test_captures_queue_behind_a_page_capture_and_say_so(hub, tmp_path):
    """A page's capture that waits for a trigger which does not come holds the scope:
    a command-line capture and a script's capture wait in line, say so, and run once
    the page stops its own."""
    import subprocess
    from conftest import TOLK
    page = Target(hub.url, hub.token)
    page._post("/scope/arm", {"channels": ["sine.out"], "trigger": "sine.out", "level": 0.9,
                              "triggerWaitMs": 60000})
    time.sleep(0.5)  # the page's capture takes the scope on a thread of its own
    cli = subprocess.Popen([TOLK, "--port", hub.url, "scope", "sine.out", "--csv",
                            str(tmp_path / "queued.csv")], stderr=subprocess.PIPE, text=True,
                           env=hub.env)
    results = {}
    script = threading.Thread(target=lambda: results.update(
        capture=Target(hub.url).capture(["triangleIntegrator.out"])), daemon=True)
    script.start()
    first = cli.stderr.readline()
    assert "the scope is taken: a capture from a page is running; waiting in line" in first
    time.sleep(0.5)
    assert cli.poll() is None and script.is_alive()  # both still wait
    page._post("/scope/stop", {})
    assert cli.wait(60) == 0, cli.stderr.read()
    script.join(60)
    assert (tmp_path / "queued.csv").read_text().count("\n") > 100
    # Behind the page's capture, or the command line's if that went first.
    assert "waited in line behind a capture from" in results["capture"].waited
