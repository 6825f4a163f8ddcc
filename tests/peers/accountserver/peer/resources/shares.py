"""The share resources: opaque ciphertexts per account with idempotent creates, the owner's
listing and revoke, the delete-token revoke, the public fetch that counts views, and reports."""

import base64
import binascii
import hashlib
import hmac
import json
import re
import secrets

from aiohttp import web

from peer.context import PeerError, b64url
from peer.resources.account import rfc3339_ms

IDEMPOTENCY_KEY = re.compile(r"^[A-Za-z0-9_-]{8,64}$")
SHARE_ID = re.compile(r"^[A-Za-z0-9_-]{22}$")
STRICT_BASE64 = re.compile(r"^[A-Za-z0-9+/]*={0,2}$")
MAX_DECODED = 2097152
LIFETIMES = (1, 7, 30)
DAY_MS = 86400000
REASONS = ("illegal_content", "harassment", "spam_or_scam", "malware", "other")


def setup(app, ctx):
    ctx.config.defaults("shares", {"shareHost": "share.invalid", "maxActive": 50, "reportsPerAddress": 5})
    ctx.db.schema("shares", [
        "CREATE TABLE IF NOT EXISTS shares (seq INTEGER PRIMARY KEY, id TEXT UNIQUE, uid TEXT,"
        " ciphertext TEXT, size_bytes INTEGER, created_ms INTEGER, expires_ms INTEGER, status TEXT,"
        " views INTEGER, token_sha256 TEXT)",
        # The first answer of a create, replayed for the same key, account and body.
        "CREATE TABLE IF NOT EXISTS share_creates (uid TEXT, key TEXT, body_sha256 TEXT, answer TEXT,"
        " PRIMARY KEY (uid, key))",
        "CREATE TABLE IF NOT EXISTS share_reports (id TEXT, reason TEXT, details TEXT, address TEXT,"
        " time_ms INTEGER)",
        "CREATE TABLE IF NOT EXISTS share_bodies (seq INTEGER PRIMARY KEY, method TEXT, path TEXT, body TEXT)",
    ])
    db = ctx.db
    control = {"dropNextCreate": False}

    def section():
        return ctx.config.section("shares")

    def enabled():
        return bool(ctx.config.section("account")["flags"].get("sharesEnabled", False))

    def status_of(row):
        if row["status"] in ("revoked", "hidden"):
            return row["status"]
        if row["expires_ms"] <= ctx.clock.now_ms():
            return "expired"
        return "active"

    def viewer_url(share_id):
        return "https://" + section()["shareHost"] + "/s/" + share_id

    def deleted(uid):
        db.execute("DELETE FROM shares WHERE uid = ?", (uid,))
        db.execute("DELETE FROM share_creates WHERE uid = ?", (uid,))

    ctx.on_account_deleted.append(deleted)

    @web.middleware
    async def keep_bodies(request, handler):
        if request.path.startswith("/v1/shares"):
            body = await request.read()
            db.execute("INSERT INTO share_bodies (method, path, body) VALUES (?, ?, ?)",
                       (request.method, request.rel_url.raw_path, body.decode("utf-8", "replace")))
        return await handler(request)

    app.middlewares.insert(1, keep_bodies)

    def gate():
        if not enabled():
            raise PeerError(503, "module_disabled", "shares are switched off")

    async def create(request):
        uid = await ctx.auth.user(request)
        gate()
        key = request.headers.get("Idempotency-Key", "")
        if not IDEMPOTENCY_KEY.match(key):
            raise PeerError(422, "validation_error", "bad Idempotency-Key", {"fields": ["Idempotency-Key"]})
        raw = await request.read()
        body_hash = hashlib.sha256(raw).hexdigest()
        earlier = db.one("SELECT * FROM share_creates WHERE uid = ? AND key = ?", (uid, key))
        if earlier is not None:
            if earlier["body_sha256"] != body_hash:
                raise PeerError(409, "conflict", "the key was used with another body")
            return web.json_response(json.loads(earlier["answer"]), status=200)
        body = await ctx.read_json(request)
        text = body.get("ciphertext")
        days = body.get("expiresInDays")
        if not isinstance(text, str) or not text or not STRICT_BASE64.match(text) or len(text) % 4:
            raise PeerError(422, "validation_error", "ciphertext is not Base64", {"fields": ["ciphertext"]})
        # Bound before decoding: 4 characters carry 3 bytes.
        if len(text) // 4 * 3 - text.count("=") > MAX_DECODED:
            raise PeerError(413, "payload_too_large", "the ciphertext is too large")
        try:
            decoded = base64.b64decode(text, validate=True)
        except (binascii.Error, ValueError):
            raise PeerError(422, "validation_error", "ciphertext is not Base64", {"fields": ["ciphertext"]})
        if isinstance(days, bool) or days not in LIFETIMES:
            raise PeerError(422, "validation_error", "expiresInDays must be 1, 7 or 30", {"fields": ["expiresInDays"]})
        now = ctx.clock.now_ms()
        active = db.one("SELECT COUNT(*) AS n FROM shares WHERE uid = ? AND status = 'active' AND expires_ms > ?",
                        (uid, now))["n"]
        if active >= int(section()["maxActive"]):
            raise PeerError(413, "share_limit_reached", "too many active shares")
        share_id = b64url(secrets.token_bytes(16))
        token = b64url(secrets.token_bytes(32))
        expires = now + days * DAY_MS
        db.execute("INSERT INTO shares (id, uid, ciphertext, size_bytes, created_ms, expires_ms, status, views,"
                   " token_sha256) VALUES (?, ?, ?, ?, ?, ?, 'active', 0, ?)",
                   (share_id, uid, text, len(decoded), now, expires, hashlib.sha256(token.encode()).hexdigest()))
        answer = {"id": share_id, "deleteToken": token, "viewerUrl": viewer_url(share_id),
                  "createdAt": rfc3339_ms(now), "expiresAt": rfc3339_ms(expires)}
        db.execute("INSERT INTO share_creates (uid, key, body_sha256, answer) VALUES (?, ?, ?, ?)",
                   (uid, key, body_hash, json.dumps(answer)))
        if control["dropNextCreate"]:
            control["dropNextCreate"] = False
            request.transport.close()
            raise ConnectionResetError("dropped after the create")
        return web.json_response(answer, status=201)

    async def list_own(request):
        uid = await ctx.auth.user(request)
        gate()
        try:
            limit = max(1, min(100, int(request.query.get("limit", "20"))))
        except ValueError:
            raise PeerError(422, "validation_error", "bad limit", {"fields": ["limit"]})
        cursor = request.query.get("cursor")
        before = None
        if cursor:
            try:
                before = int(cursor)
            except ValueError:
                raise PeerError(400, "invalid_request", "bad cursor")
        if before is None:
            rows = db.all("SELECT * FROM shares WHERE uid = ? ORDER BY seq DESC LIMIT ?", (uid, limit + 1))
        else:
            rows = db.all("SELECT * FROM shares WHERE uid = ? AND seq < ? ORDER BY seq DESC LIMIT ?",
                          (uid, before, limit + 1))
        page = rows[:limit]
        items = [{"id": r["id"], "createdAt": rfc3339_ms(r["created_ms"]), "expiresAt": rfc3339_ms(r["expires_ms"]),
                  "status": status_of(r), "viewCount": r["views"], "sizeBytes": r["size_bytes"]} for r in page]
        answer = {"items": items}
        if len(rows) > limit:
            answer["nextCursor"] = str(page[-1]["seq"])
        return web.json_response(answer)

    def share_row(request):
        share_id = request.match_info["id"]
        if not SHARE_ID.match(share_id):
            raise PeerError(404, "not_found", "no such share")
        row = db.one("SELECT * FROM shares WHERE id = ?", (share_id,))
        if row is None:
            raise PeerError(404, "not_found", "no such share")
        return row

    async def revoke(request):
        token = request.headers.get("X-Delete-Token")
        if token is not None and "Authorization" not in request.headers:
            row = share_row(request)
            given = hashlib.sha256(token.encode("utf-8")).hexdigest()
            if not hmac.compare_digest(given, row["token_sha256"]):
                raise PeerError(404, "not_found", "no such share")
        else:
            uid = await ctx.auth.user(request)
            row = share_row(request)
            if row["uid"] != uid:
                raise PeerError(404, "not_found", "no such share")
        db.execute("UPDATE shares SET status = 'revoked' WHERE id = ?", (row["id"],))
        return web.Response(status=204)

    async def fetch(request):
        row = share_row(request)
        if status_of(row) != "active":
            raise PeerError(404, "not_found", "no such share")
        db.execute("UPDATE shares SET views = views + 1 WHERE id = ?", (row["id"],))
        return web.json_response({"id": row["id"], "ciphertext": row["ciphertext"],
                                  "createdAt": rfc3339_ms(row["created_ms"]),
                                  "expiresAt": rfc3339_ms(row["expires_ms"]), "viewCount": row["views"] + 1})

    async def report(request):
        row = share_row(request)
        address = request.remote or ""
        since = ctx.clock.now_ms() - 3600000
        count = db.one("SELECT COUNT(*) AS n FROM share_reports WHERE address = ? AND time_ms > ?",
                       (address, since))["n"]
        if count >= int(section()["reportsPerAddress"]):
            raise PeerError(429, "rate_limited", "too many reports", retry_after=3600)
        body = await ctx.read_json(request)
        reason = body.get("reason")
        details = body.get("details")
        if reason not in REASONS or (details is not None and not isinstance(details, str)):
            raise PeerError(422, "validation_error", "bad report", {"fields": ["reason"]})
        db.execute("INSERT INTO share_reports (id, reason, details, address, time_ms) VALUES (?, ?, ?, ?, ?)",
                   (row["id"], reason, details, address, ctx.clock.now_ms()))
        return web.Response(status=204)

    async def set_status(request):
        body = await ctx.read_json(request)
        db.execute("UPDATE shares SET status = ? WHERE id = ?", (str(body.get("status", "active")),
                                                                   request.match_info["id"]))
        return web.json_response({})

    async def drop_next_create(request):
        control["dropNextCreate"] = True
        return web.json_response({})

    async def bodies(request):
        rows = db.all("SELECT method, path, body FROM share_bodies ORDER BY seq")
        return web.json_response([dict(r) for r in rows])

    async def listing(request):
        rows = db.all("SELECT id, uid, status, size_bytes, views FROM shares ORDER BY seq")
        return web.json_response([dict(r) for r in rows])

    async def reports(request):
        rows = db.all("SELECT id, reason, details FROM share_reports")
        return web.json_response([dict(r) for r in rows])

    app.router.add_post("/v1/shares", create)
    app.router.add_get("/v1/shares", list_own)
    app.router.add_get("/v1/shares/{id}", fetch)
    app.router.add_delete("/v1/shares/{id}", revoke)
    app.router.add_post("/v1/shares/{id}/report", report)
    app.router.add_post("/_peer/shares/{id}/status", set_status)
    app.router.add_post("/_peer/shares/drop-next-create", drop_next_create)
    app.router.add_get("/_peer/shares/bodies", bodies)
    app.router.add_get("/_peer/shares/all", listing)
    app.router.add_get("/_peer/shares/reports", reports)
