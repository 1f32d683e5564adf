// The page's number formatting, plot decimation and aliasing check, in node.
import {test} from "node:test";
import assert from "node:assert/strict";
import {aliasing, ageText, decimateMinMax, formatTyped, rawText, watchCsvText} from "../format.js";

test("values print with the precision of their type", () => {
    const cases = [
        // [value, type, scale, text]
        [0.25, "FiP16", 1, "0.25"],
        [10923 / 32768, "FiP16", 1, "0.33334"],  // 5 decimals tell every FiP16 apart
        [-1, "FiP16", 1, "-1"],
        [-0, "FiP16", 1, "0"],  // no "-0"
        [Math.fround(0.2), "float32", 1, "0.2"],  // not 0.20000000298023224
        [Math.fround(1 / 3), "float32", 1, "0.33333334"],  // 7 digits would read back as another float32
        [Math.fround(16777217), "float32", 1, "16777216"],
        [Math.fround(1e-7), "float32", 1, "1e-7"],
        [0.1 + 0.2, "float32", 1, "0.3"],
        [30, "int16", 1, "30"],
        [1, "Bool", 1, "1"],
        [0.25 * 1000, "FiP16", 1000, "250"],  // in Hz over a scale of 1000: a step of 0.03
        [(10923 / 32768) * 1000, "FiP16", 1000, "333.34"],
        [21.5, "int16", 0.1, "21.5"],
        [null, "int16", 1, "—"],
    ];
    for (const [v, type, scale, text] of cases) {
        assert.equal(formatTyped(v, type, scale), text, `${v} as ${type} x${scale}`);
    }
    // Every FiP16 value keeps its identity through its text.
    for (let raw = -32768; raw <= 32767; raw += 97) {
        assert.equal(Math.round(Number(formatTyped(raw / 32768, "FiP16")) * 32768), raw);
    }
});

test("raw values: a float32's bits in hex, integers as they are", () => {
    assert.equal(rawText(1106247680, "float32"), "0x41F00000");
    assert.equal(rawText(0, "float32"), "0x00000000");
    assert.equal(rawText(-1234, "int16"), "-1234");
    assert.equal(rawText(8192, "FiP16"), "8192");
});

test("ages read as people say them", () => {
    assert.deepEqual([0.4, 59.9, 125, 3700].map(ageText), ["0 s", "59 s", "2 min 5 s", "1 h 1 min"]);
});

test("min/max decimation keeps each column's extremes and the time order", () => {
    // 30 s of a triangle polled every 50 ms (times in ms): 600 samples into 100 columns.
    const x = [], y = [];
    for (let i = 0; i < 600; i++) {
        x.push(i * 50);
        y.push([0, 0.5, 1, 0.5][i % 4]);
    }
    const [dx, dy] = decimateMinMax(x, [y], 0, 30000, 100);
    assert.ok(dx.length <= 4 * 100 + 2, `${dx.length} points`);
    for (let i = 1; i < dx.length; i++) {
        assert.ok(dx[i] > dx[i - 1], "ascending time");
    }
    // Every column of 6 samples still reaches 0 and 1: the band is the data's.
    for (let c = 0; c < 100; c++) {
        const inColumn = dy.filter((_, i) => dx[i] >= c * 300 && dx[i] < (c + 1) * 300);
        assert.equal(Math.min(...inColumn), 0, `column ${c}`);
        assert.equal(Math.max(...inColumn), 1, `column ${c}`);
    }
    // A spike of one sample survives.
    y[301] = 7;
    assert.equal(Math.max(...decimateMinMax(x, [y], 0, 30000, 100)[1]), 7);
    // Only the span and one sample either side; few samples stay as they are.
    const [wx] = decimateMinMax(x, [y], 10000, 12000, 100);
    assert.equal(wx[0], 9950);
    assert.equal(wx[wx.length - 1], 12050);
    assert.equal(wx.length, 43);
});

test("aliasing: a signal too fast for the interval is flagged, slow ones and noise are not", () => {
    const poll = (f, n = 60, interval = 0.05) => Array.from({length: n}, (_, i) => f(i * interval));
    const triangle = (period) => (t) => {
        const p = (t / period) % 1;
        return p < 0.5 ? 2 * p : 2 - 2 * p;
    };
    // A 40 ms triangle polled every 50 ms (it shows as a slow one); a sine close to the
    // polling rate.
    assert.ok(aliasing(poll(triangle(0.04))));
    assert.ok(aliasing(poll((t) => Math.sin(2 * Math.PI * 9 * t))));
    // Well sampled, a 1 Hz sine and a 2 s triangle are fine; so are a square wave, a
    // Bool that toggles every sample, a value flickering by one step, and too few samples.
    assert.equal(aliasing(poll((t) => Math.sin(2 * Math.PI * t))), null);
    assert.equal(aliasing(poll(triangle(2))), null);
    assert.equal(aliasing(poll((t) => (Math.floor(t * 2) % 2 ? 1 : -1))), null);
    assert.equal(aliasing(poll((t) => Math.round(t / 0.05) % 2)), null);
    assert.equal(aliasing(poll((t) => 30 + (Math.round(t / 0.05) % 3 === 0 ? 1 : 0))), null);
    assert.equal(aliasing(poll(triangle(0.04), 10)), null);
    // Smooth noise on a slow drift is not flagged either.
    let seed = 7;
    const noise = () => ((seed = (seed * 16807) % 2147483647) / 2147483647 - 0.5) * 0.02;
    assert.equal(aliasing(poll((t) => Math.sin(2 * Math.PI * 0.5 * t) + noise())), null);
});

test("the watch CSV says how it was taken, as the capture CSV does", () => {
    const watch = {image: "firmware_f051", intervalMs: 50, startedAt: 1798000000,
                   signals: [{name: "sine.out", type: "FiP16"}, {name: "temperature", type: "int16", unit: "degC"}]};
    const text = watchCsvText(watch, [1798000000, 1798000000.05], [[0.25, 10923 / 32768], [30, 31]]);
    assert.equal(text, [
        "# tolk watch of firmware_f051, 2 samples",
        "# signals: sine.out (FiP16), temperature (int16, degC)",
        "# polled every 50 ms by tolk serve; time 0 at the watch's first sample, 2026-12-23T04:26:40.000Z",
        "time_s,sine.out,temperature",
        "0,0.25,30",
        "0.05,0.33334,31",
        ""].join("\n"));
    const clock = watchCsvText(Object.assign({}, watch, {clock: true}), [1798000000.05], [[0], [30]]);
    assert.match(clock, /time: clock time, seconds since 1970/);
    assert.match(clock, /\n1798000000\.050,0,30\n$/);
});
