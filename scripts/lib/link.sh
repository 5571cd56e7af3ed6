# Sourced by the benchmarks that run over a shaped link: the shell twin of tests/vnc/ShapedLink.
# Two network namespaces, the bridge's and the viewer's, each with a tap on a VDE switch of its
# own, the switches joined by a wirefilter that limits the rate, delays and drops packets in
# each direction and takes new figures while traffic flows (the kernel here has no netem):
#
#   $link_bridge_ns 10.74.0.1 tap -- vde_switch == wirefilter == vde_switch -- tap 10.74.0.2 $link_viewer_ns
#
# Every wait is bounded; link_down, safe to repeat, stops what link_up started.

link_bridge_ip=10.74.0.1
link_viewer_ip=10.74.0.2

# Makes the namespaces and the link, unshaped, its files in DIR; exits 1 when a step fails.
link_up() {
    link_dir="$1"
    link_bridge_ns="rdsbenchb$$"
    link_viewer_ns="rdsbenchv$$"
    local side ns tap ip i
    for side in bridge viewer; do
        if [ "$side" = bridge ]; then
            ns="$link_bridge_ns" tap="rdsbb$$" ip="$link_bridge_ip"
        else
            ns="$link_viewer_ns" tap="rdsbv$$" ip="$link_viewer_ip"
        fi
        ip netns add "$ns"
        ip -n "$ns" link set lo up
        ip netns exec "$ns" vde_switch -d -s "$link_dir/$side.switch" -t "$tap" \
            -p "$link_dir/$side.pid"
        # The switch makes its tap after it has gone to the background.
        for i in $(seq 50); do
            ip -n "$ns" link show "$tap" > /dev/null 2>&1 && break
            sleep 0.1
        done
        ip -n "$ns" addr add "$ip/24" dev "$tap"
        ip -n "$ns" link set "$tap" up
    done
    wirefilter --daemon -v "$link_dir/bridge.switch:$link_dir/viewer.switch" \
        -M "$link_dir/filter" --pidfile "$link_dir/filter.pid"
    for i in $(seq 100); do
        link_command showinfo 2> /dev/null && return 0
        sleep 0.1
    done
    echo "$(basename "$0"): the link's filter does not answer on $link_dir/filter" >&2
    exit 1
}

# Sends the management commands given, one an argument, to the filter in one session; fails
# unless each says "1000 Success" within 2 s.
link_command() {
    node -e '
        const [path, ...commands] = process.argv.slice(1);
        const s = require("node:net").connect(path);
        setTimeout(() => process.exit(2), 2000);
        let text = "", next = 0;
        s.on("error", () => process.exit(2));
        s.on("data", (d) => {
            text += d;
            if (!text.endsWith("VDEwf$ ")) return;
            if (next > 0 && !text.includes("1000 Success")) {
                console.error(`the link did not take "${commands[next - 1]}": ${text}`);
                process.exit(1);
            }
            if (next === commands.length) process.exit(0);
            text = "";
            s.write(commands[next++] + "\n");
        });' "$link_dir/filter" "$@"
}

# link_shape DIRECTION KBIT_PER_S DELAY_MS LOSS_PERCENT: new figures for DIRECTION (down: to
# the viewer, up: to the bridge, both), at once. 0 kbit/s is as fast as the machine; the queue
# holds the delay's packets and 250 ms more, about what a home router buffers.
link_shape() {
    local to kbit="$2" delay="$3" loss="$4"
    case "$1" in
        down) to="LR " ;;
        up) to="RL " ;;
        both) to="" ;;
        *) echo "link_shape: no direction '$1'" >&2; exit 1 ;;
    esac
    local queue=0
    if [ "$kbit" -gt 0 ]; then
        queue=$((kbit * 125 * (delay + 250) / 1000))
        [ "$queue" -ge 64000 ] || queue=64000
    fi
    link_command "bandwidth $to$((kbit * 125))" "chanbufsize $to$queue" "delay $to$delay" \
        "loss $to$loss"
}

# link_cut on|off: drops everything both ways, or stops dropping (LOSS_PERCENT both ways then).
link_cut() {
    if [ "$1" = on ]; then link_command "loss 100"; else link_command "loss ${2:-0}"; fi
}

link_down() {
    [ -n "${link_dir:-}" ] || return 0
    local name pid
    for name in filter bridge viewer; do
        pid="$(cat "$link_dir/$name.pid" 2> /dev/null || true)"
        [ -n "$pid" ] && kill -TERM "$pid" 2> /dev/null || true
    done
    ip netns del "$link_bridge_ns" 2> /dev/null || true
    ip netns del "$link_viewer_ns" 2> /dev/null || true
    link_dir=""
}
