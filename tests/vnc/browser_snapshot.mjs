// Loads a page in headless Chromium, waits until it shows what the test waits for, and saves a
// screenshot. Chromium is driven over its DevTools pipe (no port, no extra package); it makes
// no name lookups and talks to 127.0.0.1 only.
//
//   node browser_snapshot.mjs [--encodings=LIST] [--no-jpeg] URL OUT.png PROFILE_DIR WAIT
//                             [SECONDS [LOADS [PASSWORD]]]
//
// WAIT is "frame" (connected, and the canvas shows something at the red bar's centre) or a
// page state such as "refused". The page is loaded LOADS times (default 1), each time until the
// wait is met, within SECONDS in all; the screenshot is of the last. With PASSWORD, a page
// that asks for the password gets it typed in and submitted, as a person would. Prints one
// JSON line: the page's state, status, message, the canvas's place in the page, and the loads
// done, and ms, the last load's time from its navigation to the wait being met. Exit status 0
// when every wait was met.
//
// --encodings=LIST (names, comma-separated: raw, copyrect, rre, hextile, zlib, tight, tightpng,
// zrle) makes noVNC offer only those, in that order, so that the server sends what the test
// names; noVNC still decodes it as it would. --no-jpeg also leaves out the JPEG quality level,
// without which the server's Tight sends no JPEG.
import { writeFileSync } from "node:fs";

import { launch, runThenExit } from "./chromium_pipe.mjs";

const flags = process.argv.slice(2).filter((a) => a.startsWith("--"));
const [url, out, profile, wait, seconds = "60", loads = "1", password] =
    process.argv.slice(2).filter((a) => !a.startsWith("--"));
const kEncodings = {raw: 0, copyrect: 1, rre: 2, hextile: 5, zlib: 6, tight: 7, zrle: 16, tightpng: -260};
const encodingFlag = flags.find((f) => f.startsWith("--encodings="));
const offered = encodingFlag === undefined ? null : encodingFlag.slice(12).split(",").map((name) => {
    if (!(name in kEncodings)) throw new Error(`unknown encoding ${name}`);
    return kEncodings[name];
});
const noJpeg = flags.includes("--no-jpeg");
const args = [
    "--headless", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
    "--disable-default-apps", "--mute-audio", `--user-data-dir=${profile}`,
    "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    "--window-size=600,1000", "--remote-debugging-pipe", "about:blank",
];
const browser = launch(args);
const {send, log: chromeLog} = browser;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
    const {targetInfos} = await send("Target.getTargets");
    const page = targetInfos.find((t) => t.type === "page");
    const {sessionId} = await send("Target.attachToTarget", {targetId: page.targetId, flatten: true});
    await send("Page.enable", {}, sessionId);
    if (offered !== null) {
        // Rewrites the client's SetEncodings (type 2, then padding, a 16-bit count and 32-bit
        // encodings) as the page sends it: the encodings offered are replaced, the
        // pseudo-encodings (negative) kept, TightPNG aside, which is a real one.
        const rewrite = `(() => {
            const offered = ${JSON.stringify(offered)};
            const noJpeg = ${noJpeg};
            const send = WebSocket.prototype.send;
            WebSocket.prototype.send = function (data) {
                const bytes = ArrayBuffer.isView(data)
                    ? new Uint8Array(data.buffer, data.byteOffset, data.byteLength)
                    : data instanceof ArrayBuffer ? new Uint8Array(data) : null;
                if (bytes === null || bytes.length < 4 || bytes[0] !== 2 ||
                    bytes.length !== 4 + 4 * ((bytes[2] << 8) | bytes[3])) {
                    return send.call(this, data);
                }
                const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
                const list = offered.slice();
                for (let at = 4; at < bytes.length; at += 4) {
                    const e = view.getInt32(at);
                    const quality = e >= -32 && e <= -23;
                    if (e < 0 && e !== -260 && !(noJpeg && quality)) list.push(e);
                }
                const message = new DataView(new ArrayBuffer(4 + 4 * list.length));
                message.setUint8(0, 2);
                message.setUint16(2, list.length);
                list.forEach((e, i) => message.setInt32(4 + 4 * i, e));
                return send.call(this, message.buffer);
            };
        })()`;
        await send("Page.addScriptToEvaluateOnNewDocument", {source: rewrite}, sessionId);
    }
    const probe = `(() => {
        const c = document.querySelector("#screen canvas");
        let lit = false, rect = null;
        if (c && c.width > 0) {
            const r = c.getBoundingClientRect();
            rect = {x: r.x, y: r.y, width: r.width, height: r.height};
            const p = c.getContext("2d").getImageData(Math.floor(c.width / 8), Math.floor(c.height / 2), 1, 1).data;
            lit = p[0] > 128 && p[1] < 128;
        }
        return JSON.stringify({state: document.body.dataset.state,
            status: document.getElementById("status").textContent,
            geometry: document.getElementById("geometry").textContent,
            path: document.getElementById("path").textContent,
            message: document.getElementById("message").textContent, rect, lit});
    })()`;
    const deadline = Date.now() + Number(seconds) * 1000;
    let seen = {};
    for (let done = 0; done < Number(loads);) {
        // Through a blank page, so that no look at the page can see the last load's state.
        await send("Page.navigate", {url: "about:blank"}, sessionId);
        const started = Date.now();
        await send("Page.navigate", {url}, sessionId);
        let met = false;
        while (!met && Date.now() < deadline) {
            await sleep(100);
            const {result} = await send("Runtime.evaluate", {expression: probe, returnByValue: true}, sessionId);
            seen = JSON.parse(result.value || "{}");
            if (password !== undefined && seen.state === "password" && wait !== "password") {
                const type = `(() => {
                    document.getElementById("password").value = ${JSON.stringify(password)};
                    document.getElementById("login").requestSubmit();
                })()`;
                await send("Runtime.evaluate", {expression: type}, sessionId);
                seen.typed = true;
            }
            met = wait === "frame" ? seen.state === "connected" && seen.lit && seen.geometry
                                   : seen.state === wait;
        }
        if (!met) break;
        seen.ms = Date.now() - started;
        seen.loads = ++done;
        if (done === Number(loads)) {
            // Let a frame or two more settle the picture.
            await sleep(500);
            const {data} = await send("Page.captureScreenshot", {format: "png"}, sessionId);
            writeFileSync(out, Buffer.from(data, "base64"));
            console.log(JSON.stringify(seen));
            return 0;
        }
    }
    console.log(JSON.stringify(seen));
    console.error(`the page did not reach "${wait}"; Chromium said:\n${chromeLog()}`);
    return 1;
}

await runThenExit(main, browser);
