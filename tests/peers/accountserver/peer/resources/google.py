"""Google's OAuth code flow for installed apps: PKCE (RFC 7636) and a loopback redirect (RFC 8252)."""

import base64
import hashlib
import json
import secrets
import urllib.parse

from aiohttp import web

from peer.context import sha256


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=").decode("ascii")


def loopback_redirect(uri):
    try:
        parts = urllib.parse.urlsplit(uri)
        return parts.scheme == "http" and parts.hostname == "127.0.0.1" and parts.port is not None
    except ValueError:
        return False


def setup(app, ctx):
    ctx.config.defaults("google", {
        "clientId": "peer-google-client.apps.googleusercontent.test",
        "clientSecret": None,
        "consent": "approve",  # approve, deny, silent, noIdToken
        "user": {"sub": "google-user-1", "email": "person@example.test", "name": "Pat Example"},
        "codeLifetimeSeconds": 600,
    })
    ctx.db.schema("google", [
        "CREATE TABLE IF NOT EXISTS google_codes (hash TEXT PRIMARY KEY, client_id TEXT, redirect_uri TEXT,"
        " challenge TEXT, scope TEXT, expires_ms INTEGER, used INTEGER NOT NULL DEFAULT 0)",
    ])
    conf = lambda: ctx.config.section("google")

    def page(status, text):
        return web.Response(status=status, text=text, content_type="text/html")

    async def authorize(request):
        q = request.query
        if q.get("client_id") != conf()["clientId"]:
            return page(400, "Error 401: invalid_client")
        redirect = q.get("redirect_uri", "")
        if not loopback_redirect(redirect):
            return page(400, "Error 400: redirect_uri_mismatch")
        if q.get("response_type") != "code":
            return page(400, "Error 400: unsupported_response_type")
        if q.get("code_challenge_method") != "S256" or not q.get("code_challenge"):
            return page(400, "Error 400: invalid_request (code_challenge)")
        if "openid" not in q.get("scope", "").split():
            return page(400, "Error 400: invalid_scope")
        consent = conf()["consent"]
        state = q.get("state")
        if consent == "silent":
            return page(200, "<html><body>Choose an account</body></html>")
        params = {}
        if consent == "deny":
            params["error"] = "access_denied"
        else:
            code = secrets.token_urlsafe(24)
            ctx.db.execute(
                "INSERT INTO google_codes (hash, client_id, redirect_uri, challenge, scope, expires_ms)"
                " VALUES (?, ?, ?, ?, ?, ?)",
                (sha256(code), q["client_id"], redirect, q["code_challenge"], q.get("scope", ""),
                 ctx.clock.now_ms() + int(conf()["codeLifetimeSeconds"]) * 1000))
            params["code"] = code
        if state is not None:
            params["state"] = state
        separator = "&" if "?" in redirect else "?"
        raise web.HTTPFound(redirect + separator + urllib.parse.urlencode(params))

    async def token(request):
        form = await request.post()
        if form.get("client_id") != conf()["clientId"]:
            return web.json_response({"error": "invalid_client"}, status=401)
        secret = conf().get("clientSecret")
        if secret is not None and form.get("client_secret") != secret:
            return web.json_response({"error": "invalid_client"}, status=401)
        if form.get("grant_type") != "authorization_code":
            return web.json_response({"error": "unsupported_grant_type"}, status=400)
        row = ctx.db.one("SELECT * FROM google_codes WHERE hash = ?", (sha256(form.get("code", "")),))
        if (not row or row["used"] or row["expires_ms"] <= ctx.clock.now_ms()
                or row["redirect_uri"] != form.get("redirect_uri") or row["client_id"] != form.get("client_id")
                or s256(form.get("code_verifier", "")) != row["challenge"]):
            return web.json_response({"error": "invalid_grant", "error_description": "Bad Request"}, status=400)
        ctx.db.execute("UPDATE google_codes SET used = 1 WHERE hash = ?", (row["hash"],))
        user = conf()["user"]
        now = ctx.clock.now_ms() // 1000
        body = {"access_token": "ya29." + secrets.token_urlsafe(24), "expires_in": 3599,
                "token_type": "Bearer", "scope": row["scope"]}
        if conf()["consent"] != "noIdToken":
            body["id_token"] = ctx.auth.sign({
                "iss": "pellix-peer-google", "aud": row["client_id"], "sub": user["sub"],
                "email": user.get("email"), "email_verified": True, "name": user.get("name"),
                "iat": now, "exp": now + 3600})
        return web.json_response(body)

    app.router.add_get("/google/auth", authorize)
    app.router.add_post("/google/token", token)
