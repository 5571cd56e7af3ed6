#!/usr/bin/env bash
# Usage: bench/tls_bench.sh [ROUNDS]
#
# What TLS costs a browser's request to the bridge: GET /status over a full TLS 1.3 handshake
# (a certificate this script makes, ECDSA P-256) and over a resumed one (the bridge's session
# ticket), against the same request in the clear. Baseline first: in each round a block of
# plain requests, then the full and the resumed blocks, each request on a new connection as the
# page's files are (the bridge answers one request a connection). The client is Python's ssl
# (OpenSSL), with TCP_NODELAY as browsers set it. The medians of the rounds' per-request times
# are printed with their ratios. ROUNDS defaults to 5, of 100 requests a block.
# CPUs: the daemon, the plain bridge, the TLS bridge and the client each get one of the first
# four this shell may use (RDS_BENCH_CPUS=a,b,c,d picks them).
# Target: a full handshake and its request within 10 ms on loopback.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/scripts/lib/stages.sh"
source "$root/scripts/lib/bench.sh"
script_help "$@"
[ $# -le 1 ] || usage_error "one ROUNDS at most"
rounds="${1:-5}"
bench_whole ROUNDS "$rounds"
cd "$root"

bench_build tls-bench "the daemon and the bridge" remotedesktopd rdsvnc

source "$root/scripts/lib/ready.sh"
bench_cpus tls_bench 4
bench_run_folder tls-bench

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$run/key.pem" \
    -out "$run/cert.pem" -days 2 -subj /CN=127.0.0.1 2> "$run/openssl.log"

taskset -c "${cpus[0]}" "$build/bin/remotedesktopd" --socket "$run/rds.sock" \
    > "$run/daemon.out" 2> "$run/daemon.log" &
pids+=($!)
wait_for_line "${pids[0]}" "$run/daemon.out" "remotedesktopd ready" "$run/daemon.log"
start_bridge() {
    local name="$1" cpu="$2"
    shift 2
    taskset -c "$cpu" "$build/bin/rdsvnc" --socket "$run/rds.sock" --port 0 "$@" \
        > "$run/$name.out" 2> "$run/$name.log" &
    pids+=($!)
    wait_for_line "$!" "$run/$name.out" "rdsvnc ready" "$run/$name.log"
    grep -o 'port [0-9]*' "$run/$name.out" | head -n 1 | cut -d' ' -f2
}
plain_port="$(start_bridge plain "${cpus[1]}")"
tls_port="$(start_bridge tls "${cpus[2]}" --tls-cert "$run/cert.pem" --tls-key "$run/key.pem")"

# One line a round: "PLAIN FULL RESUMED", milliseconds a request.
taskset -c "${cpus[3]}" python3 - "$plain_port" "$tls_port" "$rounds" > "$run/rounds" <<'PY'
import socket, ssl, sys, time
plain_port, tls_port, rounds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
context = ssl.create_default_context()
context.check_hostname = False
context.verify_mode = ssl.CERT_NONE
request = b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
ticket = None

def ask(port, secure, resume):
    global ticket
    raw = socket.create_connection(("127.0.0.1", port))
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s = context.wrap_socket(raw, session=ticket if resume else None) if secure else raw
    s.sendall(request)
    answer = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        answer += chunk
    if not answer.startswith(b"HTTP/1.1 200 "):
        raise SystemExit("tls_bench: the bridge answered %r" % answer[:40])
    if secure:
        if resume and not s.session_reused:
            raise SystemExit("tls_bench: the session was not resumed")
        ticket = s.session
    s.close()

def block(port, secure, resume):
    start = time.perf_counter()
    for _ in range(100):
        ask(port, secure, resume)
    return (time.perf_counter() - start) * 10  # ms a request

ask(tls_port, True, False)
for _ in range(rounds):
    print("%.3f %.3f %.3f" % (block(plain_port, False, False), block(tls_port, True, False),
                              block(tls_port, True, True)), flush=True)
PY

printf '%-8s %14s %14s %14s\n' round "plain ms" "TLS full ms" "TLS resumed ms"
awk '{ printf "%-8d %14.3f %14.3f %14.3f\n", NR, $1, $2, $3 }' "$run/rounds"
plain="$(awk '{ print $1 }' "$run/rounds" | median)"
full="$(awk '{ print $2 }' "$run/rounds" | median)"
resumed="$(awk '{ print $3 }' "$run/rounds" | median)"
printf '%-8s %14.3f %14.3f %14.3f\n' median "$plain" "$full" "$resumed"
awk -v p="$plain" -v f="$full" -v r="$resumed" \
    'BEGIN { printf "ratios: full %.1fx the plain request, resumed %.1fx\n", f / p, r / p }'
label="tls: a full handshake and its request within 10 ms"
if awk -v f="$full" 'BEGIN { exit !(f <= 10) }'; then verdict=met; else verdict=MISSED; fi
echo "$verdict: $label (median $full ms)"
if [ -n "${RDS_BENCH_VERDICTS:-}" ]; then echo "$verdict $label" >> "$RDS_BENCH_VERDICTS"; fi
