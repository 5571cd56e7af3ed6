// Imports a module of the page, again after a pause that doubles each time when its fetch
// fails: on a lossy link a request can fail (a browser's first segment lost and resent too late
// gets the bridge's VNC greeting). Each retry asks with a query of its own, as a browser may
// remember a module that failed to load.
const kFirstPauseMs = 500;
const kLongestPauseMs = 8000;
const kTries = 6;

export async function importRetrying(url) {
    let pause = kFirstPauseMs;
    for (let tried = 0;; ++tried) {
        try {
            return await import(tried === 0 ? url : `${url}?retry=${tried}`);
        } catch (error) {
            if (tried + 1 >= kTries) throw error;
        }
        await new Promise((r) => setTimeout(r, pause));
        pause = Math.min(pause * 2, kLongestPauseMs);
    }
}
