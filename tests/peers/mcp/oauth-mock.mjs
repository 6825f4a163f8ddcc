// oauth2-mock-server as a token server that rotates refresh tokens: each refresh token is good
// for one refresh only (a second use gets invalid_grant), and a revoked one is dead. Every
// token request and revocation is reported on stderr as a "PELLIX_OAUTH" line for the test.
import { randomUUID } from 'node:crypto';
import { OAuth2Server } from 'oauth2-mock-server';

const server = new OAuth2Server();
await server.issuer.keys.generate('RS256');
const live = new Set();
// Tokens made in the same second would otherwise be the same text.
server.issuer.on('beforeSigning', (token) => { token.payload.jti = randomUUID(); });
const report = (...words) => process.stderr.write(`PELLIX_OAUTH ${words.join(' ')}\n`);

server.service.on('beforeResponse', (response, req) => {
  const body = req.body ?? {};
  if (body.grant_type === 'refresh_token') {
    report('refresh', body.refresh_token);
    if (!live.delete(body.refresh_token)) {
      response.statusCode = 400;
      response.body = { error: 'invalid_grant' };
      return;
    }
  } else {
    report('grant', body.grant_type);
  }
  if (response.body.refresh_token) live.add(response.body.refresh_token);
});

server.service.on('beforeRevoke', (_response, req) => {
  let data = '';
  req.on('data', (chunk) => { data += chunk; });
  req.on('end', () => {
    const form = new URLSearchParams(data);
    live.delete(form.get('token'));
    report('revoke', form.get('token'), form.get('token_type_hint') ?? '-');
  });
});

await server.start(0, '127.0.0.1');
