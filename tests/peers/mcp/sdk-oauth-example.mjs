// Runs the SDK's streamable HTTP example with its demo OAuth server (--oauth). The example
// names its own addresses from MCP_PORT and MCP_AUTH_PORT, so both are picked here, free, and
// kept; both listen on 127.0.0.1 only. Only the MCP port is announced to the test.
import http from 'node:http';
import net from 'node:net';

const free = () => new Promise((resolve) => {
  const probe = net.createServer();
  probe.listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  });
});
process.env.MCP_PORT = String(await free());
process.env.MCP_AUTH_PORT = String(await free());

http.Server.prototype.listen = function (port, ...rest) {
  const callback = rest.find((a) => typeof a === 'function');
  this.once('listening', () => {
    if (String(this.address().port) === process.env.MCP_PORT)
      process.stderr.write(`PELLIX_PEER_LISTENING ${this.address().port}\n`);
  });
  return net.Server.prototype.listen.call(this, Number(port), '127.0.0.1', callback);
};

await import(process.argv[2]);
