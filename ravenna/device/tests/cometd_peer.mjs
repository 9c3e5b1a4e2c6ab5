// Two web clients of the node at once: the pinned CometD JavaScript client of tools/peers under
// Node.js, run in the peer namespace.
//
//   node cometd_peer.mjs MODULES URL
//
// Client a asks and commands, creates a source with an address and a sink of an "rtsp://"
// source; client b only listens. Prints one JSON object: what each client received on
// "/ravenna/settings" and "/ravenna/query", and a's replies. Ends by itself after 20 seconds.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, url] = process.argv.slice(2);
const load = (name, file) => import(pathToFileURL(path.join(modules, name, file)).href);
const { adapt } = await load('cometd-nodejs-client', 'cometd-nodejs-client.js');
const { CometD } = await load('cometd', 'cometd.js');
adapt();

setTimeout(() => {
  process.stderr.write('cometd peer: timed out\n');
  process.exit(2);
}, 20000).unref();

function client(name) {
  const c = new CometD(name);
  c.unregisterTransport('websocket');
  c.configure({ url, logLevel: 'warn' });
  const seen = [];
  const waiters = [];
  const record = (m) => {
    seen.push({ channel: m.channel, data: m.data });
    for (const w of waiters.splice(0)) w();
  };
  const handshake = () => new Promise((resolve, reject) => {
    c.handshake((reply) => {
      if (!reply.successful) return reject(new Error(`${name}: handshake failed`));
      let pending = 2;
      for (const channel of ['/ravenna/settings', '/ravenna/query']) {
        c.subscribe(channel, record, (r) => {
          if (!r.successful) return reject(new Error(`${name}: subscribe ${channel} failed`));
          if (--pending === 0) resolve();
        });
      }
    });
  });
  // Resolves once a message that `match` accepts has arrived (or had arrived).
  const until = (match) => new Promise((resolve) => {
    const check = () => {
      const found = seen.find(match);
      if (found) resolve(found);
      else waiters.push(check);
    };
    check();
  });
  const publish = (channel, data) => new Promise((resolve) => {
    c.publish(channel, data, (reply) => resolve({ successful: reply.successful, error: reply.error }));
  });
  const disconnect = () => new Promise((resolve) => c.disconnect(() => resolve()));
  return { handshake, until, publish, disconnect, seen };
}

const a = client('a');
const b = client('b');
await Promise.all([a.handshake(), b.handshake()]);
const replies = {};

replies.update = await a.publish('/service/ravenna/commands', { command: 'update' });
const full = await a.until((m) => m.channel === '/ravenna/settings' && m.data.path === '$');
const io = full.data.value.ios[0].id;

replies.delays = await a.publish('/service/ravenna/query', { query: 'sessionSinkDelays' });
await a.until((m) => m.channel === '/ravenna/query' && m.data.query === 'sessionSinkDelays');

replies.unknown = await a.publish('/service/ravenna/commands', { command: 'explode' });

replies.source = await a.publish('/service/ravenna/settings', {
  path: '$.sessions.sources[?(@.id==0)][0]',
  value: { name: 'webcast', io, streams: [{ codec: 'L24', map: [0, 1] }] },
});
const created = await b.until((m) => m.data.path === '$.sessions.sources');
const id = created.data.value[0].id;
replies.address = await a.publish('/service/ravenna/settings', {
  path: `$.sessions.sources[?(@.id==${id})][0].streams[0]`,
  value: { address: '239.3.0.9:5004' },
});

replies.sink = await a.publish('/service/ravenna/settings', {
  path: '$.sessions.sinks[?(@.id==0)][0]',
  value: { name: 'incoming', io, source: 'rtsp://192.0.2.1:8554/by-name/far', delay: 128 },
});
await b.until((m) => m.data.path === '$.sessions.sinks');
await a.until((m) => m.data.path === '$.sessions.sinks');

// b's connect is answered before a asks for the end: what b got by now is all it gets.
replies.last = await a.publish('/service/ravenna/query', { query: 'frameSize' });
await a.until((m) => m.channel === '/ravenna/query' && m.data.query === 'frameSize');
await Promise.all([a.disconnect(), b.disconnect()]);
process.stdout.write(`${JSON.stringify({ id, a: a.seen, b: b.seen, replies })}\n`);
process.exit(0);
