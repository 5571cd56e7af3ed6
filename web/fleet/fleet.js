// The fleet page: the devices that an operator's broker account may see, each online or offline
// from its retained presence with what that tells (the panel, the bridge's version, whether the
// service behind it answers, who watches), a device's session history, and a device's screen
// over WebRTC, signalled through the broker (MQTT over WebSockets) on a session's own topics.
// The operator types the broker's address, user and password; the page keeps none of them.
// Topics (as rdsvnc's BrokerTopics.h has them):
//
//   rds/DEVICE/presence                               {"state":"online"|"offline",...}, retained
//   rds/DEVICE/session/USER/SESSION/to-device         the page's signaling, or {"type":"history"}
//   rds/DEVICE/session/USER/SESSION/to-operator       the device's, or its history
//
// Each opened stream has a broker connection of its own, whose last will ends the session on
// the device when the page goes without a word.
import mqtt from "../node_modules/mqtt/dist/mqtt.esm.js";
import RFB from "../node_modules/@novnc/novnc/core/rfb.js";
import {addCandidate, answerOffer, challengeResponse, offerPeer} from "../page/peer.js";

const kPingMs = 10000;
const kConnectMs = 30000;
// A lost stream is opened again after these waits, the last repeated, until one shows a frame.
const kRetryMs = [1000, 2000, 4000, 8000, 15000, 30000];
// As rdsvnc takes them; anything else under rds/ is not a device.
const kDeviceId = /^[A-Za-z0-9._-]{1,64}$/;

const body = document.body;
const statusText = document.getElementById("status");
const message = document.getElementById("message");
const login = document.getElementById("login");
const brokerInput = document.getElementById("broker");
const userInput = document.getElementById("user");
const passwordInput = document.getElementById("password");
const list = document.getElementById("devices");
const viewer = document.getElementById("viewer");
const viewing = document.getElementById("viewing");
const viewStatus = document.getElementById("view-status");
const deviceLogin = document.getElementById("device-login");
const devicePassword = document.getElementById("device-password");
const video = document.getElementById("video");
const retryButton = document.getElementById("retry");
const historyView = document.getElementById("history");
const historyOf = document.getElementById("history-of");
const historyStatus = document.getElementById("history-status");
const historyRows = document.getElementById("history-rows");

const params = new URLSearchParams(location.search);
brokerInput.value = params.get("broker") || `wss://${location.hostname}:8884/`;
// ?ice=relay: through the device's TURN relay only, to see that the relay works.
const icePolicy = params.get("ice") === "relay" ? "relay" : "all";

let account = null;  // {url, username, password} once signed in
let fleet = null;    // the broker connection that lists the devices
let stream = null;   // the device being watched
// The device shown last, for Retry and the automatic retries, and the lost streams since its
// last frame.
const again = {id: null, lost: 0, timer: null};
const devices = new Map();  // id -> presence, with state "online", "offline" or "unknown"
let history = null;  // {id, topic} while a device's history is asked for

function say(text, detail) {
    statusText.textContent = text;
    message.hidden = !detail;
    message.textContent = detail || "";
}

// What an online device's presence tells, in a line.
function details(p) {
    if (p.state !== "online") return "";
    const parts = [];
    if (p.width > 0 && p.height > 0) {
        parts.push(`${p.width}\u00d7${p.height} ${p.format || ""} ${p.orientation || ""}`.trim());
    }
    if (p.rotation) parts.push(`turned ${p.rotation}\u00b0`);
    if (p.version) parts.push(`rdsvnc ${p.version}`);
    if (Array.isArray(p.watchers)) {
        const named = p.watchers.map((w) => `${w.who} (${w.path})`);
        const more = Number(p.watching) > named.length ? ` and ${p.watching - named.length} more` : "";
        parts.push(named.length ? `watched by ${named.join(", ")}${more}` : "nobody watching");
    }
    return parts.join(" \u00b7 ");
}

function button(text, disabled, action) {
    const b = document.createElement("button");
    b.type = "button";
    b.textContent = text;
    b.disabled = disabled;
    b.addEventListener("click", action);
    return b;
}

function render() {
    const ids = [...devices.keys()].sort();
    list.replaceChildren(...ids.map((id) => {
        const p = devices.get(id);
        const item = document.createElement("li");
        item.dataset.device = id;
        item.dataset.state = p.state;
        // The bridge is up but the service behind it is not: nothing to watch.
        const away = p.state === "online" && p.service === "unreachable";
        item.dataset.service = p.service || "";
        const name = document.createElement("span");
        name.className = "id";
        name.textContent = id;
        const shown = document.createElement("span");
        shown.className = "state";
        shown.textContent = away ? "online, service unreachable" : p.state;
        const more = document.createElement("span");
        more.className = "details";
        more.textContent = details(p);
        item.append(name, shown, more,
                    button("Open", p.state !== "online" || away, () => openDevice(id)),
                    button("History", p.state !== "online", () => askHistory(id)));
        return item;
    }));
}

