// The viewer's side of the device's WebRTC signaling, the same whether it comes over the
// bridge's WebSocket (this page) or over the broker (the fleet page): the VNC challenge answered
// with noVNC's DES, so the password never crosses the network, and the device's offer answered.

// The base64 response to the device's base64 VNC challenge; RFB is noVNC's, which each page
// loads from where it lies.
export function challengeResponse(RFB, password, challenge) {
    const bytes = Array.from(atob(challenge), (c) => c.charCodeAt(0));
    return btoa(String.fromCharCode(...RFB.genDES(password, bytes)));
}

// A peer connection for the device's offer m, showing its stream in video and sending its ICE
// candidates with send; onFailed() once it fails; iceTransportPolicy "relay" keeps it to the
// relay. Returned before it answers, so that the caller can close it meanwhile.
export function offerPeer(m, video, send, onFailed, iceTransportPolicy = "all") {
    // The device's ICE servers: its TURN relay, with the credentials browsers need.
    const pc = new RTCPeerConnection({iceServers: m.iceServers || [], iceTransportPolicy});
    // For the tests and the benchmark, which read its statistics.
    window.rdsPeer = pc;
    pc.ontrack = (t) => {
        video.srcObject = t.streams[0] || new MediaStream([t.track]);
    };
    pc.onicecandidate = (c) => {
        if (c.candidate) {
            send({type: "candidate", candidate: c.candidate.candidate,
                  sdpMLineIndex: c.candidate.sdpMLineIndex});
        }
    };
    pc.onconnectionstatechange = () => {
        if (pc.connectionState === "failed") onFailed();
    };
    return pc;
}

// Answers the offer m on pc, which offerPeer made for it.
export async function answerOffer(pc, m, send) {
    await pc.setRemoteDescription({type: "offer", sdp: m.sdp});
    const answer = await pc.createAnswer();
    await pc.setLocalDescription(answer);
    send({type: "answer", sdp: answer.sdp});
}

// Takes the device's ICE candidate m, once an offer has made pc.
export async function addCandidate(pc, m) {
    if (pc) await pc.addIceCandidate({candidate: m.candidate, sdpMLineIndex: m.sdpMLineIndex});
}
