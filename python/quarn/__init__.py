"""Watch and tune a running target through the tolk server that holds its link.

    from quarn import Target
    t = Target("http://127.0.0.1:8080")
    t.param["sineFrequency.value"] = 0.25
    c = t.capture(["triangleIntegrator.out"], trigger="squareWave.out", level=0.5)

The client uses the standard library only; numpy, when installed, turns captures
into arrays (Capture.array).
"""

from .target import Capture, Channel, Sample, Target, TolkError, token_path

__all__ = ["Capture", "Channel", "Sample", "Target", "TolkError", "token_path"]
