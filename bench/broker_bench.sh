#!/usr/bin/env bash
# What devices at idle cost the broker: mosquitto from the example configuration
# (doc/mosquitto/, TLS, password file, ACL) on loopback, its resident memory with no device and
# with N simulated devices (bench/broker_devices.mjs: connected as rdsvnc's dial-out link is,
# presence retained, last will, sessions subscribed), and the packets and bytes it receives and
# sends a second at idle, from its $SYS counters over a minute. The mosquitto and the devices
# each pinned to CPUs of their own.
#   bench/broker_bench.sh [N [KEEPALIVE_S [IDLE_S]]]    (default 200 devices, 30 s, 60 s)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
count="${1:-200}"
keepalive="${2:-30}"
idle="${3:-60}"

source "$root/scripts/lib/bench.sh"
source "$root/scripts/lib/ready.sh"
bench_cpus broker_bench 2
bench_run_folder broker-bench

port_tls=$((20000 + RANDOM % 20000))
port_ws=$((port_tls + 1))
mkdir -p "$run/rds"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$run/rds/broker.key" -out "$run/rds/broker.crt" \
    2> /dev/null
for i in $(seq "$count"); do echo "dev-$i:pw-dev-$i"; done > "$run/rds/passwords"
echo "monitor@ops:pw-monitor@ops" >> "$run/rds/passwords"
mosquitto_passwd -U "$run/rds/passwords"
{ cat doc/mosquitto/acl; printf '\nuser monitor@ops\ntopic read $SYS/#\n'; } > "$run/rds/acl"
sed -e "s|/etc/mosquitto/rds/|$run/rds/|" -e "s|listener 8883|listener $port_tls 127.0.0.1|" \
    -e "s|listener 8884|listener $port_ws 127.0.0.1|" doc/mosquitto/mosquitto.conf > "$run/mosquitto.conf"
printf 'sys_interval 1\n' >> "$run/mosquitto.conf"
[ "$(id -u)" -ne 0 ] || printf 'user root\n' >> "$run/mosquitto.conf"

taskset -c "${cpus[0]}" mosquitto -c "$run/mosquitto.conf" 2> "$run/mosquitto.log" &
broker=$!
pids+=("$broker")
wait_for_line "$broker" "$run/mosquitto.log" " running" "$run/mosquitto.log" 20
sleep 1
rss() { awk '/^VmRSS/ { print $2 }' "/proc/$broker/status"; }
before="$(rss)"

taskset -c "${cpus[1]}" node bench/broker_devices.mjs "mqtts://127.0.0.1:$port_tls" \
    "$run/rds/broker.crt" "$count" "$keepalive" > "$run/devices.out" 2> "$run/devices.err" &
pids+=("$!")
wait_for_line "$!" "$run/devices.out" "ready" "$run/devices.err" 120
sleep 2
after="$(rss)"

# One $SYS counter's value now, as the monitor sees it (mosquitto publishes them retained).
counter() {
    node -e '
        const mqtt = require(process.argv[1]);
        const c = mqtt.connect(process.argv[2], {username: "monitor@ops", password: "pw-monitor@ops",
            ca: require("fs").readFileSync(process.argv[3]), reconnectPeriod: 0});
        c.on("connect", () => c.subscribe(process.argv[4]));
        c.on("message", (t, p) => { console.log(p.toString()); c.end(true); });
        c.on("error", (e) => { console.error(String(e)); process.exit(1); });
    ' "$root/web/node_modules/mqtt" "mqtts://127.0.0.1:$port_tls" "$run/rds/broker.crt" "$1"
}
read_counters() {
    echo "$(counter '$SYS/broker/messages/received') $(counter '$SYS/broker/messages/sent')" \
        "$(counter '$SYS/broker/bytes/received') $(counter '$SYS/broker/bytes/sent')"
}
read -r rx0 tx0 brx0 btx0 <<< "$(read_counters)"
sleep "$idle"
read -r rx1 tx1 brx1 btx1 <<< "$(read_counters)"

awk -v n="$count" -v k="$keepalive" -v s="$idle" -v b="$before" -v a="$after" \
    -v rx="$((rx1 - rx0))" -v tx="$((tx1 - tx0))" -v brx="$((brx1 - brx0))" -v btx="$((btx1 - btx0))" '
    BEGIN {
        printf "mosquitto, %d devices over TLS, keep-alive %d s, idle for %d s\n", n, k, s
        printf "  resident memory: %d KiB with none, %d KiB with them: %.1f KiB a device\n", b, a, (a - b) / n
        # The $SYS monitor s own two connections count too; at this scale they are noise.
        printf "  at idle: %.2f packets/s in, %.2f out (%.4f a device); %.1f bytes/s in, %.1f out (MQTT, before TLS)\n",
            rx / s, tx / s, rx / s / n, brx / s, btx / s
    }'
