// The scope card in headless Chromium at 1280x720 against the f051 simulator: a
// Bool trigger's levels as a choice, a Normal run seen by two tabs, the trigger's
// marks on the plot, two cursors by click, drag and keys with their readout, the
// measurements, a wait for a trigger that never comes shown with its time and
// forced, an Auto run, and the PNG export at twice the plot's size.
import {test} from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import {Dashboard, until} from "./support.mjs";

// The size of a PNG from its header.
function pngSize(bytes) {
    assert.equal(bytes.subarray(1, 4).toString("latin1"), "PNG");
    return {width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20)};
}

// Sets up the capture form; `level` a number, or null to leave a Bool's choice alone.
async function form(tab, {channels, trigger, level, edge = "rising", mode = "ring", run = "single", autoMs}) {
    // The channels are the capture's columns in the order they are ticked.
    const ticked = tab.locator("#scope-channels input:checked");
    while (await ticked.count()) {
        await ticked.first().uncheck();
    }
    for (const name of channels) {
        await tab.locator(`#scope-channels label[data-name="${name}"] input`).check();
    }
    await tab.locator("#scope-mode").selectOption(mode);
    await tab.locator("#scope-trigger").selectOption(trigger);
    await tab.locator("#scope-edge").selectOption(edge);
    if (level !== null) {
        await tab.locator("#scope-level").fill(String(level));
    }
    await tab.locator("#scope-run").selectOption(run);
    if (autoMs !== undefined) {
        await tab.locator("#scope-auto").fill(String(autoMs));
    }
}

async function stopRun(tab) {
    await tab.locator("#scope-stop").click();
    await until(tab, "run stopped", () => !window.dashboard.scope.running &&
                !document.getElementById("scope-arm").disabled);
}

