// Watches the page's WebRTC view in headless Chromium: PEERS tabs open URL at once, each waits
// until the page shows the stream, then takes two pictures of the decoded video SAMPLE seconds
// apart and reads the peer connection's statistics in between. Chromium is driven over its
// DevTools pipe and makes no name lookups.
//
//   node webrtc_watch.mjs URL OUT_PREFIX PROFILE_DIR [SECONDS [PEERS [SAMPLE [PASSWORD]]]]
//
// Writes OUT_PREFIX-N-a.png and -b.png (the video at its own size) for each tab N, and prints
// one JSON line: {"peers":[{state, path, firstFrameMs, fps, kbps, framesDecoded, width,
// height, local, remote, latency}...]} (local and remote: the candidate types of the pair in
// use). With RDS_WATCH_STAMP=1 (remotedesktopd --stamp) latency holds, over the SAMPLE, the
// milliseconds from each frame's making (the time drawn into it) to the arrival of its last
// packet in the page (arrivalP50, arrivalP95), with their count. With RDS_WATCH_REPEAT_RELAY=1
// the page gives each of its relay candidates a second time as a host candidate of the same
// address and port, as a hostile page may (libnice 0.1.21 aborts on such a repeat). Exit status
// 0 when every tab showed the stream within SECONDS.
import { writeFileSync } from "node:fs";

import { launch, runThenExit, videoPicture, viewerArgs } from "./chromium_pipe.mjs";

const [url, out, profile, seconds = "60", peers = "1", sample = "2", password] = process.argv.slice(2);
// The page's host and those of RDS_WATCH_HOSTS (a TURN relay) are looked up.
const args = viewerArgs(profile, ["127.0.0.1", new URL(url).hostname,
    ...(process.env.RDS_WATCH_HOSTS || "").split(",").filter(Boolean)]);
const browser = launch(args, {detached: true});
const {send, log: chromeLog} = browser;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function evaluate(sessionId, expression) {
    const {result} = await send("Runtime.evaluate", {expression, returnByValue: true, awaitPromise: true}, sessionId);
    return result.value;
}

const stateProbe = `JSON.stringify({state: document.body.dataset.state, path: document.body.dataset.path,
    shownPath: document.getElementById("path").textContent,
    status: document.getElementById("status").textContent,
    message: document.getElementById("message").textContent,
    firstFrameMs: window.rdsFirstFrameMs})`;
const stats = `(async () => {
    let frames = 0, bytes = 0, width = 0, height = 0, pair = null;
    const report = await window.rdsPeer.getStats();
    report.forEach((r) => {
        if (r.type === "inbound-rtp" && r.kind === "video") {
            frames = r.framesDecoded; bytes = r.bytesReceived;
            width = r.frameWidth; height = r.frameHeight;
        }
        if (r.type === "transport" && r.selectedCandidatePairId) pair = report.get(r.selectedCandidatePairId);
    });
    // How the media came: "host", "srflx" or "relay" at each end of the pair in use.
    const local = pair ? report.get(pair.localCandidateId).candidateType : "";
    const remote = pair ? report.get(pair.remoteCandidateId).candidateType : "";
    return JSON.stringify({frames, bytes, width, height, local, remote, at: performance.now()});
})()`;

