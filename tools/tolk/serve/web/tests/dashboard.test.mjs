// The dashboard in a real browser: the f051 simulator (real time, 115200 baud) and
// `tolk serve` as a user starts them, the page in headless Chromium driven by
// playwright-core. It edits sineFrequency through the model table and sees the value
// read back, watches 8 signals (and prints how many updates a second arrived) while
// the command line saves the parameter set and a Python script captures through the
// same server, arms a
// triggered capture while a second tab edits and a third looks on, checks the plot
// against the CSV export, loses the target and
// sees the page recover when it is back, and saves screenshots.
//
// Environment: TOLK_EXE, TOLK_SIM_F051 (the programs), TOLK_SHOTS (the folder for
// screenshots and files); CHROMIUM names the browser when it is not on PATH.
import {test} from "node:test";
import assert from "node:assert/strict";
import {spawn, execFileSync} from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import {chromium} from "playwright-core";

const tolk = process.env.TOLK_EXE;
const simulator = process.env.TOLK_SIM_F051;
const shots = process.env.TOLK_SHOTS || "dashboard-shots";

function findChromium() {
    if (process.env.CHROMIUM) {
        return process.env.CHROMIUM;
    }
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
        for (const dir of (process.env.PATH || "").split(path.delimiter)) {
            const candidate = path.join(dir, name);
            if (fs.existsSync(candidate)) {
                return candidate;
            }
        }
    }
    throw new Error("no Chromium on PATH (Debian: apt-get install chromium), or set CHROMIUM");
}

function freePort() {
    return new Promise((resolve, reject) => {
        const server = net.createServer();
        server.on("error", reject);
        server.listen(0, "127.0.0.1", () => {
            const {port} = server.address();
            server.close(() => resolve(port));
        });
    });
}

// Starts a program and resolves with it and the first line of `stream` that matches.
function startAndWaitFor(argv, stream, pattern, what) {
    return new Promise((resolve, reject) => {
        const child = spawn(argv[0], argv.slice(1), {stdio: ["ignore", "pipe", "pipe"]});
        let text = "";
        const timer = setTimeout(() => reject(new Error(`${what} did not start: ${text}`)), 60000);
        child.on("error", reject);
        child.on("exit", (code) => reject(new Error(`${what} ended with ${code}: ${text}`)));
        child[stream].on("data", (chunk) => {
            text += chunk;
            const m = pattern.exec(text);
            if (m) {
                clearTimeout(timer);
                child.removeAllListeners("exit");
                resolve({child, match: m});
            }
        });
    });
}

// Runs a program to its end; resolves with its exit status and output.
function run(argv, env = process.env) {
    return new Promise((resolve, reject) => {
        const child = spawn(argv[0], argv.slice(1), {stdio: ["ignore", "pipe", "pipe"], env});
        let stdout = "", stderr = "";
        child.stdout.on("data", (c) => { stdout += c; });
        child.stderr.on("data", (c) => { stderr += c; });
        const timer = setTimeout(() => { child.kill("SIGKILL"); }, 120000);
        child.on("error", reject);
        child.on("exit", (code) => { clearTimeout(timer); resolve({code, stdout, stderr}); });
    });
}

const repository = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../../../..");
// Debian's python3, the one python3-pytest and the client's tests use.
const python = fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

// Waits for a page-side condition, with a bound and a message saying what did not come.
async function until(page, what, fn, arg, timeout = 30000) {
    try {
        await page.waitForFunction(fn, arg, {timeout, polling: 100});
    } catch (e) {
        throw new Error(`${what}: ${e.message.split("\n")[0]}`);
    }
}

// Comment lines ("# ...") say how the capture was taken; then the header and records.
function parseCsv(text) {
    const all = text.trim().split("\n");
    const comments = all.filter((l) => l.startsWith("#"));
    const [header, ...lines] = all.filter((l) => !l.startsWith("#"));
    return {comments, header: header.split(","), rows: lines.map((l) => l.split(",").map(Number))};
}

