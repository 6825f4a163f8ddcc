// The SDK's own Node client against server-everything over stdio: `count` echo calls after a
// warm-up, one at a time; prints the total milliseconds of the timed calls.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [server, countText] = process.argv.slice(2);
const count = Number(countText ?? 1000);
const client = new Client({ name: 'pellix-bench', version: '0' });
await client.connect(new StdioClientTransport({ command: process.execPath, args: [server, 'stdio'] }));
for (let i = 0; i < 50; i++) await client.callTool({ name: 'echo', arguments: { message: 'warm' } });
const start = process.hrtime.bigint();
for (let i = 0; i < count; i++) await client.callTool({ name: 'echo', arguments: { message: `hello ${i}` } });
const ms = Number(process.hrtime.bigint() - start) / 1e6;
process.stdout.write(`${ms}\n`);
await client.close();
