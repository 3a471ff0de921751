// Drives `drova mcp serve` with the official MCP TypeScript SDK over stdio:
// connect, list the tools, call a read tool, call a gated tool, ping. Every
// answer goes through the SDK's own schema validation; any protocol error the
// SDK reports fails the run.
//
// Usage: node client.mjs DROVA_BINARY SERVER_URL
// Prints one line per check and "mcp client: ok" at the end; exits 1 on the
// first failure.

import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [drova, server] = process.argv.slice(2);
if (!drova || !server) {
  console.error('usage: node client.mjs DROVA_BINARY SERVER_URL');
  process.exit(2);
}

const protocolErrors = [];

async function main() {
  const transport = new StdioClientTransport({
    command: drova,
    args: ['--server', server, 'mcp', 'serve'],
    env: process.env,
    stderr: 'pipe',
  });
  let serverErr = '';
  transport.stderr?.on('data', (chunk) => { serverErr += chunk; });

  const client = new Client({ name: 'drova-e2e', version: '1.0.0' });
  client.onerror = (e) => protocolErrors.push(String(e));
  await client.connect(transport);

  const info = client.getServerVersion();
  assert.equal(info.name, 'drova');
  assert.ok(info.version, 'server version');
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  console.log(`connected: ${info.name} ${info.version}`);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 40, 'read tools only by default');
  const list = tools.find((t) => t.name === 'monitor_assets_list');
  assert.ok(list, 'monitor_assets_list offered');
  assert.equal(list.inputSchema.type, 'object');
  assert.deepEqual(list.inputSchema.properties.limit,
    { default: 50, description: 'Maximum rows to return', maximum: 500, minimum: 1, type: 'integer' });
  assert.ok(!tools.some((t) => t.name === 'monitor_assets_create'), 'write tool not offered');
  console.log(`listed: ${tools.length} tools`);

  const read = await client.callTool({ name: 'monitor_assets_list', arguments: { limit: 3 } });
  assert.equal(read.isError, undefined, 'a successful call has no isError');
  assert.equal(read.content.length, 1);
  assert.equal(read.content[0].type, 'text');
  const rows = JSON.parse(read.content[0].text);
  assert.ok(Array.isArray(rows) && rows.length === 3, `three rows, got ${read.content[0].text.slice(0, 80)}`);
  console.log(`called monitor_assets_list: ${rows.length} rows`);

  const gated = await client.callTool({
    name: 'monitor_assets_create',
    arguments: { requestBody: { name: 'from-agent', type: 'domain' } },
  });
  assert.equal(gated.isError, true);
  assert.match(gated.content[0].text, /is not enabled for this server instance.*`drova mcp serve --allow-write`$/);
  console.log('called monitor_assets_create: refused, needs --allow-write');

  const rejected = await client.callTool({ name: 'monitor_assets_list', arguments: { limit: 501 } });
  assert.equal(rejected.isError, true);
  assert.equal(rejected.content[0].text, '--limit must be <= 500');
  console.log('called monitor_assets_list with limit 501: rejected');

  await client.ping();
  console.log('ping: ok');

  await client.close();
  assert.deepEqual(protocolErrors, [], 'the SDK reported protocol errors');
  assert.equal(serverErr, '', 'nothing on the server\'s stderr');
  console.log('mcp client: ok');
}

main().catch((e) => {
  console.error(`mcp client: FAILED: ${e?.stack ?? e}`);
  if (protocolErrors.length) console.error(`protocol errors: ${protocolErrors.join('; ')}`);
  process.exit(1);
});