function showHistory(id, answer) {
    historyRows.replaceChildren(...answer.stays.map((stay) => {
        const row = document.createElement("tr");
        const cells = [stay.viewer, stay.path, stay.auth, stay.start, stay.end,
                       stay.frames ?? "", stay.bytes ?? ""];
        row.append(...cells.map((value) => {
            const cell = document.createElement("td");
            cell.textContent = String(value ?? "");
            return cell;
        }));
        return row;
    }));
    const from = answer.source === "recordings" ? "from its recordings" : "since the bridge started";
    historyStatus.textContent = answer.stays.length
        ? `${answer.stays.length} stays ${from}${answer.more ? ", older ones left out" : ""}`
        : `No stays ${from}`;
    historyView.dataset.state = "shown";
}

function endHistory() {
    if (!history) return;
    if (fleet) fleet.unsubscribe(history.topic);
    clearTimeout(history.timer);
    history = null;
}

// Asked on a session topic of its own, which only this operator may read, on the list's
// connection.
function askHistory(id) {
    endHistory();
    const base = `rds/${id}/session/${account.username}/${randomSession()}`;
    history = {id, topic: `${base}/to-operator`, timer: null};
    historyView.hidden = false;
    historyView.dataset.state = "asking";
    historyOf.textContent = `History of ${id}`;
    historyStatus.textContent = "Asking";
    historyRows.replaceChildren();
    const h = history;
    h.timer = setTimeout(() => {
        if (history !== h) return;
        historyStatus.textContent = `${id} did not answer`;
        historyView.dataset.state = "unanswered";
        endHistory();
    }, kConnectMs);
    fleet.subscribe(h.topic, {qos: 0}, (error) => {
        if (history !== h) return;
        if (error) {
            historyStatus.textContent = `Not allowed to see ${id}'s history`;
            endHistory();
            return;
        }
        fleet.publish(`${base}/to-device`, JSON.stringify({type: "history"}));
    });
}

document.getElementById("history-close").addEventListener("click", () => {
    endHistory();
    historyView.hidden = true;
});

function connectOptions(extra) {
    return {
        username: account.username, password: account.password, protocolVersion: 5,
        clean: true, connectTimeout: 10000, ...extra,
    };
}

login.addEventListener("submit", (e) => {
    e.preventDefault();
    if (fleet) fleet.end(true);
    account = {url: brokerInput.value, username: userInput.value, password: passwordInput.value};
    passwordInput.value = "";
    devices.clear();
    render();
    say("Connecting");
    body.dataset.state = "connecting";
    fleet = mqtt.connect(account.url, connectOptions({reconnectPeriod: 3000}));
    fleet.on("connect", () => {
        body.dataset.state = "signed-in";
        say(`Signed in as ${account.username}`);
        fleet.subscribe("rds/+/presence", {qos: 1});
    });
    fleet.on("error", (error) => say("Not signed in", String(error.message || error)));
    fleet.on("close", () => {
        if (body.dataset.state === "signed-in") say("Connecting again");
    });
    fleet.on("message", (topic, payload) => {
        const id = topic.split("/")[1];
        if (!kDeviceId.test(id)) return;
        let p = {};
        try {
            p = JSON.parse(payload.toString());
        } catch (error) {
            // Shown as unknown.
        }
        if (history && topic === history.topic) {
            if (p.type === "history" && Array.isArray(p.stays)) {
                showHistory(history.id, p);
                endHistory();
            }
            return;
        }
        if (!topic.endsWith("/presence")) return;
        if (p === null || typeof p !== "object") p = {};
        if (p.state !== "online" && p.state !== "offline") p.state = "unknown";
        devices.set(id, p);
        render();
        const watched = (stream && stream.id === id) || (again.timer && again.id === id);
        if (watched && p.state === "offline") endStream(`${id} went offline`);
    });
});

