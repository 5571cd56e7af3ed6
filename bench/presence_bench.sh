#!/usr/bin/env bash
# Usage: bench/presence_bench.sh [WINDOW_S]
#
# What one real device's presence and history cost the broker: mosquitto from the example
# configuration (doc/mosquitto/, TLS, password file, ACL) on loopback, a daemon, and rdsvnc
# dialling out as dev-1 (keep-alive 30 s). Printed: the bytes the broker retains for the device
# (its presence's topic and payload), then the packets and bytes the broker receives and sends
# a minute, from its $SYS counters over WINDOW_S (default 60) seconds, and the presences that an
# operator's subscription gets, for three windows: at
# rest, watched by one VNC viewer that stays, and watched by a viewer that comes and goes every
# second (what the presence's rate limit is for); then the size of a history answer after those
# stays. The operator's probe (alice@ops) and the $SYS monitor are connections of their own:
# their subscriptions' deliveries count in the messages sent.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/bench.sh"
script_help "$@"
[ $# -le 1 ] || usage_error "one WINDOW_S at most"
window="${1:-60}"
bench_whole WINDOW_S "$window"
cd "$root"

bench_build presence-bench "the daemon, the bridge and the viewer" \
    remotedesktopd rdsvnc rds_vnc_viewer
source "$root/scripts/lib/ready.sh"
bench_run_folder presence-bench
mqtt="$root/web/node_modules/mqtt"
[ -d "$mqtt" ] || { echo "presence_bench: needs web/node_modules (scripts/deps.sh)" >&2; exit 1; }

port_tls=$((20000 + RANDOM % 20000))
port_ws=$((port_tls + 1))
mkdir -p "$run/rds"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$run/rds/broker.key" -out "$run/rds/broker.crt" \
    2> /dev/null
printf '%s\n' "dev-1:pw-dev-1" "alice@ops:pw-alice@ops" "monitor@ops:pw-monitor@ops" \
    > "$run/rds/passwords"
mosquitto_passwd -U "$run/rds/passwords"
{ cat doc/mosquitto/acl; printf '\nuser monitor@ops\ntopic read $SYS/#\n'; } > "$run/rds/acl"
sed -e "s|/etc/mosquitto/rds/|$run/rds/|" -e "s|listener 8883|listener $port_tls 127.0.0.1|" \
    -e "s|listener 8884|listener $port_ws 127.0.0.1|" doc/mosquitto/mosquitto.conf > "$run/mosquitto.conf"
printf 'sys_interval 1\n' >> "$run/mosquitto.conf"
[ "$(id -u)" -ne 0 ] || printf 'user root\n' >> "$run/mosquitto.conf"
mosquitto -c "$run/mosquitto.conf" 2> "$run/mosquitto.log" &
pids+=("$!")
wait_for_line "$!" "$run/mosquitto.log" " running" "$run/mosquitto.log" 20

"$build/bin/remotedesktopd" --socket "$run/rds.sock" > "$run/daemon.out" 2> "$run/daemon.log" &
pids+=("$!")
wait_for_line "$!" "$run/daemon.out" "remotedesktopd ready" "$run/daemon.log"
printf 'pw-dev-1\n' > "$run/dev-1.secret"
"$build/bin/rdsvnc" --socket "$run/rds.sock" --port 0 --grace 0 --webrtc \
    --broker "mqtts://127.0.0.1:$port_tls" --broker-ca "$run/rds/broker.crt" --device-id dev-1 \
    --broker-password-file "$run/dev-1.secret" > "$run/bridge.out" 2> "$run/bridge.log" &
pids+=("$!")
wait_for_line "$!" "$run/bridge.out" "rdsvnc ready" "$run/bridge.log"
wait_for_line "${pids[-1]}" "$run/bridge.log" "connected to the broker" "$run/bridge.log"
port="$(sed -n 's/.* port \([0-9]*\):.*/\1/p' "$run/bridge.out")"

# One MQTT client's work, in node with the page's MQTT.js: USER, then what to do.
client() {
    node -e '
        const mqtt = require(process.argv[1]);
        const [url, ca, user, what, arg] = process.argv.slice(2);
        const c = mqtt.connect(url, {username: user, password: "pw-" + user, protocolVersion: 5,
            ca: require("fs").readFileSync(ca), reconnectPeriod: 0});
        c.on("error", (e) => { console.error(String(e)); process.exit(1); });
        c.on("connect", () => {
            if (what === "history") {
                const base = "rds/dev-1/session/alice@ops/bench";
                c.subscribe(base + "/to-operator", () => c.publish(base + "/to-device",
                                                                   JSON.stringify({type: "history"})));
            } else {
                c.subscribe(arg);
            }
        });
        c.on("message", (topic, payload) => {
            if (what === "retained") console.log(topic.length + payload.length, payload.toString());
            else if (what === "history") console.log(payload.length, JSON.parse(payload).stays.length);
            else console.log(payload.toString());
            c.end(true);
        });
    ' "$mqtt" "mqtts://127.0.0.1:$port_tls" "$run/rds/broker.crt" "$@"
}
counters() {
    local name
    for name in messages/received messages/sent bytes/received bytes/sent; do
        printf '%s ' "$(client monitor@ops value "\$SYS/broker/$name")"
    done
    wc -l < "$run/presence.log"
}
# Prints a window's figures a minute, under LABEL.
measure() {
    local label="$1" rx0 tx0 brx0 btx0 prx0 rx1 tx1 brx1 btx1 prx1
    read -r rx0 tx0 brx0 btx0 prx0 <<< "$(counters)"
    sleep "$window"
    read -r rx1 tx1 brx1 btx1 prx1 <<< "$(counters)"
    awk -v l="$label" -v s="$window" -v rx="$((rx1 - rx0))" -v tx="$((tx1 - tx0))" \
        -v brx="$((brx1 - brx0))" -v btx="$((btx1 - btx0))" -v prx="$((prx1 - prx0))" 'BEGIN {
        m = 60 / s
        printf "  %-40s %5.1f packets/min in (%4.1f presences), %5.1f out; %6.0f bytes/min in, %6.0f out\n",
            l, rx * m, prx * m, tx * m, brx * m, btx * m
    }'
}

