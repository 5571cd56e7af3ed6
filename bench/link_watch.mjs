// Watches the page in headless Chromium for link_bench.sh: one tab opens URL (?mode=webrtc or
// ?mode=vnc), waits until the page shows the device's screen, then notes every new frame for
// SECONDS: when it came and its age then, read off the composer's stamp (remotedesktopd
// --stamp; the layout of tools/imaging/TimeStamp.h). Over WebRTC a frame is the video's
// (requestVideoFrameCallback, at its last packet's arrival); over noVNC it is a change of the
// stamp on noVNC's canvas, looked at on every animation frame.
//
//   node link_watch.mjs URL PROFILE_DIR SECONDS EVENTS_FILE READY_FILE PASSWORD
//
// The page's password is typed in and submitted when it asks, as a person would.
// Writes the wall-clock milliseconds at which the SECONDS begin to READY_FILE, then at the end
// reads EVENTS_FILE ("NAME MS" lines the benchmark wrote as it changed the link: dip-start,
// dip-end, return) and prints one JSON line: path, frames, fps, p50 and p95 of the ages, the
// longest time without a new frame (freezeMs), and when the events are there the frame rate
// during the dip (dipFps), the time from the dip's end to the first second at 27 fps or more
// (recoverMs) and from the link's return to the first frame under 250 ms old (liveMs); over
// WebRTC also the packets lost and the key frames decoded. A page that shows nothing within
// 20 s is measured all the same (path "none"). Exit status 0 unless the browser failed.
import { readFileSync, writeFileSync } from "node:fs";

import { launch, runThenExit, viewerArgs } from "../tests/vnc/chromium_pipe.mjs";

const [url, profile, seconds, eventsFile, readyFile, password] = process.argv.slice(2);
const browser = launch(viewerArgs(profile, [new URL(url).hostname]));
const {send} = browser;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Installs window.rdsFrames ([wall-clock ms, age ms] a frame) on what shows the screen: the
// <video>, and noVNC's canvas, looked up again on every animation frame as each connection
// makes a new one.
const frameProbe = `(() => {
    const cells = 32, modulus = 2 ** 28;
    const c = document.createElement("canvas");
    const g = c.getContext("2d", {willReadFrequently: true});
    const stamp = (source, width, height) => {
        const cell = Math.max(2, Math.min(Math.floor(width / (cells + 8)), Math.floor(height / 16)));
        const x0 = Math.floor((width - cells * cell) / 2), y0 = cell;
        if (c.width !== cells * cell) {
            c.width = cells * cell;
            c.height = cell;
        }
        g.drawImage(source, x0, y0, cells * cell, cell, 0, 0, cells * cell, cell);
        const px = g.getImageData(0, 0, cells * cell, cell).data;
        let word = 0;
        for (let bit = 0; bit < cells; ++bit) {
            const i = (Math.floor(cell / 2) * cells * cell + bit * cell + Math.floor(cell / 2)) * 4;
            if ((px[i] + px[i + 1] + px[i + 2]) / 3 >= 128) word += 2 ** bit;
        }
        const ms = word % modulus;
        let sum = 0;
        for (let n = 0; n < 7; ++n) sum += Math.floor(ms / 16 ** n) % 16;
        return Math.floor(word / modulus) === sum % 16 ? ms : null;
    };
    window.rdsFrames = [];
    let last = null;
    // A stamp that reads as a minute old or more (or from the future, across the modulus) was
    // misread off a picture that lost its packets, whatever its check bits said.
    const note = (at, ms) => {
        if (ms === null || ms === last) return;
        last = ms;
        const now = performance.timeOrigin + at;
        const age = ((Math.floor(now) % modulus) - ms + modulus) % modulus;
        if (age < 60000) window.rdsFrames.push([now, age]);
    };
    const video = document.getElementById("video");
    const onFrame = (_, meta) => {
        if (video.videoWidth > 0) {
            note(meta.receiveTime ?? meta.presentationTime, stamp(video, video.videoWidth, video.videoHeight));
        }
        video.requestVideoFrameCallback(onFrame);
    };
    video.requestVideoFrameCallback(onFrame);
    const onTick = (at) => {
        const canvas = document.querySelector("#screen canvas");
        if (canvas && canvas.width > 0) note(at, stamp(canvas, canvas.width, canvas.height));
        requestAnimationFrame(onTick);
    };
    requestAnimationFrame(onTick);
    return true;
})()`;
const stats = `(async () => {
    const out = {lost: 0, keyFrames: 0};
    if (!window.rdsPeer) return JSON.stringify(out);
    (await window.rdsPeer.getStats()).forEach((r) => {
        if (r.type === "inbound-rtp" && r.kind === "video") {
            out.lost = r.packetsLost;
            out.keyFrames = r.keyFramesDecoded;
        }
    });
    return JSON.stringify(out);
})()`;

