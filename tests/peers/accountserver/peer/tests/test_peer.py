"""The peer's own cases, run through aiohttp's test client (ctest: test_peer_accountserver)."""

import base64
import hashlib
import json
import os
import sys
import tempfile
import urllib.parse
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

import aiohttp  # noqa: E402
from aiohttp.test_utils import AioHTTPTestCase  # noqa: E402

from peer.app import make_app  # noqa: E402

KEY = {"key": "peer-api-key"}


class PeerCase(AioHTTPTestCase):
    async def get_application(self):
        root = os.environ.get("PELLIX_DATA_ROOT")
        if root:
            os.makedirs(root, exist_ok=True)
        self.folder = tempfile.TemporaryDirectory(dir=root)
        return make_app(self.folder.name)

    async def tearDownAsync(self):
        await super().tearDownAsync()
        self.request_app_db_close()
        self.folder.cleanup()

    def request_app_db_close(self):
        self.app["ctx"].db.conn.close()

    async def control(self, path, body=None):
        r = await self.client.post("/_peer/" + path, json=body or {})
        self.assertLess(r.status, 300, await r.text())
        return await r.json()

    async def user(self, **fields):
        return await self.control("users", fields)


class Core(PeerCase):
    async def test_envelope_and_request_id(self):
        r = await self.client.get("/v1/nothing", headers={"X-Request-Id": "mac-abc"})
        self.assertEqual(r.status, 404)
        self.assertEqual(r.headers["x-request-id"], "mac-abc")
        self.assertEqual((await r.json())["error"], {"code": "not_found", "requestId": "mac-abc",
                                                     "message": "no such resource"})
        r = await self.client.get("/v1/flags")
        self.assertTrue(r.headers["x-request-id"].startswith("peer-"))

    async def test_body_that_is_not_json(self):
        r = await self.client.post("/_peer/config", data=b"{nope")
        self.assertEqual(r.status, 400)
        self.assertEqual((await r.json())["error"]["code"], "invalid_request")

    async def test_flags_default_false_then_configured(self):
        r = await self.client.get("/v1/flags")
        self.assertEqual(await r.json(), {"syncEnabled": False, "sharesEnabled": False, "creditsEnabled": False,
                                          "agentsEnabled": False, "attestationEnforced": False})
        await self.control("config", {"account": {"flags": {"syncEnabled": True}}})
        self.assertTrue((await (await self.client.get("/v1/flags")).json())["syncEnabled"])

    async def test_account_needs_token_and_delete_answers_204(self):
        r = await self.client.get("/v1/account")
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (401, "unauthenticated"))
        user = await self.user(email="a@example.test")
        auth = {"Authorization": "Bearer " + user["idToken"]}
        body = await (await self.client.get("/v1/account", headers=auth)).json()
        self.assertEqual(body["userId"], user["uid"])
        self.assertRegex(body["createdAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        # The sync module adds its default quota; nothing is stored yet.
        self.assertEqual(body["sync"], {"usedBytes": 0, "quotaBytes": 104857600, "recordCount": 0})
        for _ in range(2):
            self.assertEqual((await self.client.delete("/v1/account", headers=auth)).status, 204)

    async def test_token_expiry_by_control_and_by_clock(self):
        user = await self.user(email="b@example.test")
        auth = {"Authorization": "Bearer " + user["idToken"]}
        await self.control("tokens/expire", {"uid": user["uid"]})
        r = await self.client.get("/v1/account", headers=auth)
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (401, "token_expired"))
        fresh = await self.control("tokens/issue", {"uid": user["uid"]})
        auth = {"Authorization": "Bearer " + fresh["idToken"]}
        self.assertEqual((await self.client.get("/v1/account", headers=auth)).status, 200)
        await self.control("clock", {"offsetMs": 3601 * 1000})
        r = await self.client.get("/v1/account", headers=auth)
        self.assertEqual((await r.json())["error"]["code"], "token_expired")

    async def test_request_log(self):
        await self.client.get("/v1/flags?x=1", headers={"X-Test": "yes"})
        log = await (await self.client.get("/_peer/requests", params={"route": "GET /v1/flags"})).json()
        self.assertEqual(len(log), 1)
        self.assertEqual(log[0]["query"], "x=1")
        self.assertIn(["X-Test", "yes"], log[0]["headers"])


class Faults(PeerCase):
    async def test_envelope_fault_for_n_requests_then_the_route(self):
        await self.control("faults", {"route": "GET /v1/flags", "count": 2, "status": 503, "code": "module_disabled",
                                      "retryAfter": "7", "headers": {"x-extra": "1"}})
        for _ in range(2):
            r = await self.client.get("/v1/flags")
            self.assertEqual((r.status, r.headers["retry-after"], r.headers["x-extra"]), (503, "7", "1"))
            self.assertEqual((await r.json())["error"]["code"], "module_disabled")
        self.assertEqual((await self.client.get("/v1/flags")).status, 200)

    async def test_raw_body_sized_body_redirect_and_clear(self):
        await self.control("faults", {"route": "GET /v1/flags", "status": 200, "body": "<html>"})
        self.assertEqual(await (await self.client.get("/v1/flags")).text(), "<html>")
        await self.control("faults", {"route": "GET /v1/flags", "status": 200, "bodyBytes": 1000, "declareLength": False})
        r = await self.client.get("/v1/flags")
        self.assertEqual((len(await r.read()), r.headers.get("Content-Length")), (1000, None))
        await self.control("faults", {"route": "GET /v1/flags", "status": 200, "bodyBytes": 10})
        r = await self.client.get("/v1/flags")
        self.assertEqual(r.headers.get("Content-Length"), "10")
        await self.control("faults", {"route": "GET /v1/flags", "redirect": "http://127.0.0.1:1/elsewhere"})
        r = await self.client.get("/v1/flags", allow_redirects=False)
        self.assertEqual((r.status, r.headers["Location"]), (302, "http://127.0.0.1:1/elsewhere"))
        await self.control("faults", {"route": "GET /v1/flags", "status": 200, "closeAfterBytes": 5})
        r = await self.client.get("/v1/flags")
        with self.assertRaises(aiohttp.ClientPayloadError):
            await r.read()
        await self.control("faults", {"route": "GET /v1/flags", "status": 500})
        self.assertEqual((await self.client.delete("/_peer/faults")).status, 204)
        self.assertEqual((await self.client.get("/v1/flags")).status, 200)


class Identity(PeerCase):
    async def call(self, name, body, status=200):
        r = await self.client.post("/identitytoolkit/v1/accounts:" + name, params=KEY, json=body)
        payload = await r.json()
        self.assertEqual(r.status, status, payload)
        return payload

    async def test_email_link_mail_single_use_code_and_refresh(self):
        await self.call("sendOobCode", {"requestType": "EMAIL_SIGNIN", "email": "c@example.test",
                                        "continueUrl": "https://auth.pellix.test/finishSignIn"})
        mails = await (await self.client.get("/_peer/mails", params={"to": "c@example.test"})).json()
        self.assertEqual(len(mails), 1)
        link = mails[0]["link"]
        self.assertTrue(link.startswith("https://auth.pellix.test/__/auth/links?link="))
        inner = urllib.parse.unquote(link.split("link=", 1)[1])
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(inner).query))
        self.assertEqual((query["mode"], query["apiKey"]), ("signIn", "peer-api-key"))
        signed = await self.call("signInWithEmailLink", {"email": "c@example.test", "oobCode": query["oobCode"]})
        self.assertTrue(signed["isNewUser"])
        again = await self.call("signInWithEmailLink", {"email": "c@example.test", "oobCode": query["oobCode"]}, 400)
        self.assertEqual(again["error"]["message"], "INVALID_OOB_CODE")
        looked = await self.call("lookup", {"idToken": signed["idToken"]})
        self.assertEqual(looked["users"][0]["providerUserInfo"], [{"providerId": "password"}])
        r = await self.client.post("/securetoken/v1/token", params=KEY,
                                   data={"grant_type": "refresh_token", "refresh_token": signed["refreshToken"]})
        self.assertEqual(r.status, 200)
        await self.control("tokens/revoke", {"uid": signed["localId"]})
        r = await self.client.post("/securetoken/v1/token", params=KEY,
                                   data={"grant_type": "refresh_token", "refresh_token": signed["refreshToken"]})
        self.assertEqual((await r.json())["error"]["message"], "INVALID_REFRESH_TOKEN")

    async def test_errors(self):
        r = await self.client.post("/identitytoolkit/v1/accounts:lookup", json={"idToken": "x"})
        self.assertEqual(r.status, 400)  # no API key
        self.assertEqual((await self.call("sendOobCode", {"requestType": "EMAIL_SIGNIN", "email": "nope"}, 400))
                         ["error"], {"code": 400, "message": "INVALID_EMAIL",
                                     "errors": [{"message": "INVALID_EMAIL", "reason": "invalid"}]})
        self.assertEqual((await self.call("lookup", {"idToken": "x.y.z"}, 400))["error"]["message"], "INVALID_ID_TOKEN")
        user = await self.user(email="d@example.test")
        await self.control("tokens/expire", {})
        self.assertEqual((await self.call("lookup", {"idToken": user["idToken"]}, 400))["error"]["message"],
                         "TOKEN_EXPIRED")
        fresh = await self.control("tokens/issue", {"uid": user["uid"]})
        await self.control("clock", {"offsetMs": 301 * 1000})
        self.assertEqual((await self.call("delete", {"idToken": fresh["idToken"]}, 400))["error"]["message"],
                         "CREDENTIAL_TOO_OLD_LOGIN_AGAIN")
        await self.control("users/" + user["uid"], {"disabled": True})
        self.assertEqual((await self.call("sendOobCode", {"requestType": "EMAIL_SIGNIN", "email": "d@example.test"},
                                          400))["error"]["message"], "USER_DISABLED")


