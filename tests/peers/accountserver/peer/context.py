"""What every module is given: the store, config, clock, tokens, error envelope, mailbox, hooks."""

import base64
import contextvars
import copy
import hashlib
import hmac
import json
import os
import secrets
import sqlite3
import time
import uuid

from aiohttp import web

# The id of the request being answered, set by the request-id middleware.
current_request_id = contextvars.ContextVar("current_request_id", default=None)


def sha256(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode("ascii")


def unb64url(text):
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


class PeerError(Exception):
    """An answer in the account server's error envelope."""

    def __init__(self, status, code, message=None, details=None, retry_after=None):
        super().__init__(code)
        self.status = status
        self.code = code
        self.message = message
        self.details = details
        self.retry_after = retry_after


class Database:
    def __init__(self, path):
        self.conn = sqlite3.connect(path, isolation_level=None)
        self.conn.row_factory = sqlite3.Row
        self.conn.execute("PRAGMA journal_mode=WAL")
        self.conn.execute("PRAGMA foreign_keys=ON")

    def schema(self, module, statements):
        for statement in statements:
            self.conn.execute(statement)

    def execute(self, sql, params=()):
        return self.conn.execute(sql, params)

    def one(self, sql, params=()):
        return self.conn.execute(sql, params).fetchone()

    def all(self, sql, params=()):
        return self.conn.execute(sql, params).fetchall()


def merge(into, update):
    for key, value in update.items():
        if isinstance(value, dict) and isinstance(into.get(key), dict):
            merge(into[key], value)
        else:
            into[key] = copy.deepcopy(value)


class Config:
    def __init__(self):
        self.data = {}

    def defaults(self, name, values):
        section = self.data.setdefault(name, {})
        for key, value in values.items():
            section.setdefault(key, copy.deepcopy(value))

    def section(self, name):
        return self.data.setdefault(name, {})

    def merge(self, update):
        merge(self.data, update)


class Clock:
    def __init__(self):
        self.offset_ms = 0

    def now_ms(self):
        return int(time.time() * 1000) + self.offset_ms


class Errors:
    def reply(self, status, code, message=None, details=None, retry_after=None):
        error = {"code": code, "requestId": current_request_id.get()}
        if message is not None:
            error["message"] = message
        if details is not None:
            error["details"] = details
        headers = {}
        if retry_after is not None:
            headers["retry-after"] = str(retry_after)
        return web.json_response({"error": error}, status=status, headers=headers)


class Mailbox:
    def __init__(self, path, clock):
        self.path = path
        self.clock = clock

    def send(self, to, kind, link):
        with open(self.path, "a", encoding="utf-8") as f:
            f.write(json.dumps({"to": to, "kind": kind, "link": link, "timeMs": self.clock.now_ms()}) + "\n")

    def read(self, to=None):
        if not os.path.exists(self.path):
            return []
        with open(self.path, encoding="utf-8") as f:
            mails = [json.loads(line) for line in f if line.strip()]
        return [m for m in mails if to is None or m["to"] == to]


class Users:
    """The accounts: uid, e-mail, sign-in providers in order, disabled."""

    def __init__(self, db, clock):
        self.db = db
        self.clock = clock
        db.schema("core", [
            "CREATE TABLE IF NOT EXISTS users (uid TEXT PRIMARY KEY, email TEXT, providers TEXT NOT NULL,"
            " disabled INTEGER NOT NULL DEFAULT 0, google_sub TEXT, created_ms INTEGER NOT NULL,"
            " last_sign_in_ms INTEGER NOT NULL)",
        ])

    def row(self, uid):
        return self.db.one("SELECT * FROM users WHERE uid = ?", (uid,))

    def by_email(self, email):
        return self.db.one("SELECT * FROM users WHERE lower(email) = lower(?)", (email,))

    def by_google(self, sub):
        return self.db.one("SELECT * FROM users WHERE google_sub = ?", (sub,))

    def create(self, email=None, providers=(), uid=None, disabled=False, google_sub=None):
        uid = uid or uuid.uuid4().hex[:28]
        now = self.clock.now_ms()
        self.db.execute(
            "INSERT INTO users (uid, email, providers, disabled, google_sub, created_ms, last_sign_in_ms)"
            " VALUES (?, ?, ?, ?, ?, ?, ?)",
            (uid, email, json.dumps(list(providers)), int(bool(disabled)), google_sub, now, now))
        return uid

    def update(self, uid, **fields):
        for key, value in fields.items():
            if key == "providers":
                value = json.dumps(list(value))
            if key == "disabled":
                value = int(bool(value))
            self.db.execute("UPDATE users SET %s = ? WHERE uid = ?" % key, (value, uid))

    def add_provider(self, uid, provider):
        providers = self.providers(uid)
        if provider not in providers:
            providers.append(provider)
            self.update(uid, providers=providers)

    def providers(self, uid):
        row = self.row(uid)
        return json.loads(row["providers"]) if row else []

    def delete(self, uid):
        self.db.execute("DELETE FROM users WHERE uid = ?", (uid,))

    def public(self, uid):
        row = self.row(uid)
        if not row:
            return None
        return {"uid": row["uid"], "email": row["email"], "providers": json.loads(row["providers"]),
                "disabled": bool(row["disabled"]), "createdMs": row["created_ms"],
                "lastSignInMs": row["last_sign_in_ms"]}


class Auth:
    """ID tokens (HS256 JWTs signed with a key made at start) and refresh tokens."""

    def __init__(self, db, clock, users, config):
        self.db = db
        self.clock = clock
        self.users = users
        self.config = config
        self.key = secrets.token_bytes(32)
        db.schema("core", [
            "CREATE TABLE IF NOT EXISTS refresh_tokens (hash TEXT PRIMARY KEY, uid TEXT NOT NULL,"
            " revoked INTEGER NOT NULL DEFAULT 0)",
            "CREATE TABLE IF NOT EXISTS token_state (name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
            "CREATE TABLE IF NOT EXISTS expired_tokens (uid TEXT PRIMARY KEY, through_seq INTEGER NOT NULL)",
        ])

    # JWTs of any issuer of this peer (the identity service and the google module).
    def sign(self, claims):
        header = b64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
        payload = b64url(json.dumps(claims).encode())
        signature = hmac.new(self.key, (header + "." + payload).encode(), hashlib.sha256).digest()
        return header + "." + payload + "." + b64url(signature)

    def verify(self, token):
        """The claims of a token this peer signed, else None (expiry not checked)."""
        try:
            header, payload, signature = token.split(".")
            expected = hmac.new(self.key, (header + "." + payload).encode(), hashlib.sha256).digest()
            if not hmac.compare_digest(expected, unb64url(signature)):
                return None
            if json.loads(unb64url(header)).get("alg") != "HS256":
                return None
            return json.loads(unb64url(payload))
        except (ValueError, TypeError, UnicodeDecodeError):
            return None

    def _next_seq(self):
        row = self.db.one("SELECT value FROM token_state WHERE name = 'seq'")
        seq = (row["value"] if row else 0) + 1
        self.db.execute("INSERT OR REPLACE INTO token_state (name, value) VALUES ('seq', ?)", (seq,))
        return seq

    def issue_id_token(self, uid):
        lifetime = int(self.config.section("identity").get("idTokenLifetimeSeconds", 3600))
        now_ms = self.clock.now_ms()
        row = self.users.row(uid)
        claims = {"iss": "pellix-peer-identity", "sub": uid, "user_id": uid,
                  "email": row["email"] if row else None, "iat": now_ms // 1000,
                  "exp": now_ms // 1000 + lifetime, "seq": self._next_seq(), "jti": secrets.token_hex(8)}
        return self.sign(claims)

    def issue_refresh_token(self, uid):
        token = secrets.token_urlsafe(32)
        self.db.execute("INSERT INTO refresh_tokens (hash, uid) VALUES (?, ?)", (sha256(token), uid))
        return token

    def redeem_refresh_token(self, token):
        """The uid of a live refresh token, else None."""
        row = self.db.one("SELECT uid, revoked FROM refresh_tokens WHERE hash = ?", (sha256(token or ""),))
        if not row or row["revoked"]:
            return None
        return row["uid"]

    def expire(self, uid=None):
        row = self.db.one("SELECT value FROM token_state WHERE name = 'seq'")
        through = row["value"] if row else 0
        self.db.execute("INSERT OR REPLACE INTO expired_tokens (uid, through_seq) VALUES (?, ?)", (uid or "*", through))

    def revoke(self, uid):
        self.db.execute("UPDATE refresh_tokens SET revoked = 1 WHERE uid = ?", (uid,))

    def check_id_token(self, token):
        """(uid, None) for a live token, else (None, "invalid" | "expired")."""
        claims = self.verify(token or "")
        if not claims or claims.get("iss") != "pellix-peer-identity" or not claims.get("sub"):
            return None, "invalid"
        if claims.get("exp", 0) * 1000 <= self.clock.now_ms():
            return None, "expired"
        for key in ("*", claims["sub"]):
            row = self.db.one("SELECT through_seq FROM expired_tokens WHERE uid = ?", (key,))
            if row and claims.get("seq", 0) <= row["through_seq"]:
                return None, "expired"
        return claims["sub"], None

    async def user(self, request):
        """The uid of "Authorization: Bearer <ID token>", else raises the 401 envelope."""
        header = request.headers.get("Authorization", "")
        if not header.startswith("Bearer "):
            raise PeerError(401, "unauthenticated", "sign-in required")
        uid, problem = self.check_id_token(header[len("Bearer "):])
        if problem == "expired":
            raise PeerError(401, "token_expired", "the ID token has expired")
        row = self.users.row(uid) if uid else None
        if not row or row["disabled"]:
            raise PeerError(401, "unauthenticated", "sign-in required")
        return uid


class PeerContext:
    def __init__(self, data_dir, config):
        os.makedirs(data_dir, exist_ok=True)
        self.data_dir = data_dir
        self.port = 0
        self.db = Database(os.path.join(data_dir, "peer.sqlite3"))
        self.config = Config()
        self.clock = Clock()
        self.errors = Errors()
        self.mailbox = Mailbox(os.path.join(data_dir, "mailbox.jsonl"), self.clock)
        self.users = Users(self.db, self.clock)
        self.auth = Auth(self.db, self.clock, self.users, self.config)
        self.on_account_deleted = []  # functions (uid) run by DELETE /v1/account
        self.account_usage = []  # functions (uid) -> {"usedBytes", "quotaBytes", "recordCount"}
        self.pending_config = config

    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    async def read_json(self, request):
        """The request's JSON body (an object), else the 400 invalid_request envelope."""
        try:
            body = await request.json(loads=json.loads)
        except (ValueError, UnicodeDecodeError):
            raise PeerError(400, "invalid_request", "the body is not JSON")
        if not isinstance(body, dict):
            raise PeerError(400, "invalid_request", "the body is not a JSON object")
        return body
