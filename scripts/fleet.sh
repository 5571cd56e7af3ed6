#!/usr/bin/env bash
# Usage: scripts/fleet.sh [--ports BASE] [--no-browser] [--bin DIR]
#
# A fleet on this machine, as doc/fleet.md describes one: builds the daemon and the bridge,
# makes a CA and the broker's certificate, starts mosquitto (doc/mosquitto) and coturn
# (doc/coturn) on loopback, two simulated devices (a daemon and rdsvnc --broker each) that dial
# out to them, and a web server for the fleet page; prints the page's address, the operators'
# sign-ins and how a browser trusts the CA, and runs until Ctrl-C, which stops all of it.
#   scripts/fleet.sh                   MQTT over TLS on 8883, WSS 8884, TURN 3478, the page 8000
#   scripts/fleet.sh --ports 18000     the same on 18000 to 18003
# --no-browser: opens no Chromium on the page (it does when a display is set and Chromium is
# installed, in a profile of its own that trusts this run's broker).
# --bin DIR: remotedesktopd and rdsvnc from DIR (a build's bin/), without building; the tests
# run it so. Otherwise it builds in build/default, as scripts/view.sh does (BUILD_DIR names
# another directory). Passwords, the CA and the relay's secret are new on every run.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/ready.sh"
script_help "$@"
cd "$root"

base=""
browser=1
bin=""
while [ $# -gt 0 ]; do
    case "$1" in
        --ports) [ $# -ge 2 ] || usage_error "--ports needs BASE"; base="$2"; shift 2 ;;
        --ports=*) base="${1#--ports=}"; shift ;;
        --no-browser) browser=0; shift ;;
        --bin) [ $# -ge 2 ] || usage_error "--bin needs DIR"; bin="$2"; shift 2 ;;
        --bin=*) bin="${1#--bin=}"; shift ;;
        *) usage_error "unknown option '$1'" ;;
    esac
done
if [ -n "$base" ]; then
    [[ "$base" =~ ^[0-9]+$ ]] && [ "$base" -ge 1024 ] && [ "$base" -le 65532 ] ||
        usage_error "--ports $base: give a port from 1024 to 65532"
    mqtt_port=$base wss_port=$((base + 1)) turn_port=$((base + 2)) web_port=$((base + 3))
else
    mqtt_port=8883 wss_port=8884 turn_port=3478 web_port=8000
fi
[ -z "$bin" ] || [ -x "$bin/rdsvnc" ] || usage_error "--bin $bin: no rdsvnc there"

scripts/deps.sh

if [ -z "$bin" ]; then
    build="$(realpath -m "${BUILD_DIR:-$root/build/default}")"
    run_stage "Configuring in $build" "$build/fleet-configure.log" \
        cmake --preset default -B "$build"
    run_stage "Building the daemon and the bridge" "$build/fleet-build.log" \
        cmake --build "$build" -j "$(nproc)" --target remotedesktopd rdsvnc
    bin="$build/bin"
fi
bin="$(realpath "$bin")"
web="$(realpath -m "$bin/../share/remotedesktopservice/web")"
[ -f "$web/fleet/index.html" ] || { echo "$(basename "$0"): no fleet page in $web" >&2; exit 1; }

run="$(mktemp -d "${TMPDIR:-/tmp}/remotedesktop-fleet.XXXXXX")"
# mosquitto, started as root, reads its files as the user mosquitto.
chmod 755 "$run"

