// An hour of tuning in the page, shortened: on the f051 and on the f072 simulator,
// two tabs at 1280x720 edit parameters, watch, capture (once, then in Normal mode
// with two cursors a period apart), keep the tuned values as a
// set on the server, and live through a watchdog reset of the simulated board
// (--hang-after): the banner is in both tabs (how soon is printed), one click puts
// the tuned values back, and every value read back from the target is the set's. A
// screenshot of both tabs at each step goes to the test's folder.
import {test} from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {Dashboard, until} from "./support.mjs";

// The firmware hangs this long after the simulator starts; the steps before the
// reset take about a third of it, and twice that on a loaded machine.
const kHangAfterSeconds = 90;

// What the hour tunes: in one tab the amplitude and a slower sine (slow enough for
// the watch's 50 ms to draw it), in the other the phase (raw). The f072 sets its
// sine's frequency through baseFrequency.
const tuned = (image) => [
    {tab: 0, name: "sineAmplitude.value", input: "0.25", raw: 8192},
    {tab: 0, name: image === "f072" ? "baseFrequency.value" : "sineFrequency.value", input: "raw:64", raw: 64},
    {tab: 1, name: "sine.phaseShift", input: "raw:300", raw: 300},
];

const rawOf = (tab, name) => tab.locator(`tr[data-name="${name}"] .raw`).textContent();

async function edit(tab, name, input, raw) {
    const row = tab.locator(`tr[data-name="${name}"]`);
    await row.locator("input").fill(input);
    await row.locator("input").press("Enter");
    await until(tab, `${name} read back`, ([n, r]) => {
        const answer = document.querySelector(`tr[data-name="${n}"] .answer`);
        return answer.classList.contains("ok") && answer.textContent.includes(`(${r})`);
    }, [name, raw]);
}

async function readBack(tab) {
    return tab.evaluate(async () => (await (await fetch("/api/values")).json()).blocks);
}

