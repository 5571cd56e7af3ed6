// Follows the page in headless Chromium: opens URL and prints one JSON line each time what the
// page shows changes: {at (ms since the navigation), state, path, link, status}, until SECONDS
// have passed. The password, when one is given, is typed in once when the page asks for it.
// With FAIL_ONCE (a URL pattern, * for any characters) the first request that matches fails as
// a reset connection would, as a lossy link can make it fail.
//
//   node page_states.mjs URL PROFILE_DIR SECONDS [PASSWORD [FAIL_ONCE]]
//
// Exit status 0 unless the browser failed; SIGTERM closes the browser and ends it early.
import { launch, runThenExit, viewerArgs } from "./chromium_pipe.mjs";

const [url, profile, seconds, password = "", failOnce = ""] = process.argv.slice(2);
const browser = launch(viewerArgs(profile, [new URL(url).hostname]));
const {send, on} = browser;
process.on("SIGTERM", async () => {
    await browser.close();
    process.exit(0);
});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
    const {targetId} = await send("Target.createTarget", {url: "about:blank", newWindow: true});
    const {sessionId} = await send("Target.attachToTarget", {targetId, flatten: true});
    await send("Page.enable", {}, sessionId);
    if (failOnce) {
        let failed = false;
        on("Fetch.requestPaused", async ({requestId}, from) => {
            const fail = !failed;
            failed = true;
            await send(fail ? "Fetch.failRequest" : "Fetch.continueRequest",
                       fail ? {requestId, errorReason: "ConnectionReset"} : {requestId}, from);
        });
        await send("Fetch.enable", {patterns: [{urlPattern: failOnce}]}, sessionId);
    }
    const start = Date.now();
    await send("Page.navigate", {url}, sessionId);
    let last = "", typed = false;
    while (Date.now() < start + Number(seconds) * 1000) {
        await sleep(50);
        const {result} = await send("Runtime.evaluate", {returnByValue: true, expression: `(() => {
            const b = document.body;
            if (!b || !document.getElementById("status")) return "";
            if (${!!password} && !${typed} && b.dataset.state === "password") {
                document.getElementById("password").value = ${JSON.stringify(password)};
                document.getElementById("login").requestSubmit();
                return "typed";
            }
            return JSON.stringify({state: b.dataset.state, path: b.dataset.path || "",
                                   link: b.dataset.link || "",
                                   status: document.getElementById("status").textContent});
        })()`}, sessionId);
        if (result.value === "typed") {
            typed = true;
        } else if (result.value && result.value !== last) {
            last = result.value;
            console.log(JSON.stringify({at: Date.now() - start, ...JSON.parse(last)}));
        }
    }
    return 0;
}

await runThenExit(main, browser);
