// The independent AppleMIDI peer of the port's network tests: the pinned rtpmidi package of
// tools/peers, run by Node.js in the peer namespace.
//
//   node rtpmidi_peer.js MODULES LOCAL_PORT REMOTE_ADDRESS REMOTE_PORT INITIATOR_PORT
//
// A responder session on LOCAL_PORT waits for the port's invitation; once it is joined it sends
// a few notes (bounded) and reports every control message and MIDI message it gets. After MTC
// arrives, a second session on INITIATOR_PORT invites the port itself, holds the session for
// its clock synchronisation, then ends it with BY. It ends by itself after 30 seconds.
'use strict';
const path = require('path');
const [modules, localPort, remoteAddress, remotePort, initiatorPort] = process.argv.slice(2);
const rtpmidi = require(path.join(modules, 'rtpmidi'));

function say(line) {
  process.stdout.write(`${line}\n`);
}

rtpmidi.logger.level = 'error';

const responder = rtpmidi.manager.createSession({
  localName: 'peer-responder',
  bonjourName: 'peer-responder',
  port: Number(localPort),
  published: false,
});
responder.on('ready', () => say(`listening ${localPort}`));
responder.on('controlMessage', (m) => say(`control ${m.command} ${m.count !== undefined ? m.count : ''}`));
responder.on('streamAdded', () => {
  say('joined');
  let notes = 0;
  const timer = setInterval(() => {
    responder.sendMessage(responder.now(), [0x90, 0x40 + notes, 0x7f]);
    if (++notes >= 20) clearInterval(timer);
  }, 100);
});
responder.on('streamRemoved', () => say('responder left'));

let invited = false;
responder.on('message', (deltaTime, message) => {
  const bytes = Array.from(message);
  say(`midi ${bytes.map((b) => b.toString(16).padStart(2, '0')).join(' ')}`);
  if (bytes[0] === 0xf1 && !invited) {
    invited = true;
    const initiator = rtpmidi.manager.createSession({
      localName: 'peer-initiator',
      bonjourName: 'peer-initiator',
      port: Number(initiatorPort),
      published: false,
    });
    initiator.on('controlMessage', (m) => say(`initiator control ${m.command} ${m.count !== undefined ? m.count : ''}`));
    initiator.on('streamAdded', () => {
      say('initiator joined');
      setTimeout(() => {
        initiator.end(() => say('initiator ended'));
      }, 1500);
    });
    initiator.on('ready', () => initiator.connect({ address: remoteAddress, port: Number(remotePort) }));
  }
});

setTimeout(() => process.exit(0), 30000);