const percentile = (values, p) => {
    const v = [...values].sort((a, b) => a - b);
    return v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : null;
};

function figures(frames, from, to, events) {
    const at = frames.map((f) => f[0]);
    const count = (a, b) => at.filter((t) => t >= a && t < b).length;
    let freeze = 0, previous = from;
    for (const t of [...at, to]) {
        freeze = Math.max(freeze, t - previous);
        previous = t;
    }
    const out = {frames: at.length, fps: at.length / ((to - from) / 1000),
                 p50: percentile(frames.map((f) => f[1]), 0.5),
                 p95: percentile(frames.map((f) => f[1]), 0.95), freezeMs: freeze};
    if (events["dip-start"] && events["dip-end"]) {
        const [a, b] = [events["dip-start"], events["dip-end"]];
        out.dipFps = count(a, b) / ((b - a) / 1000);
        // The first second from the dip's end on that holds 27 frames or more.
        const full = at.filter((t) => t >= b).find((t) => count(t, t + 1000) >= 27);
        out.recoverMs = full === undefined ? null : full - b;
    }
    if (events.return) {
        const live = frames.find((f) => f[0] >= events.return && f[1] < 250);
        out.liveMs = live === undefined ? null : live[0] - events.return;
    }
    return out;
}

async function evaluate(sessionId, expression) {
    const {result} = await send("Runtime.evaluate", {expression, returnByValue: true, awaitPromise: true}, sessionId);
    return result.value;
}

async function main() {
    const {targetId} = await send("Target.createTarget", {url: "about:blank", newWindow: true});
    const {sessionId} = await send("Target.attachToTarget", {targetId, flatten: true});
    await send("Page.enable", {}, sessionId);
    await send("Page.navigate", {url}, sessionId);
    // A page that does not come up within 20 s is measured all the same: it shows nothing.
    const deadline = Date.now() + 20000;
    while (Date.now() < deadline && !await evaluate(sessionId,
        `location.href !== "about:blank" && document.getElementById("video") !== null`)) {
        await sleep(20);
    }
    await evaluate(sessionId, frameProbe);
    let path = "", typed = false;
    while (Date.now() < deadline && !path) {
        await sleep(50);
        // Once: the page keeps its state "password" until the connection it starts is up.
        typed = typed || await evaluate(sessionId, `(() => {
            if (document.body.dataset.state !== "password") return false;
            document.getElementById("password").value = ${JSON.stringify(password)};
            document.getElementById("login").requestSubmit();
            return true;
        })()`);
        path = await evaluate(sessionId, `document.body.dataset.state === "connected" &&
            window.rdsFrames.length > 0 ? document.body.dataset.path : ""`);
    }
    if (path) await sleep(500);
    const first = JSON.parse(await evaluate(sessionId, stats));
    const from = Date.now();
    writeFileSync(readyFile, `${from}\n`);
    await sleep(Number(seconds) * 1000);
    const to = Date.now();
    const last = JSON.parse(await evaluate(sessionId, stats));
    const frames = (await evaluate(sessionId, "window.rdsFrames")).filter((f) => f[0] >= from && f[0] < to);
    const events = {};
    for (const line of readFileSync(eventsFile, "utf8").split("\n")) {
        const [name, ms] = line.split(" ");
        if (name) events[name] = Number(ms);
    }
    console.log(JSON.stringify({path: path || "none", ...figures(frames, from, to, events),
                                lost: last.lost - first.lost, keyFrames: last.keyFrames - first.keyFrames}));
    return 0;
}

await runThenExit(main, browser);