// Reads the composer's stamp (tools/imaging/TimeStamp.h: 32 cells, 28 bits of milliseconds and
// 4 check bits) off each frame the video shows, and keeps each frame's age at its arrival in
// window.rdsLatencies.
const stampProbe = `(() => {
    const v = document.getElementById("video");
    const cells = 32, modulus = 2 ** 28;
    const cell = Math.max(2, Math.min(Math.floor(v.videoWidth / (cells + 8)), Math.floor(v.videoHeight / 16)));
    const x0 = Math.floor((v.videoWidth - cells * cell) / 2), y0 = cell;
    const c = document.createElement("canvas");
    c.width = cells * cell;
    c.height = cell;
    const g = c.getContext("2d", {willReadFrequently: true});
    window.rdsLatencies = [];
    const age = (stamp, at) => ((Math.floor(performance.timeOrigin + at) % modulus) - stamp + modulus) % modulus;
    const onFrame = (_, meta) => {
        g.drawImage(v, x0, y0, cells * cell, cell, 0, 0, cells * cell, cell);
        const px = g.getImageData(0, 0, cells * cell, cell).data;
        let word = 0;
        for (let bit = 0; bit < cells; ++bit) {
            const i = (Math.floor(cell / 2) * cells * cell + bit * cell + Math.floor(cell / 2)) * 4;
            if ((px[i] + px[i + 1] + px[i + 2]) / 3 >= 128) word += 2 ** bit;
        }
        const ms = word % modulus;
        let sum = 0;
        for (let n = 0; n < 7; ++n) sum += Math.floor(ms / 16 ** n) % 16;
        if (Math.floor(word / modulus) === sum % 16) {
            window.rdsLatencies.push(age(ms, meta.receiveTime ?? meta.presentationTime));
        }
        v.requestVideoFrameCallback(onFrame);
    };
    v.requestVideoFrameCallback(onFrame);
    return true;
})()`;
const repeatRelay = `(() => {
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
        send.call(this, data);
        const m = typeof data === "string" && data.includes('"candidate"') ? JSON.parse(data) : null;
        if (m && m.type === "candidate" && / typ relay/.test(m.candidate)) {
            send.call(this, JSON.stringify({...m, candidate: m.candidate.replace(/ typ relay.*/, " typ host")}));
        }
    };
})()`;
const percentile = (values, p) => {
    const v = [...values].sort((a, b) => a - b);
    return v.length ? v[Math.min(v.length - 1, Math.floor(p * v.length))] : null;
};

async function watch(index, deadline) {
    const {targetId} = await send("Target.createTarget", {url: "about:blank", newWindow: true});
    const {sessionId} = await send("Target.attachToTarget", {targetId, flatten: true});
    await send("Page.enable", {}, sessionId);
    if (process.env.RDS_WATCH_REPEAT_RELAY === "1") {
        await send("Page.addScriptToEvaluateOnNewDocument", {source: repeatRelay}, sessionId);
    }
    await send("Page.navigate", {url}, sessionId);
    let seen = {};
    let typed = false;
    while (Date.now() < deadline) {
        await sleep(50);
        seen = JSON.parse(await evaluate(sessionId, stateProbe) || "{}");
        if (password !== undefined && seen.state === "password" && !typed) {
            typed = true;
            await evaluate(sessionId, `(() => {
                document.getElementById("password").value = ${JSON.stringify(password)};
                document.getElementById("login").requestSubmit();
            })()`);
        }
        if (seen.state === "connected" || (typed && seen.state === "refused")) break;
    }
    if (seen.state !== "connected" || seen.path !== "webrtc") return {ok: false, ...seen};
    const save = async (name) => {
        const data = (await evaluate(sessionId, videoPicture)).split(",")[1];
        writeFileSync(`${out}-${index}-${name}.png`, Buffer.from(data, "base64"));
    };
    const stamped = process.env.RDS_WATCH_STAMP === "1";
    await sleep(300);
    await save("a");
    if (stamped) await evaluate(sessionId, stampProbe);
    const first = JSON.parse(await evaluate(sessionId, stats));
    await sleep(Number(sample) * 1000);
    const last = JSON.parse(await evaluate(sessionId, stats));
    let latency = null;
    if (stamped) {
        const ages = await evaluate(sessionId, "window.rdsLatencies");
        latency = {count: ages.length, arrivalP50: percentile(ages, 0.5),
                   arrivalP95: percentile(ages, 0.95)};
    }
    await save("b");
    const dt = (last.at - first.at) / 1000;
    return {ok: true, ...seen, fps: (last.frames - first.frames) / dt,
            kbps: (last.bytes - first.bytes) * 8 / dt / 1000, framesDecoded: last.frames,
            width: last.width, height: last.height, local: last.local, remote: last.remote,
            latency};
}

async function main() {
    const deadline = Date.now() + Number(seconds) * 1000;
    const results = await Promise.all(Array.from({length: Number(peers)}, (_, i) => watch(i, deadline)));
    console.log(JSON.stringify({peers: results}));
    if (results.every((r) => r.ok)) return 0;
    console.error(`not every tab showed the stream; Chromium said:\n${chromeLog()}`);
    return 1;
}

await runThenExit(main, browser);