read -r retained presence <<< "$(client alice@ops retained rds/dev-1/presence)"
echo "rdsvnc dev-1 dialling out to mosquitto over TLS, keep-alive 30 s, windows of $window s"
echo "  retained for the device: $retained bytes (topic and payload): $presence"
# The probe that watches dev-1's presence as a page would, for the whole run.
node -e '
    const mqtt = require(process.argv[1]);
    const c = mqtt.connect(process.argv[2], {username: "alice@ops", password: "pw-alice@ops",
        ca: require("fs").readFileSync(process.argv[3]), reconnectPeriod: 0});
    c.on("connect", () => c.subscribe("rds/dev-1/presence"));
    c.on("message", (t, p) => console.log(p.toString()));
' "$mqtt" "mqtts://127.0.0.1:$port_tls" "$run/rds/broker.crt" > "$run/presence.log" &
pids+=("$!")
sleep 2
measure "at rest:"
viewer="$build/tests/vnc/rds_vnc_viewer"
"$viewer" --port "$port" --seconds $((window + 10)) > "$run/viewer.out" 2> "$run/viewer.err" &
pids+=("$!")
sleep 6
measure "one viewer watching:"
wait "${pids[-1]}" || true
sleep 6
(
    end=$((SECONDS + window + 4))
    while [ "$SECONDS" -lt "$end" ]; do
        "$viewer" --port "$port" --frames 1 > /dev/null 2>&1 || true
        sleep 1
    done
) &
pids+=("$!")
measure "a viewer coming and going each second:"
wait "${pids[-1]}" || true
read -r bytes stays <<< "$(client alice@ops history)"
echo "  a history answer after those stays: $bytes bytes, $stays stays (bound 61440 bytes)"