function randomSession() {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// Ends the stream, if one is on, and shows why: without text the viewer closes; a lost stream
// (lost: its broker connection, its media or its time to come up) is opened again after a wait.
function endStream(text, {lost = false} = {}) {
    const s = stream;
    stream = null;
    clearTimeout(again.timer);
    again.timer = null;
    if (s) {
        clearInterval(s.pinger);
        clearTimeout(s.timer);
        if (s.pc) s.pc.close();
        if (s.client.connected) s.client.publish(s.toDevice, JSON.stringify({type: "bye"}));
        s.client.end(false);
    }
    video.srcObject = null;
    deviceLogin.hidden = true;
    if (!text) {
        body.dataset.view = "none";
        viewStatus.textContent = "";
        retryButton.hidden = true;
        viewer.hidden = true;
        return;
    }
    body.dataset.view = "ended";
    viewStatus.textContent = text;
    retryButton.hidden = again.id === null;
    if (lost && again.id !== null) {
        const wait = kRetryMs[Math.min(again.lost, kRetryMs.length - 1)];
        again.lost += 1;
        body.dataset.view = "retrying";
        viewStatus.textContent = `${text}; trying again in ${Math.round(wait / 1000)} s`;
        again.timer = setTimeout(() => openDevice(again.id, {automatic: true}), wait);
    }
}

document.getElementById("close").addEventListener("click", () => endStream(null));
retryButton.addEventListener("click", () => {
    if (again.id !== null) openDevice(again.id);
});
body.dataset.state = "signed-out";
window.addEventListener("pagehide", () => endStream(null));

function openDevice(id, {automatic = false} = {}) {
    endStream(null);
    if (!automatic) again.lost = 0;
    again.id = id;
    retryButton.hidden = true;
    const session = randomSession();
    const base = `rds/${id}/session/${account.username}/${session}`;
    const toDevice = `${base}/to-device`;
    const bye = JSON.stringify({type: "bye"});
    const client = mqtt.connect(account.url, connectOptions({
        reconnectPeriod: 0, will: {topic: toDevice, payload: bye, qos: 0, retain: false},
    }));
    const s = {id, client, toDevice, pc: null, pinger: null, timer: null,
               openedAt: performance.now(), sent: 0, received: 0};
    stream = s;
    window.rdsSignaling = s;
    viewer.hidden = false;
    viewing.textContent = id;
    viewStatus.textContent = "Connecting";
    body.dataset.view = "connecting";
    const send = (m) => {
        s.sent += 1;
        client.publish(toDevice, JSON.stringify(m));
    };
    s.timer = setTimeout(() => endStream("The stream did not come up in time", {lost: true}),
                         kConnectMs);
    client.on("connect", () => {
        client.subscribe(`${base}/to-operator`, {qos: 0}, (error) => {
            if (error) {
                endStream(`Not allowed to watch ${id}`);
                return;
            }
            send({type: "open"});
            s.pinger = setInterval(() => send({type: "ping"}), kPingMs);
        });
    });
    client.on("error", (error) => endStream(String(error.message || error)));
    // Without its broker connection the session has no pings, and the device ends it.
    client.on("close", () => {
        if (stream === s) endStream("The connection to the broker closed", {lost: true});
    });
    // Dealt with in order: a candidate waits for the offer before it.
    let queue = Promise.resolve();
    client.on("message", (topic, payload) => {
        s.received += 1;
        queue = queue.then(() => handle(s, JSON.parse(payload.toString()), send))
            .catch((error) => endStream(String(error.message || error)));
    });
    video.requestVideoFrameCallback(() => {
        if (stream !== s) return;
        // For the tests and the note: from the click to the first frame shown.
        window.rdsOpenToFirstFrameMs = performance.now() - s.openedAt;
        clearTimeout(s.timer);
        again.lost = 0;
        body.dataset.view = "shown";
        viewStatus.textContent = "Connected";
    });
}

function askDevicePassword() {
    deviceLogin.hidden = false;
    viewStatus.textContent = "The device asks for its password";
    return new Promise((resolve) => {
        deviceLogin.addEventListener("submit", (e) => {
            e.preventDefault();
            deviceLogin.hidden = true;
            const password = devicePassword.value;
            devicePassword.value = "";
            resolve(password);
        }, {once: true});
    });
}

async function handle(s, m, send) {
    if (stream !== s) return;
    switch (m.type) {
    case "hello":
        if (m.auth === "vnc") {
            const password = await askDevicePassword();
            send({type: "auth", response: challengeResponse(RFB, password, m.challenge)});
        }
        break;
    case "offer":
        s.pc = offerPeer(m, video, send,
                         () => endStream("The WebRTC connection failed", {lost: true}), icePolicy);
        await answerOffer(s.pc, m, send);
        break;
    case "candidate":
        await addCandidate(s.pc, m);
        break;
    case "error":
        endStream(`The device ended the stream: ${m.message}`);
        break;
    }
}
