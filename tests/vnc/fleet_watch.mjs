// Drives the fleet page in headless Chromium as an operator does: types the broker's user and
// password, waits until the devices EXPECT (comma-separated) are listed online, and then
//   list:        waits two seconds more, reports the list with what each device's presence
//                tells, then asks the first of EXPECT for its history and reports that;
//   open DEVICE: clicks its Open, waits for the stream's first frame, saves a picture of the
//                video, reports, and then waits for DEVICE to be listed offline;
//   behave DEVICE: as open, but then reports whether the device-password form hides while the
//                stream plays, loses the stream (ends its broker connection) and reports it
//                coming back by itself, and, with RDS_GUARDED=ID:PASSWORD (a device that asks
//                for one), has it end a stream on a wrong password, closes that ended stream,
//                then retries one with Retry and the right password.
// Chromium is driven over its DevTools pipe and makes no name lookups; RDS_WATCH_HOSTS are hosts
// it may reach beside the page's, RDS_FLEET_SPKI the broker certificate's key hash it trusts.
//
//   node fleet_watch.mjs URL OUT_PREFIX PROFILE_DIR USER PASSWORD EXPECT list|open [DEVICE] [SECONDS]
//
// Prints one JSON line an event: {"event":"listed","devices":{ID:STATE}} (in list mode with
// "service":{ID:SERVICE} and "details":{ID:TEXT}), {"event":"history","status","rows"},
// {"event":"shown", "openToFirstFrameMs", "sent", "received", "framesDecoded", "local", "remote",
// "form"} and {"event":"offline","devices":{...}}; behave's {"event":"reopened"},
// {"event":"closed", "viewer"} and {"event":"retried"}. Exit status 0 when every step came
// within SECONDS.
import { writeFileSync } from "node:fs";

import { launch, runThenExit, videoPicture } from "./chromium_pipe.mjs";

const [url, out, profile, user, password, expect, mode, device, seconds = "90"] =
    process.argv.slice(2);
const hosts = ["127.0.0.1", new URL(url).hostname,
               ...(process.env.RDS_WATCH_HOSTS || "").split(",").filter(Boolean)];
