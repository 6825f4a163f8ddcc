"""The hosted authentication service as the sign-in gateway speaks to it (the public REST interface
of Firebase Authentication): e-mail links, Google sign-in, lookup, deletion, token refresh."""

import json
import re
import secrets
import urllib.parse

from aiohttp import web

from peer.context import sha256

EMAIL = re.compile(r"^[^@\s]+@[^@\s]+\.[^@\s]+$")


class IdentityError(Exception):
    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def setup(app, ctx):
    ctx.config.defaults("identity", {
        "apiKey": "peer-api-key",
        "linkDomain": "auth.pellix.test",
        "idTokenLifetimeSeconds": 3600,
        "oobLifetimeSeconds": 3600,
        "recentLoginSeconds": 300,
    })
    ctx.db.schema("identity", [
        "CREATE TABLE IF NOT EXISTS oob_codes (hash TEXT PRIMARY KEY, email TEXT NOT NULL,"
        " expires_ms INTEGER NOT NULL, used INTEGER NOT NULL DEFAULT 0)",
    ])
    conf = lambda: ctx.config.section("identity")

    def answer(body):
        return web.json_response(body)

    def fail(status, message):
        return web.json_response({"error": {"code": status, "message": message,
                                            "errors": [{"message": message, "reason": "invalid"}]}}, status=status)

    def handler(fn):
        async def wrapped(request):
            key = request.headers.get("X-Goog-Api-Key") or request.query.get("key")
            if key != conf()["apiKey"]:
                return fail(400, "API key not valid. Please pass a valid API key.")
            try:
                raw = await request.read()
                body = json.loads(raw or b"{}")
                if not isinstance(body, dict):
                    raise ValueError
            except (ValueError, UnicodeDecodeError):
                # Token refresh also comes form-encoded.
                body = dict(urllib.parse.parse_qsl(raw.decode("utf-8", "replace")))
                if not body:
                    return fail(400, "INVALID_JSON")
            try:
                return answer(await fn(request, body))
            except IdentityError as e:
                return fail(e.status, e.message)
        return wrapped

    def tokens_for(uid, extra=None):
        ctx.users.update(uid, last_sign_in_ms=ctx.clock.now_ms())
        row = ctx.users.row(uid)
        body = {"idToken": ctx.auth.issue_id_token(uid), "refreshToken": ctx.auth.issue_refresh_token(uid),
                "expiresIn": str(conf()["idTokenLifetimeSeconds"]), "localId": uid, "email": row["email"]}
        body.update(extra or {})
        return body

    def live_user(token):
        uid, problem = ctx.auth.check_id_token(token)
        if problem == "expired":
            raise IdentityError(400, "TOKEN_EXPIRED")
        if not uid:
            raise IdentityError(400, "INVALID_ID_TOKEN")
        row = ctx.users.row(uid)
        if not row:
            raise IdentityError(400, "USER_NOT_FOUND")
        if row["disabled"]:
            raise IdentityError(400, "USER_DISABLED")
        return row

    async def send_oob_code(request, body):
        if body.get("requestType") != "EMAIL_SIGNIN":
            raise IdentityError(400, "INVALID_REQ_TYPE")
        email = body.get("email")
        if not isinstance(email, str) or not EMAIL.match(email):
            raise IdentityError(400, "INVALID_EMAIL")
        user = ctx.users.by_email(email)
        if user and user["disabled"]:
            raise IdentityError(400, "USER_DISABLED")
        code = secrets.token_urlsafe(24)
        expires = ctx.clock.now_ms() + int(conf()["oobLifetimeSeconds"]) * 1000
        ctx.db.execute("INSERT INTO oob_codes (hash, email, expires_ms) VALUES (?, ?, ?)", (sha256(code), email, expires))
        domain = conf()["linkDomain"]
        action = "https://%s/__/auth/action?%s" % (domain, urllib.parse.urlencode({
            "mode": "signIn", "oobCode": code, "apiKey": conf()["apiKey"],
            "continueUrl": body.get("continueUrl") or "https://%s/finishSignIn" % domain}))
        link = "https://%s/__/auth/links?link=%s" % (domain, urllib.parse.quote(action, safe=""))
        ctx.mailbox.send(email, "EMAIL_SIGNIN", link)
        return {"kind": "identitytoolkit#GetOobConfirmationCodeResponse", "email": email}

    async def sign_in_with_email_link(request, body):
        email = body.get("email")
        if not isinstance(email, str) or not EMAIL.match(email):
            raise IdentityError(400, "INVALID_EMAIL")
        row = ctx.db.one("SELECT * FROM oob_codes WHERE hash = ?", (sha256(str(body.get("oobCode", ""))),))
        if not row or row["used"]:
            raise IdentityError(400, "INVALID_OOB_CODE")
        if row["expires_ms"] <= ctx.clock.now_ms():
            raise IdentityError(400, "EXPIRED_OOB_CODE")
        if row["email"].lower() != email.lower():
            raise IdentityError(400, "INVALID_EMAIL")
        ctx.db.execute("UPDATE oob_codes SET used = 1 WHERE hash = ?", (row["hash"],))
        user = ctx.users.by_email(email)
        is_new = user is None
        if is_new:
            uid = ctx.users.create(email=email, providers=["password"])
        else:
            if user["disabled"]:
                raise IdentityError(400, "USER_DISABLED")
            uid = user["uid"]
            ctx.users.add_provider(uid, "password")
        return tokens_for(uid, {"kind": "identitytoolkit#EmailLinkSigninResponse", "isNewUser": is_new})

    async def sign_in_with_idp(request, body):
        post = dict(urllib.parse.parse_qsl(str(body.get("postBody", ""))))
        if post.get("providerId") != "google.com":
            raise IdentityError(400, "INVALID_IDP_RESPONSE")
        claims = ctx.auth.verify(post.get("id_token", ""))
        if (not claims or claims.get("iss") != "pellix-peer-google" or not claims.get("sub")
                or claims.get("exp", 0) * 1000 <= ctx.clock.now_ms()):
            raise IdentityError(400, "INVALID_IDP_RESPONSE")
        sub, email = claims["sub"], claims.get("email")
        linked = ctx.users.by_google(sub)
        if body.get("idToken"):  # linking Google to the signed-in account
            row = live_user(body["idToken"])
            if linked and linked["uid"] != row["uid"]:
                raise IdentityError(400, "FEDERATED_USER_ID_ALREADY_LINKED")
            ctx.users.update(row["uid"], google_sub=sub)
            ctx.users.add_provider(row["uid"], "google.com")
            return tokens_for(row["uid"], {"providerId": "google.com"})
        if linked:
            if linked["disabled"]:
                raise IdentityError(400, "USER_DISABLED")
            return tokens_for(linked["uid"], {"providerId": "google.com", "isNewUser": False})
        existing = ctx.users.by_email(email) if email else None
        if existing:
            # The address belongs to an account that signs in another way.
            return {"needConfirmation": True, "email": email, "providerId": "google.com"}
        uid = ctx.users.create(email=email, providers=["google.com"], google_sub=sub)
        return tokens_for(uid, {"providerId": "google.com", "isNewUser": True})

    async def lookup(request, body):
        row = live_user(body.get("idToken"))
        return {"users": [{"localId": row["uid"], "email": row["email"], "disabled": bool(row["disabled"]),
                           "providerUserInfo": [{"providerId": p} for p in json.loads(row["providers"])],
                           "createdAt": str(row["created_ms"]), "lastLoginAt": str(row["last_sign_in_ms"])}]}

    async def delete(request, body):
        row = live_user(body.get("idToken"))
        if ctx.clock.now_ms() - row["last_sign_in_ms"] > int(conf()["recentLoginSeconds"]) * 1000:
            raise IdentityError(400, "CREDENTIAL_TOO_OLD_LOGIN_AGAIN")
        ctx.users.delete(row["uid"])
        return {"kind": "identitytoolkit#DeleteAccountResponse"}

    async def refresh(request, body):
        if body.get("grant_type") != "refresh_token":
            raise IdentityError(400, "INVALID_GRANT_TYPE")
        uid = ctx.auth.redeem_refresh_token(body.get("refresh_token"))
        if not uid:
            raise IdentityError(400, "INVALID_REFRESH_TOKEN")
        row = ctx.users.row(uid)
        if not row:
            raise IdentityError(400, "USER_NOT_FOUND")
        if row["disabled"]:
            raise IdentityError(400, "USER_DISABLED")
        token = ctx.auth.issue_id_token(uid)
        return {"access_token": token, "id_token": token, "expires_in": str(conf()["idTokenLifetimeSeconds"]),
                "token_type": "Bearer", "refresh_token": body["refresh_token"], "user_id": uid}

    base = "/identitytoolkit/v1/accounts:"
    app.router.add_post(base + "sendOobCode", handler(send_oob_code))
    app.router.add_post(base + "signInWithEmailLink", handler(sign_in_with_email_link))
    app.router.add_post(base + "signInWithIdp", handler(sign_in_with_idp))
    app.router.add_post(base + "lookup", handler(lookup))
    app.router.add_post(base + "delete", handler(delete))
    app.router.add_post("/securetoken/v1/token", handler(refresh))