class Google(PeerCase):
    verifier = "v" * 50

    def auth_params(self, **overrides):
        params = {"client_id": "peer-google-client.apps.googleusercontent.test",
                  "redirect_uri": "http://127.0.0.1:5555/cb", "response_type": "code", "scope": "openid email",
                  "code_challenge_method": "S256", "state": "s1",
                  "code_challenge": base64.urlsafe_b64encode(hashlib.sha256(self.verifier.encode()).digest())
                  .rstrip(b"=").decode()}
        params.update(overrides)
        return params

    async def code(self):
        r = await self.client.get("/google/auth", params=self.auth_params(), allow_redirects=False)
        self.assertEqual(r.status, 302)
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(r.headers["Location"]).query))
        self.assertEqual(query["state"], "s1")
        return query["code"]

    async def exchange(self, code, verifier=None):
        return await self.client.post("/google/token", data={
            "grant_type": "authorization_code", "code": code, "code_verifier": verifier or self.verifier,
            "redirect_uri": "http://127.0.0.1:5555/cb", "client_id": "peer-google-client.apps.googleusercontent.test"})

    async def test_code_flow_then_identity_sign_in(self):
        r = await self.exchange(await self.code())
        tokens = await r.json()
        self.assertEqual(r.status, 200, tokens)
        body = {"postBody": "id_token=%s&providerId=google.com" % tokens["id_token"],
                "requestUri": "http://localhost", "returnSecureToken": True}
        r = await self.client.post("/identitytoolkit/v1/accounts:signInWithIdp", params=KEY, json=body)
        signed = await r.json()
        self.assertEqual((r.status, signed["isNewUser"]), (200, True))

    async def test_checks_and_consent(self):
        for bad in ({"redirect_uri": "http://localhost:5555/cb"}, {"redirect_uri": "http://127.0.0.1/cb"},
                    {"code_challenge_method": "plain"}, {"scope": "email"}, {"client_id": "other"},
                    {"response_type": "token"}):
            r = await self.client.get("/google/auth", params=self.auth_params(**bad), allow_redirects=False)
            self.assertEqual(r.status, 400, bad)
        code = await self.code()
        self.assertEqual((await self.exchange(code, verifier="w" * 50)).status, 400)
        await self.control("config", {"google": {"consent": "deny"}})
        r = await self.client.get("/google/auth", params=self.auth_params(), allow_redirects=False)
        self.assertIn("error=access_denied", r.headers["Location"])
        await self.control("config", {"google": {"consent": "silent"}})
        r = await self.client.get("/google/auth", params=self.auth_params(), allow_redirects=False)
        self.assertEqual(r.status, 200)
        await self.control("config", {"google": {"consent": "noIdToken"}})
        self.assertNotIn("id_token", await (await self.exchange(await self.code())).json())

    async def test_address_of_another_account_needs_confirmation(self):
        await self.user(email="person@example.test", providers=["password"])
        tokens = await (await self.exchange(await self.code())).json()
        r = await self.client.post("/identitytoolkit/v1/accounts:signInWithIdp", params=KEY, json={
            "postBody": "id_token=%s&providerId=google.com" % tokens["id_token"], "requestUri": "http://localhost"})
        self.assertEqual(await r.json(), {"needConfirmation": True, "email": "person@example.test",
                                          "providerId": "google.com"})


if __name__ == "__main__":
    unittest.main()
