#!/usr/bin/env python3
"""The two_tones example as a user meets it: the image runs (on the simulator, or on
the emulated core), and tolk finds its blocks and ports by the names of the model
file, reads its identifier, captures its signals with the scope and tunes it.

Usage: check_two_tones.py TOLK TARGET_COMMAND...
    (the simulator, or the emulator followed by the image)
"""
import json
import os
import socket
import subprocess
import sys
import tempfile


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Target:
    """The image running on a TCP port until the object is closed."""

    def __init__(self, command):
        self.process = subprocess.Popen(
            command + ["--speed", "max", "--serial", f"tcp:{free_port()}"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
        self.port = None
        for line in self.process.stderr:
            if line.startswith("serial: tcp "):
                self.port = "tcp:" + line[len("serial: tcp "):].strip()
                break
        if self.port is None:
            raise SystemExit(f"{command[0]} did not announce its endpoint")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=60)


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    tolk, command = sys.argv[1], sys.argv[2:]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        description_path = os.path.join(tmp, "two_tones.json")
        described = subprocess.run(command + ["--describe"], capture_output=True, text=True,
                                   timeout=120, check=True)
        with open(description_path, "w", encoding="utf-8") as f:
            f.write(described.stdout)
        description = json.loads(described.stdout)
        members = [b["name"] for b in description["blocks"]]
        check(description["image"] == "two_tones", f"image {description['image']}")
        check(members == ["toneAmplitude", "lowPitch", "highPitch", "pitch", "tone", "volume",
                          "overtoneAmplitude", "overtoneFrequency", "overtone", "toneLit",
                          "overtoneLit"],
              f"members {members}")

        target = Target(command)
        try:
            def tolk_json(*args):
                run = subprocess.run([tolk, "--timeout", "120000", "--port", target.port,
                                      "--model", description_path, "--json", *args],
                                     capture_output=True, text=True, timeout=600)
                if run.returncode != 0:
                    raise SystemExit(f"tolk {' '.join(args)}: exit {run.returncode}\n"
                                     f"{run.stdout}{run.stderr}")
                return json.loads(run.stdout)

            identity = tolk_json("id")
            check(identity.get("matches") is True, f"id {identity}")

            gain = tolk_json("param", "get", "volume.gain")
            check(gain.get("raw") == 24576, f"volume.gain {gain}")

            def amplitudes(*signals):
                capture = tolk_json("scope", *signals, "--prescaler", "9",
                                    "--capture-timeout", "600000")
                return {c["name"]: (c["min"], c["max"]) for c in capture["columns"]}

            # A tone of amplitude 0.5, three quarters of it after the gain, and the
            # overtone of 0.25; the sine table's peak stays just short of the amplitude.
            seen = amplitudes("tone.out", "volume.out", "overtone.out", "level")
            for name, peak in (("tone.out", 0.5), ("volume.out", 0.375),
                               ("overtone.out", 0.25), ("level", 0.375)):
                low, high = seen.get(name, (0, 0))
                check(abs(high - peak) < 0.01 and abs(low + peak) < 0.01,
                      f"{name} spans {low}..{high}, not about -{peak}..{peak}")

            # The pitches are given in Hz: stored as the FiP16 the tone takes at 10 kHz,
            # read back in Hz, and a pitch entered in Hz becomes that FiP16 again.
            hz_per_value = 6554 * 10000 / 65536
            pitch = tolk_json("param", "get", "highPitch.value")
            check(pitch.get("raw") == 524 and pitch.get("unit") == "Hz"
                  and abs(pitch.get("inUnit", 0) - 524 / 32768 * hz_per_value) < 1e-9,
                  f"highPitch.value {pitch}")
            for entered, raw in (("20Hz", 655), ("12.5 Hz", 410)):
                pitch = tolk_json("param", "set", "highPitch.value", entered)
                check(pitch.get("raw") == raw
                      and abs(pitch.get("inUnit", 0) - raw / 32768 * hz_per_value) < 1e-9
                      and pitch.get("unit") == "Hz",
                      f"highPitch.value set to {entered}: {pitch}")
            refused = subprocess.run([tolk, "--timeout", "120000", "--port", target.port,
                                      "--model", description_path, "param", "set",
                                      "highPitch.value", "2000Hz"],
                                     capture_output=True, text=True, timeout=600)
            check(refused.returncode != 0 and "highPitch.value" in refused.stderr
                  and "0 .. 1000 Hz" in refused.stderr,
                  f"2000Hz for highPitch.value: exit {refused.returncode}, {refused.stderr}")
            check(tolk_json("param", "get", "highPitch.value").get("raw") == 410,
                  "a refused pitch changed highPitch.value")

            tolk_json("param", "set", "toneAmplitude.value", "0.25")
            tolk_json("param", "set", "volume.gainShift", "16")
            low, high = amplitudes("volume.out")["volume.out"]
            check(abs(high - 0.09375) < 0.005 and abs(low + 0.09375) < 0.005,
                  f"after tuning volume.out spans {low}..{high}, not about -0.094..0.094")
        finally:
            target.close()

    for failure in failures:
        print(f"check_two_tones: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"check_two_tones: {command[0]}: the example answers by name and tunes as its "
          f"model file says")
    return 0


if __name__ == "__main__":
    sys.exit(main())
