// COUNT simulated devices on a broker, each as rdsvnc's dial-out link is: MQTT 5 over TLS, user
// and client id its own id (dev-1 ... dev-COUNT, password "pw-" and the id), a retained last
// will, its presence retained, its sessions subscribed, then idle with its keep-alive. Prints
// "ready" once every device is connected and has published; runs until killed.
//
//   node broker_devices.mjs MQTTS_URL CA_FILE COUNT KEEPALIVE_S
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const mqtt = require("../web/node_modules/mqtt");

const [url, ca, count, keepalive] = process.argv.slice(2);
const caPem = readFileSync(ca);
const connect = (i) => new Promise((resolve, reject) => {
    const id = `dev-${i}`;
    const client = mqtt.connect(url, {
        clientId: id, username: id, password: `pw-${id}`, protocolVersion: 5, clean: true,
        keepalive: Number(keepalive), ca: caPem, reconnectPeriod: 0,
        will: {topic: `rds/${id}/presence`, payload: '{"state":"offline"}', qos: 1, retain: true},
    });
    client.on("error", reject);
    client.on("connect", () => {
        client.subscribe(`rds/${id}/session/+/+/to-device`, {qos: 0}, (error) => {
            if (error) return reject(error);
            client.publish(`rds/${id}/presence`, '{"state":"online"}', {qos: 1, retain: true},
                           (e) => (e ? reject(e) : resolve(client)));
        });
    });
});
// A few at a time, as a fleet does not start all at once either.
for (let i = 1; i <= Number(count); i += 20) {
    await Promise.all(Array.from({length: Math.min(20, Number(count) - i + 1)}, (_, k) => connect(i + k)));
}
console.log("ready");
