// The device's screen in the browser, scaled to the window, view only: over WebRTC first (the
// bridge's H.264 stream in a <video>), else noVNC's RFB client on the bridge's own port. When
// WebRTC cannot deliver (no frame within kFirstFrameMs of connecting, or none for
// kGiveUpFrozenMs) the page falls back to noVNC; ?mode=webrtc or ?mode=vnc forces either, and a
// forced WebRTC view that stays frozen connects again. While WebRTC is shown the status tells
// how its link is doing: live, poor (with the rate it receives at) or frozen. When the
// connection ends the page asks the bridge why (its /status) and shows that, then tries again.
// noVNC is loaded when it is needed, so that the WebRTC view does not wait for it, and loaded
// again when its fetch fails.
import {importRetrying} from "./modules.js";
import {WebRtcView} from "./webrtc.js";

const kRetryMs = 3000;
// A first frame takes a round trip or two and a key frame: well under a second on a good link,
// one or two on a slow one. Forced, WebRTC gets longer, as there is nothing to fall back to.
const kFirstFrameMs = 5000;
const kForcedFirstFrameMs = 10000;
// Longer than a short outage, which WebRTC rides out by itself: a new connection would take
// longer to come back than the old one.
const kGiveUpFrozenMs = 10000;

const screen = document.getElementById("screen");
const statusText = document.getElementById("status");
const geometry = document.getElementById("geometry");
const pathText = document.getElementById("path");
const message = document.getElementById("message");
const login = document.getElementById("login");
const passwordInput = document.getElementById("password");
const video = document.getElementById("video");
const mode = new URLSearchParams(location.search).get("mode") || "auto";

let rfb = null;
let view = null;
let password = null;
// Whether WebRTC is tried on the next connection: always when forced, until it fails once in
// the automatic mode.
let webrtc = mode !== "vnc";
// Whether a connection was up before: the next one is a reconnection.
let wasConnected = false;

function show(state, text, detail) {
    document.body.dataset.state = state;
    statusText.textContent = text;
    if (state !== "connected") pathText.textContent = "";
    message.hidden = !detail;
    message.textContent = detail || "";
}

async function bridgeStatus() {
    try {
        const reply = await fetch("/status", {cache: "no-store"});
        return await reply.json();
    } catch (e) {
        return {state: "unreachable", message: "the bridge does not answer"};
    }
}

function describe(status) {
    if (status.width > 0) {
        geometry.textContent = `${status.width} x ${status.height}, ${status.format}`;
    }
}

async function explainEnd(detail) {
    const status = await bridgeStatus();
    describe(status);
    if (status.state === "refused") {
        show("refused", "Refused", `The device did not let this viewer in: ${status.message}.`);
    } else if (status.state === "unreachable") {
        show("unreachable", "Service unreachable",
             `The device's remote-desktop service is not reachable: ${status.message}. ` +
             "Trying again.");
    } else {
        const why = status.message || detail;
        show("failed", "Disconnected", why ? `${why}.` : "");
    }
    setTimeout(connect, kRetryMs);
}

function connecting() {
    show(document.body.dataset.state === "loading" ? "connecting" : document.body.dataset.state,
         wasConnected ? "Reconnecting" : "Connecting", message.textContent);
}

function connect() {
    if (webrtc) {
        connectWebRtc();
    } else {
        connectVnc();
    }
}

function askPassword() {
    show("password", "Password needed");
    login.hidden = false;
    passwordInput.focus();
}

// Shows the WebRTC view's link; gives up on a view that stays frozen.
function showLink(link) {
    document.body.dataset.link = link.state;
    if (link.state === "live") {
        show("connected", "Live");
    } else if (link.state === "poor") {
        show("connected", `Poor link, ${Math.round(link.kbps)} kbit/s`);
    } else if (link.frozenMs < kGiveUpFrozenMs) {
        show("connected", `Frozen for ${Math.floor(link.frozenMs / 1000)} s`);
    } else {
        view.close();
        view = null;
        video.hidden = true;
        delete document.body.dataset.link;
        if (mode === "webrtc") {
            explainEnd("no picture came for a while");
        } else {
            webrtc = false;
            connectVnc();
        }
    }
}

async function connectWebRtc() {
    connecting();
    const shown = new WebRtcView(video, password, (error) => {
        view = null;
        video.hidden = true;
        delete document.body.dataset.link;
        explainEnd(error.message);
    }, (link) => {
        if (view === shown) showLink(link);
    });
    view = shown;
    try {
        await view.start(mode === "webrtc" ? kForcedFirstFrameMs : kFirstFrameMs);
    } catch (error) {
        view = null;
        if (error.kind === "password") {
            askPassword();
        } else if (error.kind === "refused") {
            password = null;
            show("refused", "Refused", `The bridge refused the password: ${error.message}.`);
            login.hidden = false;
        } else if (mode === "webrtc") {
            explainEnd(error.message);
        } else {
            webrtc = false;
            connectVnc();
        }
        return;
    }
    login.hidden = true;
    video.hidden = false;
    wasConnected = true;
    document.body.dataset.path = "webrtc";
    document.body.dataset.link = "live";
    show("connected", "Live");
    pathText.textContent = "WebRTC (H.264 video)";
    describe(await bridgeStatus());
}

async function connectVnc() {
    connecting();
    let RFB;
    try {
        ({default: RFB} = await importRetrying("./novnc/core/rfb.js"));
    } catch (error) {
        explainEnd("the viewer's code did not load");
        return;
    }
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const options = {shared: true};
    if (password !== null) options.credentials = {password};
    rfb = new RFB(screen, `${scheme}//${location.host}/websockify`, options);
    rfb.viewOnly = true;
    rfb.scaleViewport = true;
    rfb.resizeSession = false;
    rfb.showDotCursor = false;
    rfb.addEventListener("connect", async () => {
        login.hidden = true;
        wasConnected = true;
        document.body.dataset.path = "vnc";
        show("connected", "Connected");
        pathText.textContent = "VNC (noVNC)";
        describe(await bridgeStatus());
    });
    rfb.addEventListener("desktopname", (e) => {
        document.title = e.detail.name;
    });
    rfb.addEventListener("credentialsrequired", askPassword);
    rfb.addEventListener("securityfailure", (e) => {
        password = null;
        show("refused", "Refused", `The bridge refused the password: ${e.detail.reason || "wrong password"}.`);
    });
    rfb.addEventListener("disconnect", () => {
        rfb = null;
        if (!login.hidden) return;
        explainEnd();
    });
}

login.addEventListener("submit", (e) => {
    e.preventDefault();
    password = passwordInput.value;
    if (rfb !== null) {
        rfb.sendCredentials({password});
    } else {
        connect();
    }
});

bridgeStatus().then(describe);
connect();
