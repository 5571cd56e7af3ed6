// The device's screen over WebRTC: the bridge's signaling WebSocket on /webrtc, its offer
// answered, its H.264 stream shown in a <video>. The bridge asks for the same password as its
// VNC path, as a challenge the page answers with noVNC's DES, so the password never crosses
// the network.
import {LinkWatch} from "./link.js";
import {importRetrying} from "./modules.js";
import {addCandidate, answerOffer, challengeResponse, offerPeer} from "./peer.js";

// Why a WebRTC view did not come up, or ended.
export class WebRtcEnd extends Error {
    constructor(message, kind) {
        super(message);
        this.kind = kind;  // "password" (one is needed), "refused" (it was wrong) or "failed"
    }
}

export class WebRtcView {
    // onEnd(error) is called when a view that was shown ends; onLink(link) with each change
    // of its link's verdict (link.js) while it is shown.
    constructor(video, password, onEnd, onLink) {
        this.video = video;
        this.password = password;
        this.onEnd = onEnd;
        this.onLink = onLink;
        this.ws = null;
        this.pc = null;
        this.watch = null;
        this.closed = false;
    }

    // Resolves once the first frame is shown; rejects with a WebRtcEnd before that, or when no
    // frame has come within connectMs.
    start(connectMs) {
        return new Promise((resolve, reject) => {
            let shown = false;
            let lastError = null;
            const end = (error) => {
                if (this.closed) return;
                this.close();
                shown ? this.onEnd(error) : reject(error);
            };
            this.fail = end;
            const timer = setTimeout(
                () => end(new WebRtcEnd("the WebRTC connection did not come up in time", "failed")),
                connectMs);
            const scheme = location.protocol === "https:" ? "wss:" : "ws:";
            const ws = new WebSocket(`${scheme}//${location.host}/webrtc`);
            this.ws = ws;
            const send = (m) => ws.send(JSON.stringify(m));
            ws.onclose = () => {
                clearTimeout(timer);
                const refused = lastError === "the password was wrong";
                end(new WebRtcEnd(lastError || "the bridge closed the signaling connection",
                                  refused ? "refused" : "failed"));
            };
            // Messages are dealt with in order: a candidate waits for the offer before it.
            let queue = Promise.resolve();
            ws.onmessage = (e) => {
                queue = queue.then(() => this.handle(JSON.parse(e.data), send, (m) => {
                    lastError = m;
                })).catch((error) => end(error instanceof WebRtcEnd ? error
                                                         : new WebRtcEnd(String(error), "failed")));
            };
            this.video.requestVideoFrameCallback(() => {
                // For the tests and the benchmark: since the page began to load.
                window.rdsFirstFrameMs = performance.now();
                clearTimeout(timer);
                if (this.closed) return;
                shown = true;
                this.watch = new LinkWatch(this.video, this.pc, this.onLink);
                resolve();
            });
        });
    }

    async handle(m, send, setError) {
        switch (m.type) {
        case "hello":
            if (m.auth === "vnc") {
                if (this.password === null) throw new WebRtcEnd("a password is needed", "password");
                // noVNC only when a password is asked for: its modules are most of the page.
                const {default: RFB} = await importRetrying("./novnc/core/rfb.js");
                send({type: "auth", response: challengeResponse(RFB, this.password, m.challenge)});
            }
            break;
        case "offer":
            this.pc = offerPeer(m, this.video, send, () => {
                this.fail(new WebRtcEnd("the WebRTC connection failed", "failed"));
            });
            await answerOffer(this.pc, m, send);
            break;
        case "candidate":
            await addCandidate(this.pc, m);
            break;
        case "error":
            setError(m.message);
            break;
        }
    }

    close() {
        this.closed = true;
        if (this.watch) this.watch.stop();
        if (this.ws) {
            this.ws.onclose = null;
            this.ws.close();
        }
        if (this.pc) this.pc.close();
        this.video.srcObject = null;
    }
}
