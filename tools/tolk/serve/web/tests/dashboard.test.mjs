// The dashboard in a real browser: the f051 simulator (real time, 115200 baud) and
// `tolk serve` as a user starts them, the page in headless Chromium driven by
// playwright-core. It edits sineFrequency through the model table and sees the value
// read back, watches 8 signals (and prints how many updates a second arrived) while
// the command line saves the parameter set and a Python script captures through the
// same server, arms a
// triggered capture while a second tab edits and a third looks on, checks the plot
// against the CSV export, loses the target and
// sees the page recover when it is back, sees the restart in two tabs and puts the
// tuned value back with one click, keeps working across a server restart (the kept
// token) and says so when the server was started with a new one, and saves
// screenshots.
//
// The programs and the folder for screenshots and files come from the environment
// (see support.mjs).
import {test} from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import {Dashboard, parseCsv, python, repository, run, tolk, until} from "./support.mjs";

test("dashboard: edit, watch and a triggered capture in headless Chromium", {timeout: 240000}, async () => {
    const session = await Dashboard.start({image: "f051"});
    const shots = session.shots;
    const pageErrors = session.pageErrors;
    try {
        const url = session.url;
        const context = await session.newContext({width: 1800, height: 1150});
        const page = await session.newTab(context);

        // The target answers, its identifier matches, the token left the address bar.
        assert.equal(new URL(page.url()).search, "");
        await until(page, "values shown",
                    () => document.querySelector('tr[data-name="sineFrequency.value"] .raw').textContent !== "");

        // sineFrequency through the table: a value outside FiP16 is refused on the page
        // and never sent; a good one is written and read back.
        const row = page.locator('tr[data-name="sineFrequency.value"]');
        const before = await row.locator(".raw").textContent();
        await row.locator("input").fill("1.5");
        await row.locator("input").press("Enter");
        await until(page, "range refusal", () =>
            document.querySelector('tr[data-name="sineFrequency.value"] .answer').classList.contains("bad"));
        assert.match(await row.locator(".answer").textContent(), /-1 \.\. 1/);
        assert.equal(await row.locator(".raw").textContent(), before);

        await row.locator("input").fill("0.03");
        await row.locator("input").press("Enter");
        await until(page, "write answered", () =>
            /read back/.test(document.querySelector('tr[data-name="sineFrequency.value"] .answer').textContent));
        assert.equal(await row.locator(".raw").textContent(), "983");
        const readBack = await page.evaluate(async () => (await (await fetch("/api/values")).json())
            .blocks.sineFrequency.parameters.value);
        assert.equal(readBack.raw, 983);
        // The monitor's next read shows it in the table too.
        await until(page, "value refreshed", () =>
            document.querySelector('tr[data-name="sineFrequency.out"] .raw').textContent === "983");

        // Watch 8 signals live.
        const watched = ["sine.out", "triangleIntegrator.out", "squareSwitch.out", "threePhaseSine.outA",
                         "threePhaseSine.outB", "threePhaseSine.outC", "ledA", "temperature"];
        for (const name of watched) {
            await page.locator(`#watch-list label[data-name="${name}"] input`).check();
        }
        await page.locator("#watch-apply").click();
        await until(page, "watch samples", () => window.dashboard.watch.data[0].length > 40);
        const rate = await page.evaluate(() => {
            const a = window.dashboard.watch.arrivals;
            return (a.length - 1) / ((a[a.length - 1] - a[0]) / 1000);
        });
        // The rate is reported, not asserted: it depends on the machine's load.
        console.log(`watch: ${rate.toFixed(1)} updates/s for 8 signals`);
        assert.equal(await page.evaluate(() => window.dashboard.watch.plot.series.length), 9);

        // While the page watches them, the command line saves the parameter set and a
        // Python script captures, both through this server; the page's log shows both.
        const server = new URL(url).origin;
        const setFile = path.join(shots, "set.json");
        const [saved, captured] = await Promise.all([
            run([tolk, "--port", server, "param", "save", setFile]),
            run([python, "-c", `import sys; sys.path.insert(0, ${JSON.stringify(path.join(repository, "python"))})
from quarn import Target
c = Target(${JSON.stringify(server)}).capture(["triangleIntegrator.out"], trigger="triangleIntegrator.out", level=0.0)
print(len(c.time))`])]);
        assert.equal(saved.code, 0, saved.stderr);
        assert.match(saved.stdout, /^saved \d+ parameters of firmware_f051/);
        assert.equal(captured.code, 0, captured.stderr);
        assert.ok(Number(captured.stdout) > 100, captured.stdout);
        await until(page, "the page's log shows the command line and the script", () => {
            const log = document.getElementById("log").textContent;
            return /the command line: tolk param save/.test(log) &&
                   /a Python script: capture of triangleIntegrator\.out done/.test(log);
        });
        assert.ok(await page.evaluate(() => window.dashboard.watch.data[0].length > 40));

        // Two more tabs: the second edits sine.phaseShift while this one captures,
        // the third only looks. Every edit is answered with its own value.
        const editor = await session.newTab(context);
        const viewer = await session.newTab(context);
        const phase = editor.locator('tr[data-name="sine.phaseShift"]');
        const edits = (async () => {
            for (let i = 0; i < 12; i++) {
                const raw = 200 + 7 * i;
                await phase.locator("input").fill(`raw:${raw}`);
                await phase.locator("input").press("Enter");
                await until(editor, `edit ${i} answered`, (r) => {
                    const answer = document.querySelector('tr[data-name="sine.phaseShift"] .answer');
                    return answer.classList.contains("ok") && answer.textContent.includes(`(${r})`);
                }, raw);
            }
        })();

        // A triggered capture of the triangle and the square wave.
        // The channels are the capture's columns in the order they were ticked.
        const ticked = page.locator("#scope-channels input:checked");
        while (await ticked.count()) {
            await ticked.first().uncheck();
        }
        for (const name of ["triangleIntegrator.out", "squareSwitch.out"]) {
            await page.locator(`#scope-channels label[data-name="${name}"] input`).check();
        }
        await page.locator("#scope-mode").selectOption("ring");
        await page.locator("#scope-trigger").selectOption("triangleIntegrator.out");
        await page.locator("#scope-level").fill("0");
        await page.locator("#scope-edge").selectOption("rising");
        await page.locator("#scope-pre").fill("25");
        await page.locator("#scope-prescaler").fill("1");
        await page.locator("#scope-arm").click();
        await until(page, "capture plotted", () => window.dashboard.scope.capture !== null &&
                    window.dashboard.scope.plot !== null, undefined, 60000);
        assert.equal(await page.locator("#scope-state").textContent(), "done");
        await edits;
        await until(viewer, "the third tab sees the last edit", () =>
            document.querySelector('tr[data-name="sine.phaseShift"] .raw').textContent === "277");
        await editor.close();
        await viewer.close();

        const plotted = await page.evaluate(() => window.dashboard.scope.plot.data.map((c) => Array.from(c)));
        const downloadCsv = page.waitForEvent("download");
        await page.locator("#scope-csv").click();
        const csvFile = path.join(shots, "capture.csv");
        await (await downloadCsv).saveAs(csvFile);
        const csv = parseCsv(fs.readFileSync(csvFile, "utf8"));
        assert.deepEqual(csv.header, ["time_s", "triangleIntegrator.out", "squareSwitch.out"]);
        assert.ok(csv.comments.some((l) => /ring capture/.test(l)), csv.comments.join("\n"));
        assert.equal(csv.rows.length, plotted[0].length);
        csv.rows.forEach((r, i) => {
            for (let k = 0; k < 3; k++) {
                assert.ok(Math.abs(r[k] - plotted[k][i]) < 1e-6, `record ${i} column ${k}: CSV ${r[k]}, plot ${plotted[k][i]}`);
            }
        });
        // Time 0 is the trigger record: the first at or above the level after one below.
        const zero = plotted[0].findIndex((t) => Math.abs(t) < 1e-9);
        assert.ok(zero > 0, "a record at time 0 after older ones");
        assert.ok(plotted[1][zero] >= 0 && plotted[1][zero - 1] < 0,
                  `trigger record ${plotted[1][zero]}, before it ${plotted[1][zero - 1]}`);
        assert.ok(Math.abs(zero / plotted[0].length - 0.25) < 0.01, "a quarter of the records before the trigger");

        const downloadPng = page.waitForEvent("download");
        await page.locator("#scope-png").click();
        const pngFile = path.join(shots, "capture.png");
        await (await downloadPng).saveAs(pngFile);
        assert.deepEqual([...fs.readFileSync(pngFile).subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);

        // For the pictures: a slow sine, and a watch of a few signals that it drives.
        await row.locator("input").fill("0.0005");
        await row.locator("input").press("Enter");
        await until(page, "slow sine", () =>
            document.querySelector('tr[data-name="sineFrequency.value"] .raw').textContent === "16");
        for (const name of watched) {
            await page.locator(`#watch-list label[data-name="${name}"] input`).setChecked(
                ["sine.out", "squareSwitch.out", "ledA", "temperature"].includes(name));
        }
        await page.locator("#watch-window").selectOption("10");
        await page.locator("#watch-apply").click();
        await until(page, "new watch", () => window.dashboard.watch.names.length === 4);
        // Axes by unit: the temperature in degC on an axis of its own, labelled, and each
        // trace's legend names its axis.
        const axes = await page.evaluate(() =>
            window.dashboard.watch.plot.axes.slice(1).map((a) => a.label));
        assert.deepEqual(axes, ["full scale (FiP16 1.0, Bool 1)", "degC"]);
        const legend = await page.locator("#watch-plot .u-legend").textContent();
        assert.match(legend, /temperature \[degC, right\]/);
        assert.match(legend, /sine\.out \[full scale \(FiP16 1\.0, Bool 1\), left\]/);
        await page.waitForTimeout(6000);
        await row.scrollIntoViewIfNeeded();
        await page.screenshot({path: path.join(shots, "dashboard.png"), fullPage: true});
        await page.locator("#model-card").screenshot({path: path.join(shots, "model.png")});
        await page.locator("#watch-card").screenshot({path: path.join(shots, "watch.png")});
        await page.locator("#scope-card").screenshot({path: path.join(shots, "scope.png")});

        // The target goes away: the page says so and turns read-only; it comes back
        // on the same port and the page carries on.
        await session.stopSimulator();
        await until(page, "link lost shown", () =>
            document.getElementById("link-state").textContent === "link lost" &&
            !document.getElementById("banner").hidden);
        assert.equal(await row.locator("input").isDisabled(), true);
        await page.locator("#banner").screenshot({path: path.join(shots, "link-lost.png")});
        await session.startSimulator([], "the simulator, again");
        const second = await session.newTab(context, {open: false});
        await second.goto(url);
        await until(page, "link back", () => document.getElementById("link-state").textContent === "connected");
        assert.equal(await row.locator("input").isDisabled(), false);

        // A new simulator lost the slow sine: every tab says so, the answers read back
        // from the old run are gone, the state selector shows the target's state, and
        // one click puts the tuned value back.
        for (const tab of [page, second]) {
            await until(tab, "restart banner", () => {
                const b = document.getElementById("restart-banner");
                return !b.hidden && b.textContent.includes("sineFrequency.value") &&
                    !document.getElementById("restart-restore").hidden;
            }, undefined, 5000);
        }
        await until(page, "stale answers cleared", () =>
            [...document.querySelectorAll("#model-table .answer")].every((a) => a.textContent === ""));
        await until(page, "state selector follows the target", () =>
            document.getElementById("state-select").value === document.getElementById("t-state").textContent);
        await page.locator("#restart-banner").screenshot({path: path.join(shots, "restart.png")});
        // The values the monitor reads after the restart follow the banner.
        await until(page, "values of the new run", () =>
            document.querySelector('tr[data-name="sineFrequency.value"] .raw').textContent !== "16");
        await second.locator("#restart-restore").click();
        for (const tab of [page, second]) {
            await until(tab, "tuned value back", () =>
                document.querySelector('tr[data-name="sineFrequency.value"] .raw').textContent === "16" &&
                document.getElementById("restart-banner").hidden);
        }
        await until(page, "restore logged", () =>
            [...document.querySelectorAll("#log li")].some((l) => l.textContent.includes("sineFrequency.value")));
        await second.close();
        await row.locator("input").fill("0.01");
        await row.locator("input").press("Enter");
        await until(page, "write after recovery", () =>
            document.querySelector('tr[data-name="sineFrequency.value"] .raw').textContent === "328");

        // The server restarts on the same address: the open tab's token still works.
        // Started with --new-token, the old tab is told its token is no longer valid.
        assert.equal(await session.restartServe([]), url);
        await until(page, "connected to the restarted server", () =>
            document.getElementById("link-state").textContent === "connected");
        await row.locator("input").fill("0.02");
        await row.locator("input").press("Enter");
        await until(page, "write with the kept token", () =>
            document.querySelector('tr[data-name="sineFrequency.value"] .raw').textContent === "655");
        assert.notEqual(await session.restartServe(["--new-token"]), url);
        await until(page, "connected to the server with a new token", () =>
            document.getElementById("link-state").textContent === "connected");
        // The tab goes on with its watch as soon as the server is back; that request
        // meets the refusal of the old token.
        await until(page, "old token refused", () =>
            !document.getElementById("token-banner").hidden &&
            document.querySelector('tr[data-name="sineFrequency.value"] input').disabled);
        await page.locator("#token-banner").screenshot({path: path.join(shots, "token-refused.png")});
        assert.deepEqual(pageErrors, []);
    } finally {
        await session.close();
    }
});