# Started processes, stopped in the reverse order: the devices before the broker, so that they
# leave it with their clean DISCONNECT.
pids=()
stop_all() {
    local pid i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill -TERM -- "${pids[i]}" 2> /dev/null || true
    done
    for ((i = 0; i < 100; i++)); do
        local left=0
        for pid in "${pids[@]}"; do
            pid="${pid#-}"
            kill -0 "$pid" 2> /dev/null && left=1
        done
        [ "$left" -eq 1 ] || break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do kill -KILL -- "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "${pid#-}" 2> /dev/null || true; done
    pids=()
    # The logs stay; the keys, secrets and passwords of this run go with it.
    rm -rf "$run/mosquitto" "$run/chromium"
    rm -f "$run"/*.key "$run/turn-secret" "$run/turnserver.conf" "$run"/dev-*/*-password
}
trap stop_all EXIT
trap 'echo; echo "== Stopping"; exit 0' INT TERM

secret() { openssl rand -hex "${1:-12}"; }

echo "== Making the CA and the broker's certificate in $run"
days=30
(
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$days" \
        -subj "/CN=remotedesktop fleet CA, one run of fleet.sh" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$run/ca.key" -out "$run/ca.crt" 2> "$run/openssl.log"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 \
        -keyout "$run/broker.key" -out "$run/broker.csr" 2>> "$run/openssl.log"
    openssl x509 -req -in "$run/broker.csr" -CA "$run/ca.crt" -CAkey "$run/ca.key" \
        -CAcreateserial -days "$days" -out "$run/broker.crt" -extfile <(printf '%s\n' \
            "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=critical,CA:FALSE" \
            "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth") \
        2>> "$run/openssl.log"
)
chmod 644 "$run/ca.crt"
spki="$(openssl x509 -in "$run/broker.crt" -pubkey -noout | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | base64)"

echo "== Starting mosquitto on 127.0.0.1:$mqtt_port (MQTT over TLS) and :$wss_port (WSS)"
users=(dev-1 dev-2 alice@ops bob@ops)
declare -A password
for user in "${users[@]}"; do password[$user]="$(secret)"; done
broker="$run/mosquitto"
mkdir -m 700 "$broker"
cp "$run/broker.crt" "$run/broker.key" doc/mosquitto/acl "$broker/"
(
    umask 077
    create=(-c)
    for user in "${users[@]}"; do
        mosquitto_passwd "${create[@]}" -b "$broker/passwords" "$user" "${password[$user]}"
        create=()
    done
)
sed -e "s|/etc/mosquitto/rds/|$broker/|" \
    -e "s|^listener 8883\$|listener $mqtt_port 127.0.0.1|" \
    -e "s|^listener 8884\$|listener $wss_port 127.0.0.1|" doc/mosquitto/mosquitto.conf \
    > "$broker/mosquitto.conf"
printf 'log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\nlog_type information\n' \
    >> "$broker/mosquitto.conf"
# The broker's private copy belongs to the user that it runs as.
if [ "$(id -u)" -eq 0 ] && id mosquitto > /dev/null 2>&1; then
    chown -R mosquitto: "$broker"
fi
mosquitto -c "$broker/mosquitto.conf" > "$run/mosquitto.out" 2> "$run/mosquitto.log" &
pids+=($!)
wait_for_line "$!" "$run/mosquitto.log" " running" "$run/mosquitto.log" 20

echo "== Starting coturn on 127.0.0.1:$turn_port (TURN over TCP)"
(umask 077 && secret 32 > "$run/turn-secret")
sed -e "s|^listening-port=3478\$|listening-port=$turn_port|" \
    -e "s|^static-auth-secret=.*|static-auth-secret=$(cat "$run/turn-secret")|" \
    doc/coturn/turnserver.conf > "$run/turnserver.conf"
# Everything here is on loopback, the relayed addresses of both ends too.
printf '%s\n' "listening-ip=127.0.0.1" "relay-ip=127.0.0.1" "allow-loopback-peers" \
    "log-file=$run/turn.log" "pidfile=$run/turn.pid" "userdb=$run/turndb" >> "$run/turnserver.conf"
chmod 600 "$run/turnserver.conf"
turnserver -c "$run/turnserver.conf" > "$run/turn.out" 2>&1 &
pids+=($!)
wait_for_line "$!" "$run/turn.log" "initialization done" "$run/turn.out" 20

# dev-1 asks for no device password, dev-2 for one (the page asks the operator for it).
device_password="$(secret 4)"
for n in 1 2; do
    id="dev-$n"
    dir="$run/$id"
    mkdir -m 700 "$dir"
    echo "== Starting $id: its daemon and its bridge, dialling out to the broker"
    panel=()
    [ "$n" -eq 1 ] || panel=(--orientation 90)
    "$bin/remotedesktopd" --socket "$dir/remotedesktop.sock" --audit "$dir/audit.jsonl" \
        ${panel[@]+"${panel[@]}"} > "$dir/daemon.out" 2> "$dir/daemon.log" &
    pids+=($!)
    wait_for_line "$!" "$dir/daemon.out" "remotedesktopd ready on" "$dir/daemon.log"
    (umask 077 && printf '%s\n' "${password[$id]}" > "$dir/broker-password")
    guard=()
    if [ "$n" -eq 2 ]; then
        (umask 077 && printf '%s\n' "$device_password" > "$dir/device-password")
        guard=(--password-file "$dir/device-password")
    fi
    "$bin/rdsvnc" --socket "$dir/remotedesktop.sock" --port 0 ${guard[@]+"${guard[@]}"} \
        --webrtc --turn "turn:127.0.0.1:$turn_port?transport=tcp" --turn-user "$id" \
        --turn-secret-file "$run/turn-secret" \
        --broker "mqtts://127.0.0.1:$mqtt_port" --broker-ca "$run/ca.crt" --device-id "$id" \
        --broker-password-file "$dir/broker-password" > "$dir/rdsvnc.out" 2> "$dir/rdsvnc.log" &
    pids+=($!)
    wait_for_line "$!" "$dir/rdsvnc.log" "connected to the broker" "$dir/rdsvnc.log" 30
done

echo "== Serving the fleet page from $web"
python3 -u -m http.server --bind 127.0.0.1 --directory "$web" "$web_port" \
    > "$run/web.out" 2> "$run/web.log" &
pids+=($!)
wait_for_line "$!" "$run/web.out" "Serving HTTP" "$run/web.log" 20

url="http://127.0.0.1:$web_port/fleet/?broker=wss://127.0.0.1:$wss_port/"
if [ "$browser" -eq 1 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && command -v chromium > /dev/null; then
    sandbox=()
    [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
    # A group of its own: /usr/bin/chromium is a script whose browser is its child.
    setsid chromium ${sandbox[@]+"${sandbox[@]}"} --user-data-dir="$run/chromium" \
        --no-first-run --ignore-certificate-errors-spki-list="$spki" "$url" \
        > "$run/chromium.log" 2>&1 &
    pids+=(-$!)
fi

cat <<FLEET

The fleet, until Ctrl-C:
  fleet page     $url
                 (add &ice=relay to go through the relay only)
  sign in as     alice@ops  password ${password[alice@ops]}   (every device)
                 bob@ops    password ${password[bob@ops]}   (dev-2 only)
  devices        dev-1 (no device password), dev-2 (device password $device_password)
  trusting the broker's CA ($run/ca.crt), which this run made and the next will not reuse:
    Chromium      chromium --user-data-dir=$run/chromium \\
                    --ignore-certificate-errors-spki-list=$spki '$url'
                  or Settings > Privacy and security > Security > Manage certificates >
                  Authorities > Import $run/ca.crt ("Trust this certificate for
                  identifying websites")
    Firefox       Settings > Privacy & Security > Certificates > View Certificates >
                  Authorities > Import $run/ca.crt
Logs are in $run (they stay; the keys and passwords go at the end).
FLEET
# Until Ctrl-C, or until a part of the fleet ends (the browser may close).
while true; do
    wait -n || true
    for pid in "${pids[@]}"; do
        [[ "$pid" == -* ]] || kill -0 "$pid" 2> /dev/null || {
            echo "$(basename "$0"): process $pid of the fleet ended; its logs are in $run" >&2
            exit 1
        }
    done
done