// The canvas pixels of the page's scope plot along a vertical or horizontal line at
// a time or at a value of channel `column`: the share of them in `colour`.
async function shareOfLine(tab, {time, value, column, colour}) {
    return tab.evaluate(async ({time, value, column, colour}) => {
        const u = window.dashboard.scope.plot;
        // Drawn anew with the scales and sizes in force now.
        u.redraw(false);
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const {left, top, width, height} = u.bbox;
        const c = u.ctx;
        const want = [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
        // A line between two pixel columns (or rows) is shared out between them, and
        // one of them may carry a grid line too: a hit is either neighbour in colour.
        const one = (x, y) => {
            const p = c.getImageData(x, y, 1, 1).data;
            return p[3] > 0 && want.every((v, i) => Math.abs(p[i] - v) < 40);
        };
        const hits = (x, y) => [-1, 0, 1].some((d) => time !== undefined
            ? one(Math.round(x) + d, Math.round(y)) : one(Math.round(x), Math.round(y) + d));
        let n = 0, total = 0;
        if (time !== undefined) {
            const x = u.valToPos(time, "x", true);
            for (let y = top + 20; y < top + height; y += 3, total++) {
                n += hits(x, y) ? 1 : 0;
            }
        } else {
            const plan = Charts.axisPlan(u.series.slice(1).map((s) => s.label), {axes: window.dashboard.scope.capture.axes});
            const y = u.valToPos(value, "a" + plan.of[column], true);
            for (let x = left; x < left + width - 80; x += 3, total++) {
                n += hits(x, y) ? 1 : 0;
            }
        }
        return n / total;
    }, {time, value, column, colour});
}

test("scope: runs, marks, cursors, measurements, Force and the PNG export", {timeout: 240000}, async () => {
    const session = await Dashboard.start();
    try {
        const context = await session.newContext();
        const tab = await session.newTab(context);
        const viewer = await session.newTab(context);

        // A Bool trigger source: the level is a choice of 0 and 1, and the one that
        // fires with the edge is chosen for it.
        await tab.locator("#scope-trigger").selectOption("ledA");
        assert.equal(await tab.locator("#scope-level").isVisible(), false);
        assert.equal(await tab.locator("#scope-level-bool").isVisible(), true);
        assert.deepEqual(await tab.locator("#scope-level-bool option").allTextContents(), ["0", "1"]);
        assert.equal(await tab.locator("#scope-level-bool").inputValue(), "1");
        await tab.locator("#scope-edge").selectOption("falling");
        assert.equal(await tab.locator("#scope-level-bool").inputValue(), "0");
        // ...and a capture from it fires (ledA blinks): the page does not wait for ever.
        await form(tab, {channels: ["ledA"], trigger: "ledA", level: null, edge: "falling"});
        await tab.locator("#scope-prescaler").fill("20");
        await tab.locator("#scope-arm").click();
        await until(tab, "Bool-triggered capture", () => window.dashboard.scope.phase === "done" &&
                    window.dashboard.scope.capture && window.dashboard.scope.capture.trigger &&
                    window.dashboard.scope.capture.trigger.name === "ledA", undefined, 60000);
        assert.equal(await tab.evaluate(() => window.dashboard.scope.capture.trigger.level), 0);
        assert.equal(await tab.locator("#scope-level").isVisible(), false);

        // A Normal run: captured again and again, in this tab and the other alike.
        await tab.locator("#scope-prescaler").fill("1");
        await form(tab, {channels: ["triangleIntegrator.out", "squareSwitch.out"],
                         trigger: "triangleIntegrator.out", level: 0.2, run: "normal"});
        await tab.locator("#scope-arm").click();
        for (const t of [tab, viewer]) {
            await until(t, "third capture of the run", () => window.dashboard.scope.capture &&
                        window.dashboard.scope.capture.settings.prescaler === 1 &&
                        window.dashboard.scope.shown >= 3 + 1, undefined, 60000);
            assert.equal(await t.evaluate(() => window.dashboard.scope.running), true);
            assert.equal(await t.locator("#scope-arm").isDisabled(), true);
        }
        assert.match(await tab.locator("#scope-state").textContent(), /normal #\d+/);

        // The trigger's marks: a dashed line at time 0 and one at the level, in the
        // trigger channel's colour, across the plot (of the last capture, once the run
        // has stopped).
        await stopRun(tab);
        await tab.locator("#scope-card").screenshot({path: session.shot("scope-run.png")});
        const timeMark = await shareOfLine(tab, {time: 0, colour: "#0f172a"});
        assert.ok(timeMark > 0.3, `trigger time mark: ${timeMark}`);
        assert.ok(await shareOfLine(tab, {value: 0.2, column: 0, colour: "#2563eb"}) > 0.3, "trigger level mark");

        // Cursors: a click places A, the next B; the readout says Δt and 1/Δt and
        // each channel's value at both, the records' own values.
        const plot = tab.locator("#scope-plot .u-over");
        const box = await plot.boundingBox();
        await plot.click({position: {x: box.width * 0.3, y: box.height / 2}});
        await plot.click({position: {x: box.width * 0.7, y: box.height / 2}});
        const read = await tab.evaluate(() => {
            const s = window.dashboard.scope;
            const row = [...document.querySelectorAll("#scope-cursor-table tbody tr")][0];
            return {a: s.cursors.a, b: s.cursors.b, time: s.capture.time,
                    values: s.capture.columns[0].values, line: document.getElementById("scope-cursor-line").textContent,
                    cells: [...row.cells].map((c) => c.textContent)};
        });
        assert.ok(read.a !== null && read.b !== null && read.a < read.b, JSON.stringify([read.a, read.b]));
        const ia = read.time.indexOf(read.a), ib = read.time.indexOf(read.b);
        assert.ok(ia >= 0 && ib > ia, "cursors sit on records");
        const dtMs = (read.b - read.a) * 1000;
        assert.match(read.line, new RegExp(`Δt ${Number(dtMs.toPrecision(6))} ms`));
        assert.match(read.line, /1\/Δt [\d.]+ Hz/);
        assert.equal(read.cells[0], "triangleIntegrator.out");
        assert.equal(Number(read.cells[1]), Number(read.values[ia].toPrecision(6)));
        assert.equal(Number(read.cells[2]), Number(read.values[ib].toPrecision(6)));

        // Keys move the active cursor (B, placed last) a record at a time, ten with Shift.
        await tab.locator("#scope-plot").focus();
        await tab.keyboard.press("ArrowRight");
        await tab.keyboard.press("Shift+ArrowRight");
        assert.equal(await tab.evaluate(() => window.dashboard.scope.cursors.b), read.time[ib + 11]);
        await tab.keyboard.press("a");
        await tab.keyboard.press("ArrowLeft");
        assert.equal(await tab.evaluate(() => window.dashboard.scope.cursors.a), read.time[ia - 1]);
        // A drag moves a cursor without zooming.
        const ax = await tab.evaluate(() => window.dashboard.scope.plot.valToPos(window.dashboard.scope.cursors.a, "x"));
        await tab.mouse.move(box.x + ax, box.y + box.height / 2);
        await tab.mouse.down();
        await tab.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, {steps: 5});
        await tab.mouse.up();
        const dragged = await tab.evaluate(() => {
            const s = window.dashboard.scope;
            return {a: s.cursors.a, min: s.plot.scales.x.min, first: s.capture.time[0]};
        });
        assert.ok(dragged.a > read.a, "A moved right");
        assert.equal(dragged.min, dragged.first, "no zoom");

        // Measurements over the visible range: the triangle's least and greatest
        // value, and a frequency.
        const stats = await tab.evaluate(() => {
            const row = document.querySelector('#scope-measure tr[data-name="triangleIntegrator.out"]');
            const v = window.dashboard.scope.capture.columns[0].values;
            return {cells: [...row.cells].map((c) => c.textContent), min: Math.min(...v), max: Math.max(...v)};
        });
        assert.equal(Number(stats.cells[1]), Number(stats.min.toPrecision(6)));
        assert.equal(Number(stats.cells[2]), Number(stats.max.toPrecision(6)));
        assert.match(stats.cells[5], /^[\d.]+ Hz$/);
        await tab.locator("#scope-card").screenshot({path: session.shot("scope-cursors.png")});

        // The export: twice the plot's size across, with the settings, the legend and
        // the readout below the plot.
        const plotSize = await tab.evaluate(() => ({width: window.dashboard.scope.plot.width,
                                                    height: window.dashboard.scope.plot.height}));
        const [download] = await Promise.all([tab.waitForEvent("download"), tab.locator("#scope-png").click()]);
        const file = session.shot("scope-export.png");
        await download.saveAs(file);
        const png = pngSize(fs.readFileSync(file));
        assert.equal(png.width, 2 * plotSize.width);
        assert.ok(png.height > 2 * plotSize.height + 200, `height ${png.height}`);
        // The plot is drawn in it: the triangle's blue trace, far more of it than the
        // legend's swatch.
        const traced = await tab.evaluate(async (b64) => {
            const img = new Image();
            img.src = "data:image/png;base64," + b64;
            await img.decode();
            const c = document.createElement("canvas");
            c.width = img.width;
            c.height = img.height;
            const ctx = c.getContext("2d");
            ctx.drawImage(img, 0, 0);
            const d = ctx.getImageData(0, 0, c.width, c.height).data;
            let blue = 0;
            for (let i = 0; i < d.length; i += 4) {
                blue += Math.abs(d[i] - 0x25) < 30 && Math.abs(d[i + 1] - 0x63) < 30 && Math.abs(d[i + 2] - 0xeb) < 30;
            }
            return blue;
        }, fs.readFileSync(file).toString("base64"));
        assert.ok(traced > 2000, `${traced} pixels of the trace`);

        // Zoomed in to part of a period there is no frequency to measure.
        await tab.evaluate(() => window.dashboard.scope.plot.setScale("x", {min: 0, max: 0.002}));
        const zoomed = await tab.evaluate(() => [...document.querySelector(
            '#scope-measure tr[data-name="triangleIntegrator.out"]').cells].map((c) => c.textContent));
        assert.equal(zoomed[5], "—");
        assert.match(await tab.locator("#scope-measure-range").textContent(), /measured over 0 ms to 2 ms, 11 records/);

        // A level the triangle never reaches: the page shows how long it has waited,
        // and Force records one buffer at once.
        await form(tab, {channels: ["triangleIntegrator.out"], trigger: "triangleIntegrator.out", level: 0.9});
        await tab.locator("#scope-arm").click();
        await until(tab, "waiting shown", () => /waiting for the trigger for [1-9][\d.]* s/.test(
            document.getElementById("scope-detail").textContent), undefined, 30000);
        assert.equal(await tab.locator("#scope-force").isDisabled(), false);
        const number = await tab.evaluate(() => window.dashboard.scope.shown);
        await tab.locator("#scope-force").click();
        await until(tab, "forced capture", (n) => window.dashboard.scope.shown > n &&
                    window.dashboard.scope.capture.forced === true, number);
        assert.match(await tab.locator("#scope-summary").textContent(), /forced/);
        assert.equal(await tab.evaluate(() => window.dashboard.scope.capture.trigger.time), null);

        // Auto: the same level, recorded untriggered after the time-out, again and again.
        await form(tab, {channels: ["triangleIntegrator.out"], trigger: "triangleIntegrator.out", level: 0.9,
                         run: "auto", autoMs: 200});
        assert.equal(await tab.locator("#scope-auto").isVisible(), true);
        const before = await tab.evaluate(() => window.dashboard.scope.shown);
        await tab.locator("#scope-arm").click();
        await until(tab, "two Auto captures", (n) => window.dashboard.scope.shown >= n + 2, before, 60000);
        assert.equal(await tab.evaluate(() => window.dashboard.scope.capture.forced), true);
        await stopRun(tab);

        assert.deepEqual(session.pageErrors, []);
    } finally {
        await session.close();
    }
});
