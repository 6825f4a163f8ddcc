// Preloaded with `node --import` into a peer server: whatever port and interface the server
// asks for, it listens on 127.0.0.1 and a port the system picks, and says which on stderr.
import http from 'node:http';

const listen = http.Server.prototype.listen;
http.Server.prototype.listen = function (...args) {
  const callback = args.find((a) => typeof a === 'function');
  this.once('listening', () => {
    process.stderr.write(`PELLIX_PEER_LISTENING ${this.address().port}\n`);
  });
  return callback ? listen.call(this, 0, '127.0.0.1', callback) : listen.call(this, 0, '127.0.0.1');
};
