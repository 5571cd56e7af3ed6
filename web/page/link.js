// How the WebRTC view's link is doing, told from what arrives: "live"; "poor" when packets are
// lost or the video stalls now and then, with the rate it receives at; "frozen" when no new
// frame has come for longer than kFrozenMs. The bridge sends a still screen's frame once a
// second, so a live view never waits much longer than that.
export const kFrozenMs = 1500;
const kCheckMs = 250;
const kStatsMs = 1000;
// A link that loses this share of its packets shows it.
const kPoorLoss = 0.02;

export class LinkWatch {
    // onChange({state, kbps, frozenMs}) is called on each check whose verdict or rate changed.
    constructor(video, pc, onChange) {
        this.video = video;
        this.pc = pc;
        this.onChange = onChange;
        this.lastFrame = performance.now();
        this.kbps = 0;
        this.poor = false;
        this.told = "";
        this.stopped = false;
        this.previous = null;
        const onFrame = () => {
            if (this.stopped) return;
            this.lastFrame = performance.now();
            video.requestVideoFrameCallback(onFrame);
        };
        video.requestVideoFrameCallback(onFrame);
        this.checks = setInterval(() => this.check(), kCheckMs);
        this.reads = setInterval(() => this.read(), kStatsMs);
    }

    check() {
        // A hidden page is shown no frames: it is not the link's doing.
        if (document.hidden) this.lastFrame = performance.now();
        const frozenMs = performance.now() - this.lastFrame;
        const state = frozenMs > kFrozenMs ? "frozen" : this.poor ? "poor" : "live";
        const told = state === "frozen" ? `${state} ${Math.floor(frozenMs / 1000)}`
                                        : `${state} ${Math.round(this.kbps)}`;
        if (told === this.told) return;
        this.told = told;
        this.onChange({state, kbps: this.kbps, frozenMs});
    }

    async read() {
        let now = null;
        try {
            (await this.pc.getStats()).forEach((r) => {
                if (r.type === "inbound-rtp" && r.kind === "video") now = r;
            });
        } catch (e) {
            return;
        }
        if (now === null || this.stopped) return;
        const was = this.previous;
        this.previous = now;
        if (was === null) return;
        const seconds = (now.timestamp - was.timestamp) / 1000;
        this.kbps = seconds > 0 ? (now.bytesReceived - was.bytesReceived) * 8 / seconds / 1000 : 0;
        const lost = (now.packetsLost || 0) - (was.packetsLost || 0);
        const got = (now.packetsReceived || 0) - (was.packetsReceived || 0);
        const stalls = (now.freezeCount || 0) - (was.freezeCount || 0);
        this.poor = (lost > 0 && lost / (lost + got) >= kPoorLoss) || stalls > 0;
    }

    stop() {
        this.stopped = true;
        clearInterval(this.checks);
        clearInterval(this.reads);
    }
}