const args = [
    "--headless", "--disable-gpu", "--disable-background-networking",
    "--disable-component-update", "--disable-sync", "--no-first-run",
    "--disable-default-apps", "--mute-audio", `--user-data-dir=${profile}`,
    `--host-resolver-rules=MAP * ~NOTFOUND, ${hosts.map((h) => `EXCLUDE ${h}`).join(", ")}`,
    // The test's "cloud" is in a private range, where Chromium's Local Network Access checks hold
    // the page's WebSocket for a permission that nobody is there to grant. Local addresses are
    // hidden behind mDNS names, as Chromium ships, with RDS_WATCH_MDNS=1.
    `--disable-features=${process.env.RDS_WATCH_MDNS === "1" ? "" : "WebRtcHideLocalIpsWithMdns,"}LocalNetworkAccessChecks`,
    "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
    "--autoplay-policy=no-user-gesture-required", "--window-size=600,1000",
    ...(process.env.RDS_FLEET_SPKI ? [`--ignore-certificate-errors-spki-list=${process.env.RDS_FLEET_SPKI}`] : []),
    "--remote-debugging-pipe", "about:blank",
];
const browser = launch(args, {detached: true});
const {send} = browser;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
    const deadline = Date.now() + Number(seconds) * 1000;
    const {targetId} = await send("Target.createTarget", {url: "about:blank", newWindow: true});
    const {sessionId} = await send("Target.attachToTarget", {targetId, flatten: true});
    const evaluate = async (expression) => {
        const {result} = await send("Runtime.evaluate",
                                    {expression, returnByValue: true, awaitPromise: true}, sessionId);
        return result.value;
    };
    await send("Page.enable", {}, sessionId);
    await send("Page.navigate", {url}, sessionId);
    const listed = `JSON.stringify(Object.fromEntries([...document.querySelectorAll("#devices li")]
        .map((li) => [li.dataset.device, li.dataset.state])))`;
    const devices = async () => JSON.parse(await evaluate(listed) || "{}");
    const until = async (ready, withinMs = Infinity) => {
        const end = Math.min(deadline, Date.now() + withinMs);
        while (Date.now() < end) {
            const value = await ready();
            if (value) return value;
            await sleep(50);
        }
        return null;
    };
    // Once the page's module has loaded, or the form would be submitted as a plain one.
    if (!await until(() => evaluate(`document.body.dataset.state === "signed-out"`))) return 1;
    await evaluate(`(() => {
        document.getElementById("user").value = ${JSON.stringify(user)};
        document.getElementById("password").value = ${JSON.stringify(password)};
        document.getElementById("login").requestSubmit();
    })()`);
    const wanted = expect.split(",");
    const seen = await until(async () => {
        const d = await devices();
        return wanted.every((id) => d[id] === "online") ? d : null;
    });
    if (!seen) {
        console.error(`not listed online: ${JSON.stringify(await devices())}; the page says ` +
                      await evaluate(`document.body.innerText`));
        return 1;
    }
    if (mode === "list") {
        await sleep(2000);
        const told = (what) => `JSON.stringify(Object.fromEntries([...document.querySelectorAll("#devices li")]
            .map((li) => [li.dataset.device, ${what}])))`;
        console.log(JSON.stringify({event: "listed", devices: await devices(),
                                    service: JSON.parse(await evaluate(told("li.dataset.service"))),
                                    details: JSON.parse(await evaluate(told(`li.querySelector(".details").textContent`)))}));
        await evaluate(`[...document.querySelectorAll('#devices li[data-device=${JSON.stringify(wanted[0])}] button')]
            .find((b) => b.textContent === "History").click()`);
        if (!await until(() => evaluate(`document.getElementById("history").dataset.state === "shown"`))) {
            console.error(`no history: ${await evaluate(`document.getElementById("history-status").textContent`)}`);
            return 1;
        }
        console.log(JSON.stringify({event: "history",
            status: await evaluate(`document.getElementById("history-status").textContent`),
            rows: await evaluate(`document.querySelectorAll("#history-rows tr").length`)}));
        return 0;
    }
    console.log(JSON.stringify({event: "listed", devices: seen}));
    const view = () => evaluate(`document.body.dataset.view`);
    const status = () => evaluate(`document.getElementById("view-status").textContent`);
    const open = (id) => evaluate(`document.querySelector('#devices li[data-device=${JSON.stringify(id)}] button').click()`);
    // Waits for the view to be one of states; false, saying what it is, when it is not in time.
    const untilView = async (states, withinMs) => {
        if (await until(async () => states.includes(await view()), withinMs)) return true;
        console.error(`not ${states.join(" or ")} but ${await view()}: ${await status()}`);
        return false;
    };
    await open(device);
    if (!await until(async () => ["shown", "ended"].includes(await view())) || await view() !== "shown") {
        console.error(`no stream: ${await status()}`);
        return 1;
    }
    await sleep(500);
    const picture = await evaluate(videoPicture);
    writeFileSync(`${out}.png`, Buffer.from(picture.split(",")[1], "base64"));
    const shown = JSON.parse(await evaluate(`(async () => {
        let frames = 0, pair = null;
        const report = await window.rdsPeer.getStats();
        report.forEach((r) => {
            if (r.type === "inbound-rtp" && r.kind === "video") frames = r.framesDecoded;
            if (r.type === "transport" && r.selectedCandidatePairId) pair = report.get(r.selectedCandidatePairId);
        });
        return JSON.stringify({event: "shown", openToFirstFrameMs: window.rdsOpenToFirstFrameMs,
            sent: window.rdsSignaling.sent, received: window.rdsSignaling.received,
            framesDecoded: frames,
            local: pair ? report.get(pair.localCandidateId).candidateType : "",
            remote: pair ? report.get(pair.remoteCandidateId).candidateType : "",
            form: getComputedStyle(document.getElementById("device-login")).display});
    })()`));
    console.log(JSON.stringify(shown));
    if (mode === "behave") return behave();
    const gone = await until(async () => {
        const d = await devices();
        return d[device] === "offline" ? d : null;
    });
    if (!gone) return 1;
    console.log(JSON.stringify({event: "offline", devices: gone}));
    return 0;

    async function behave() {
        // Lost: the stream's broker connection ends under it, as when the network drops.
        await evaluate(`void window.rdsSignaling.client.end(true)`);
        // Each step reported on its own, so that one failing does not hide the others'.
        let failed = false;
        // The first retry comes a second later, its stream within the page's 30 s.
        if (await untilView(["retrying", "ended"], 10000) && await untilView(["shown"], 40000)) {
            console.log(JSON.stringify({event: "reopened"}));
        } else {
            failed = true;
        }
        if (!process.env.RDS_GUARDED) return failed ? 1 : 0;

        const [guarded, password] = process.env.RDS_GUARDED.split(":");
        // Asked for the device's password: its hello has come, and the form shows.
        const asked = `document.getElementById("view-status").textContent.includes("asks for its password") &&
            getComputedStyle(document.getElementById("device-login")).display !== "none"`;
        const answer = (text) => evaluate(`(() => {
            document.getElementById("device-password").value = ${JSON.stringify(text)};
            document.getElementById("device-login").requestSubmit();
        })()`);
        const refused = async () => {
            await open(guarded);
            if (!await until(() => evaluate(asked), 30000)) return false;
            await answer(`not-${password}`);
            return untilView(["ended"], 30000);
        };
        if (!await refused()) return 1;
        await evaluate(`document.getElementById("close").click()`);
        await sleep(500);
        console.log(JSON.stringify({event: "closed",
                                    viewer: await evaluate(`document.getElementById("viewer").hidden ? "hidden" : "shown"`)}));
        if (!await refused()) return 1;
        await evaluate(`document.getElementById("retry").click()`);
        if (!await until(() => evaluate(asked), 30000)) {
            console.error(`Retry asked for no password: ${await view()}: ${await status()}`);
            return 1;
        }
        await answer(password);
        if (!await untilView(["shown"], 40000)) return 1;
        console.log(JSON.stringify({event: "retried"}));
        return failed ? 1 : 0;
    }
}

await runThenExit(main, browser);
