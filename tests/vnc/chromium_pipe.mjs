// Headless Chromium driven over its DevTools pipe, for the tests' page scripts: launch() starts
// it with the arguments given (and --no-sandbox only as root, where its sandbox cannot start),
// send() makes one DevTools call, on(method, handler) takes its events of that method (handler
// gets the event's parameters and its session), log() is the end of what Chromium wrote to stderr, close()
// asks it to close and then kills what is left; runThenExit() runs a script's main and exits.
// With RDS_TRUST_SPKI (a certificate's SPKI SHA-256, base64) Chromium trusts that one key, as
// the TLS tests' certificate is signed by no authority it knows.
import { spawn } from "node:child_process";

// An expression to evaluate in the page: the frame its <video id="video"> shows now, as a PNG
// data URL.
export const videoPicture = `(() => {
    const v = document.getElementById("video");
    const c = document.createElement("canvas");
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    c.getContext("2d").drawImage(v, 0, 0);
    return c.toDataURL("image/png");
})()`;

// The arguments of a headless Chromium that watches the bridge's page: a profile of its own, no
// name lookups but of hosts, WebRTC on loopback with the addresses as they are (hidden behind
// mDNS names, as Chromium ships, with RDS_WATCH_MDNS=1), and a page that is never throttled in
// the background.
export function viewerArgs(profile, hosts) {
    return [
        "--headless", "--disable-gpu", "--disable-background-networking",
        "--disable-component-update", "--disable-sync", "--no-first-run",
        "--disable-default-apps", "--mute-audio", `--user-data-dir=${profile}`,
        `--host-resolver-rules=MAP * ~NOTFOUND, ${hosts.map((h) => `EXCLUDE ${h}`).join(", ")}`,
        "--allow-loopback-in-peer-connection",
        ...(process.env.RDS_WATCH_MDNS === "1" ? [] : ["--disable-features=WebRtcHideLocalIpsWithMdns"]),
        "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
        "--disable-backgrounding-occluded-windows", "--autoplay-policy=no-user-gesture-required",
        "--window-size=600,1000", "--remote-debugging-pipe", "about:blank",
    ];
}

export function launch(args, {detached = false} = {}) {
    if (process.getuid() === 0) args = ["--no-sandbox", ...args];
    if (process.env.RDS_TRUST_SPKI) {
        args = [`--ignore-certificate-errors-spki-list=${process.env.RDS_TRUST_SPKI}`, ...args];
    }
    // detached: a group of its own, as /usr/bin/chromium is a script whose browser is its child.
    const chrome = spawn("/usr/bin/chromium", args,
                         {stdio: ["ignore", "ignore", "pipe", "pipe", "pipe"], detached});
    let chromeLog = "";
    chrome.stderr.on("data", (d) => { chromeLog = (chromeLog + d).slice(-4000); });

    let nextId = 1;
    const pending = new Map();
    const handlers = new Map();
    let buffer = "";
    chrome.stdio[4].on("data", (chunk) => {
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf("\0")) >= 0) {
            const reply = JSON.parse(buffer.slice(0, end));
            buffer = buffer.slice(end + 1);
            if (reply.id === undefined) {
                const handler = handlers.get(reply.method);
                if (handler) handler(reply.params, reply.sessionId);
                continue;
            }
            const waiter = pending.get(reply.id);
            if (waiter) {
                pending.delete(reply.id);
                reply.error ? waiter.reject(new Error(JSON.stringify(reply.error))) : waiter.resolve(reply.result);
            }
        }
    });
    function send(method, params = {}, sessionId) {
        const id = nextId++;
        chrome.stdio[3].write(JSON.stringify({id, method, params, sessionId}) + "\0");
        return new Promise((resolve, reject) => pending.set(id, {resolve, reject}));
    }
    async function close() {
        try {
            await Promise.race([send("Browser.close"), new Promise((r) => setTimeout(r, 5000))]);
        } catch (e) { /* already gone */ }
        try {
            detached ? process.kill(-chrome.pid, "SIGKILL") : chrome.kill("SIGKILL");
        } catch (e) { /* already gone */ }
    }
    const on = (method, handler) => handlers.set(method, handler);
    return {send, on, log: () => chromeLog, close};
}

// Runs main, which returns the script's exit status, then closes the browser and exits with it.
export async function runThenExit(main, browser) {
    let status = 1;
    try {
        status = await main();
    } catch (e) {
        console.error(`${e.stack}\nChromium said:\n${browser.log()}`);
    }
    await browser.close();
    process.exit(status);
}
