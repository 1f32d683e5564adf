// What every browser test of the dashboard needs: a simulator on a TCP port, `tolk
// serve` in front of it as a user starts them, headless Chromium driven by
// playwright-core, and small helpers to wait for the page and to run programs.
//
// Environment: TOLK_EXE, TOLK_SIM_F051, TOLK_SIM_F072 (the programs), TOLK_SHOTS (the
// folder for this test file's screenshots and files; ctest gives each file its own);
// CHROMIUM names the browser when it is not on PATH.
import {spawn, execFileSync} from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import {chromium} from "playwright-core";

export const tolk = process.env.TOLK_EXE;
export const simulators = {f051: process.env.TOLK_SIM_F051, f072: process.env.TOLK_SIM_F072};

export const repository = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../../../../..");
// Debian's python3, the one python3-pytest and the client's tests use.
export const python = fs.existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

export function findChromium() {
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

export function freePort() {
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
export function startAndWaitFor(argv, stream, pattern, what) {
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
export function run(argv, env = process.env) {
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

// Waits for a page-side condition, with a bound and a message saying what did not come.
export async function until(page, what, fn, arg, timeout = 30000) {
    try {
        await page.waitForFunction(fn, arg, {timeout, polling: 100});
    } catch (e) {
        throw new Error(`${what}: ${e.message.split("\n")[0]}`);
    }
}

// Comment lines ("# ...") say how the capture was taken; then the header and records.
export function parseCsv(text) {
    const all = text.trim().split("\n");
    const comments = all.filter((l) => l.startsWith("#"));
    const [header, ...lines] = all.filter((l) => !l.startsWith("#"));
    return {comments, header: header.split(","), rows: lines.map((l) => l.split(",").map(Number))};
}

export function waitForExit(child) {
    return new Promise((resolve) => child.exitCode !== null || child.signalCode !== null
        ? resolve() : child.once("exit", resolve));
}

const serveAddress = /(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/;

// One dashboard session: the simulator of `image` on a free TCP port, `tolk serve`
// on another and a headless Chromium, with everything it started ended by close().
// Its token file and kept sets live under the test's own folder, not in the user's.
export class Dashboard {
    // `simulatorArgs` go to the simulator each time it is started (e.g. --hang-after).
    static async start({image = "f051", simulatorArgs = []} = {}) {
        const simulator = simulators[image];
        if (!tolk || !simulator) {
            throw new Error(`TOLK_EXE and TOLK_SIM_${image.toUpperCase()} name the programs`);
        }
        const shots = process.env.TOLK_SHOTS || "dashboard-shots";
        fs.mkdirSync(shots, {recursive: true});
        process.env.XDG_CONFIG_HOME = path.resolve(shots, "config");
        // Sets kept on the server go there too, unless the test chose a folder of its own.
        if (!(process.env.XDG_DATA_HOME || "").startsWith(path.resolve(shots) + path.sep)) {
            process.env.XDG_DATA_HOME = path.resolve(shots, "data");
        }
        const description = path.join(shots, `firmware_${image}.json`);
        fs.writeFileSync(description, execFileSync(simulator, ["--describe"]));
        const session = new Dashboard(image, simulator, shots, description);
        session.simulatorArgs = simulatorArgs;
        try {
            await session.startSimulator();
            session.url = await session.startServe([]);
            session.browser = await session.launchBrowser();
        } catch (e) {
            await session.close();
            throw e;
        }
        return session;
    }

    constructor(image, simulator, shots, description) {
        this.image = image;
        this.simulator = simulator;
        this.shots = shots;
        this.description = description;
        this.children = [];
        this.pageErrors = [];
        this.sim = null;
        this.serve = null;
        this.browser = null;
        this.simulatorArgs = [];
        this.simPort = null;
    }

    shot(name) {
        return path.join(this.shots, name);
    }

    // Starts the simulator on a port the system picks and it announces; started
    // again, it listens on that port once more. `extra` are further options.
    async startSimulator(extra = [], what = "the simulator") {
        const sim = await startAndWaitFor([this.simulator, "--serial", `tcp:${this.simPort ?? 0}`,
                                           ...this.simulatorArgs, ...extra],
                                          "stderr", /serial: tcp 127\.0\.0\.1:(\d+)/, what);
        this.simPort = Number(sim.match[1]);
        this.children.push(sim.child);
        this.sim = sim.child;
        return sim.child;
    }

    // Resolves with the clock time (ms) at which the running simulator prints a line
    // matching `pattern` on stderr (a watchdog reset, say); call it before the line
    // can come.
    simulatorPrints(pattern, timeout = 120000) {
        const sim = this.sim;
        return new Promise((resolve, reject) => {
            let text = "";
            const seen = (chunk) => {
                text += chunk;
                if (pattern.test(text)) {
                    clearTimeout(timer);
                    sim.stderr.off("data", seen);
                    resolve(Date.now());
                }
            };
            const timer = setTimeout(() => {
                sim.stderr.off("data", seen);
                reject(new Error(`the simulator did not print ${pattern}: ${text}`));
            }, timeout);
            sim.stderr.on("data", seen);
        });
    }

    async stopSimulator() {
        this.sim.kill("SIGTERM");
        await waitForExit(this.sim);
    }

    // Starts `tolk serve` (on the address it had, once it has one) and resolves with
    // the address it prints, token included.
    async startServe(extra, what = "tolk serve") {
        const listen = this.url ? `127.0.0.1:${new URL(this.url).port}` : "127.0.0.1:0";
        const serve = await startAndWaitFor(
            [tolk, "--port", `tcp:127.0.0.1:${this.simPort}`, "--model", this.description, "serve", "--listen",
             listen, ...extra],
            "stdout", serveAddress, what);
        this.children.push(serve.child);
        this.serve = serve.child;
        return serve.match[1];
    }

    // Ends the server and starts it again on the same address; resolves with the
    // address it prints now, token included (new tabs open that one).
    async restartServe(extra = []) {
        const old = this.serve;
        old.kill("SIGTERM");
        await waitForExit(old);
        this.children.splice(this.children.indexOf(old), 1);
        this.url = await this.startServe(extra, "tolk serve, again");
        return this.url;
    }

    async launchBrowser() {
        const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                      "--disable-component-update", "--disable-sync"];
        if (process.getuid?.() === 0) {
            args.push("--no-sandbox");  // Chromium refuses to start as root otherwise
        }
        return chromium.launch({executablePath: findChromium(), args, headless: true});
    }

    async newContext(viewport = {width: 1280, height: 720}) {
        return this.browser.newContext({viewport, acceptDownloads: true});
    }

    // A new tab of `context` whose page errors are collected in pageErrors; with
    // `open`, it loads the dashboard and waits until the target answers.
    async newTab(context, {open = true} = {}) {
        const tab = await context.newPage();
        tab.on("pageerror", (e) => this.pageErrors.push(e.message));
        if (open) {
            await tab.goto(this.url);
            await until(tab, "connected", () => document.getElementById("link-state").textContent === "connected");
        }
        return tab;
    }

    async close() {
        if (this.browser) {
            await this.browser.close();
        }
        for (const child of this.children.reverse()) {
            child.kill("SIGTERM");
        }
    }
}