for (const image of ["f051", "f072"]) {
    test(`tuning hour on the ${image} simulator in two tabs`, {timeout: 280000}, async () => {
        const kTuned = tuned(image);
        // The server keeps its sets in a folder of this test's own.
        const data = path.resolve(process.env.TOLK_SHOTS || "dashboard-shots", `data-${image}`);
        fs.rmSync(data, {recursive: true, force: true});
        process.env.XDG_DATA_HOME = data;
        const session = await Dashboard.start({image, simulatorArgs: ["--hang-after", `${kHangAfterSeconds}s`]});
        const simulatorStart = Date.now();
        const reset = session.simulatorPrints(/watchdog reset at/, (kHangAfterSeconds + 60) * 1000);
        let resetSeen = null;
        reset.then((t) => { resetSeen = t; }, () => {});
        let step = 0;
        const shots = async (tabs, what) => {
            step++;
            for (const [i, tab] of tabs.entries()) {
                assert.ok(await tab.evaluate(() => document.scrollingElement.scrollWidth <= innerWidth),
                          `${what}: tab ${i + 1} scrolls sideways`);
                await tab.screenshot({path: session.shot(`${image}-${String(step).padStart(2, "0")}-${what}-tab${i + 1}.png`),
                                      fullPage: true});
            }
        };
        try {
            const context = await session.newContext({width: 1280, height: 720});
            const tabs = [await session.newTab(context), await session.newTab(context)];
            for (const tab of tabs) {
                await until(tab, "values shown", () =>
                    document.querySelector('tr[data-name="sine.out"] .raw').textContent !== "");
            }
            await shots(tabs, "open");

            // Edits in both tabs; each tab shows the other's value.
            const startUp = Object.fromEntries(await Promise.all(
                kTuned.map(async (p) => [p.name, await rawOf(tabs[0], p.name)])));
            for (const p of kTuned) {
                assert.notEqual(startUp[p.name], String(p.raw), `${p.name} starts elsewhere`);
                await edit(tabs[p.tab], p.name, p.input, p.raw);
            }
            for (const p of kTuned) {
                await until(tabs[1 - p.tab], `${p.name} in the other tab`, ([n, r]) =>
                    document.querySelector(`tr[data-name="${n}"] .raw`).textContent === String(r), [p.name, p.raw]);
            }
            await shots(tabs, "edited");

            // A watch of the signals the edits change, and the temperature (degC, an
            // axis of its own).
            const watched = ["sine.out", "threePhaseSine.outA", "temperature"];
            for (const name of watched) {
                await tabs[0].locator(`#watch-list label[data-name="${name}"] input`).check();
            }
            await tabs[0].locator("#watch-apply").click();
            await until(tabs[0], "watch samples", () => window.dashboard.watch.data[0].length > 40);
            // The amplitude tuned to 0.25 shows in the watched sine.
            const peak = await tabs[0].evaluate(() => Math.max(...window.dashboard.watch.data[1].map(Math.abs)));
            assert.ok(peak > 0.2 && peak <= 0.26, `sine.out peaks at ${peak}`);
            await shots(tabs, "watch");

            // A triggered capture of the sine at its rising zero.
            const scope = tabs[0];
            const ticked = scope.locator("#scope-channels input:checked");
            while (await ticked.count()) {
                await ticked.first().uncheck();
            }
            for (const name of ["sine.out", "threePhaseSine.outA"]) {
                await scope.locator(`#scope-channels label[data-name="${name}"] input`).check();
            }
            await scope.locator("#scope-mode").selectOption("ring");
            await scope.locator("#scope-trigger").selectOption("sine.out");
            await scope.locator("#scope-level").fill("0");
            await scope.locator("#scope-prescaler").fill("10");
            await scope.locator("#scope-arm").click();
            await until(scope, "capture plotted", () => window.dashboard.scope.plot !== null, undefined, 60000);
            const capture = await scope.evaluate(() => window.dashboard.scope.capture);
            assert.deepEqual(capture.columns.map((c) => c.name), ["sine.out", "threePhaseSine.outA"]);
            const zero = capture.time.findIndex((t) => Math.abs(t) < 1e-9);
            assert.ok(capture.columns[0].values[zero] >= 0 && capture.columns[0].values[zero - 1] < 0,
                      "time 0 at the rising zero of the sine");
            await shots(tabs, "capture");

            // A Normal run: captured again and again, in both tabs, until stopped;
            // two cursors on the last capture, a period of the sine apart, read Δt
            // and 1/Δt.
            const shown = await scope.evaluate(() => window.dashboard.scope.shown);
            await scope.locator("#scope-run").selectOption("normal");
            await scope.locator("#scope-arm").click();
            for (const tab of tabs) {
                await until(tab, "two more captures of the run", (n) => window.dashboard.scope.shown >= n + 2 &&
                            window.dashboard.scope.running, shown, 60000);
            }
            await scope.locator("#scope-stop").click();
            await until(scope, "run stopped", () => !window.dashboard.scope.running &&
                        !document.getElementById("scope-arm").disabled);
            // Rising zeros of the sine in the last capture: a cursor on two that follow.
            const rising = await scope.evaluate(() => {
                const c = window.dashboard.scope.capture;
                const v = c.columns[0].values;
                return c.time.filter((t, i) => i > 0 && v[i - 1] < 0 && v[i] >= 0);
            });
            assert.ok(rising.length >= 2, `${rising.length} rising zeros in the capture`);
            const plot = scope.locator("#scope-plot .u-over");
            for (const t of rising.slice(0, 2)) {
                const x = await scope.evaluate((time) => window.dashboard.scope.plot.valToPos(time, "x"), t);
                const box = await plot.boundingBox();
                await plot.click({position: {x, y: box.height / 2}});
            }
            const cursors = await scope.evaluate(() => ({a: window.dashboard.scope.cursors.a,
                                                         b: window.dashboard.scope.cursors.b,
                                                         line: document.getElementById("scope-cursor-line").textContent}));
            const period = rising[1] - rising[0];
            assert.ok(Math.abs(cursors.b - cursors.a - period) <= 4 * capture.periodSeconds,
                      `cursors ${cursors.a} and ${cursors.b}, a period of ${period} s`);
            assert.match(cursors.line, /Δt [\d.]+ ms/);
            assert.match(cursors.line, /1\/Δt [\d.]+ Hz/);
            await shots(tabs, "normal-run");

            // The tuned values kept on the server as a set; the other tab hears of it.
            await tabs[0].locator("#set-name").fill("hour");
            await tabs[0].locator("#set-name").press("Enter");
            await until(tabs[1], "the other tab lists the set", () =>
                [...document.getElementById("set-pick").options].some((o) => o.value === "hour"));
            const set = JSON.parse(fs.readFileSync(path.join(data, "tolk", "sets", "hour.json"), "utf8"));
            for (const p of kTuned) {
                assert.equal(set.parameters.find((q) => q.name === p.name).raw, p.raw, `${p.name} in the set`);
            }
            await shots(tabs, "saved");

            // The firmware hangs and the watchdog resets the board: both tabs show
            // the banner with the lost values. How soon is printed, not judged: the
            // monitor's pace puts it within 2 s, a loaded machine stretches any wall time.
            const stepsTook = (Date.now() - simulatorStart) / 1000;
            console.log(`${image}: the steps before the reset took ${stepsTook.toFixed(1)} s`);
            assert.equal(resetSeen, null, `the reset came before the steps were done (${stepsTook} s)`);
            const resetAt = await reset;
            const seen = await Promise.all(tabs.map(async (tab) => {
                await until(tab, "restart banner", (names) => {
                    const b = document.getElementById("restart-banner");
                    return !b.hidden && names.every((n) => b.textContent.includes(n));
                }, kTuned.map((p) => p.name), 10000);
                return Date.now() - resetAt;
            }));
            console.log(`${image}: banner ${seen.map((ms) => `${ms} ms`).join(" and ")} after the watchdog reset`);
            for (const p of kTuned) {
                await until(tabs[0], `${p.name} back at start-up`, ([n, r]) =>
                    document.querySelector(`tr[data-name="${n}"] .raw`).textContent === r, [p.name, startUp[p.name]]);
            }
            await shots(tabs, "restarted");

            // One click in the second tab; both tabs lose the banner and show the
            // tuned values, which the target reads back.
            await tabs[1].locator("#restart-restore").click();
            for (const tab of tabs) {
                await until(tab, "tuned values back", (tuned) =>
                    document.getElementById("restart-banner").hidden &&
                    tuned.every((p) => document.querySelector(`tr[data-name="${p.name}"] .raw`).textContent ===
                                       String(p.raw)), kTuned);
            }
            // Every parameter the target reads back is the one kept in the set.
            const values = await readBack(tabs[0]);
            for (const p of set.parameters) {
                const [block, field] = p.name.split(".");
                assert.equal(values[block].parameters[field].raw, p.raw, `${p.name} read back`);
            }
            await shots(tabs, "restored");
            // The README's picture of the page (docs/dashboard.png) is this one, once
            // the watch shows the tuned sine only.
            if (image === "f051") {
                await tabs[0].locator("#watch-window").selectOption("10");
                await tabs[0].waitForTimeout(10500);
                await tabs[0].evaluate(() => {
                    window.scrollTo(0, 0);
                    document.querySelector("#model-card .table-wrap").scrollTop = 0;
                });
                await tabs[0].screenshot({path: session.shot("dashboard.png"), fullPage: true});
            }
            assert.deepEqual(session.pageErrors, []);
        } finally {
            await session.close();
        }
    });
}