test("dashboard: edit, watch and a triggered capture in headless Chromium", {timeout: 240000}, async () => {
    assert.ok(tolk && simulator, "TOLK_EXE and TOLK_SIM_F051 name the programs");
    fs.mkdirSync(shots, {recursive: true});
    const description = path.join(shots, "firmware_f051.json");
    fs.writeFileSync(description, execFileSync(simulator, ["--describe"]));

    const children = [];
    let browser;
    try {
        const simPort = await freePort();
        const sim = await startAndWaitFor([simulator, "--serial", `tcp:${simPort}`], "stderr", /serial: /, "the simulator");
        children.push(sim.child);
        const serve = await startAndWaitFor(
            [tolk, "--port", `tcp:127.0.0.1:${simPort}`, "--model", description, "serve", "--listen", "127.0.0.1:0"],
            "stdout", /(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/, "tolk serve");
        children.push(serve.child);
        const url = serve.match[1];

        const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                      "--disable-component-update", "--disable-sync"];
        if (process.getuid?.() === 0) {
            args.push("--no-sandbox");  // Chromium refuses to start as root otherwise
        }
        browser = await chromium.launch({executablePath: findChromium(), args, headless: true});
        const context = await browser.newContext({viewport: {width: 1800, height: 1150}, acceptDownloads: true});
        const page = await context.newPage();
        const pageErrors = [];
        page.on("pageerror", (e) => pageErrors.push(e.message));
        await page.goto(url);

        // The target answers, its identifier matches, the token left the address bar.
        await until(page, "connected", () => document.getElementById("link-state").textContent === "connected");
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
        const editor = await context.newPage();
        const viewer = await context.newPage();
        for (const tab of [editor, viewer]) {
            tab.on("pageerror", (e) => pageErrors.push(e.message));
            await tab.goto(url);
            await until(tab, "second tab connected", () =>
                document.getElementById("link-state").textContent === "connected");
        }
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
        await page.locator("#scope-channels select").first().selectOption("triangleIntegrator.out");
        await page.locator("#scope-add").click();
        await page.locator("#scope-channels select").nth(1).selectOption("squareSwitch.out");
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
        await page.waitForTimeout(6000);
        await row.scrollIntoViewIfNeeded();
        await page.screenshot({path: path.join(shots, "dashboard.png"), fullPage: true});
        await page.locator("#model-card").screenshot({path: path.join(shots, "model.png")});
        await page.locator("#watch-card").screenshot({path: path.join(shots, "watch.png")});
        await page.locator("#scope-card").screenshot({path: path.join(shots, "scope.png")});

        // The target goes away: the page says so and turns read-only; it comes back
        // on the same port and the page carries on.
        sim.child.kill("SIGTERM");
        await new Promise((resolve) => sim.child.once("exit", resolve));
        await until(page, "link lost shown", () =>
            document.getElementById("link-state").textContent === "link lost" &&
            !document.getElementById("banner").hidden);
        assert.equal(await row.locator("input").isDisabled(), true);
        await page.locator("#banner").screenshot({path: path.join(shots, "link-lost.png")});
        const again = await startAndWaitFor([simulator, "--serial", `tcp:${simPort}`], "stderr", /serial: /,
                                            "the simulator, again");
        children.push(again.child);
        await until(page, "link back", () => document.getElementById("link-state").textContent === "connected");
        assert.equal(await row.locator("input").isDisabled(), false);
        await row.locator("input").fill("0.01");
        await row.locator("input").press("Enter");
        await until(page, "write after recovery", () =>
            document.querySelector('tr[data-name="sineFrequency.value"] .raw').textContent === "328");
        assert.deepEqual(pageErrors, []);
    } finally {
        if (browser) {
            await browser.close();
        }
        for (const child of children.reverse()) {
            child.kill("SIGTERM");
        }
    }
});
