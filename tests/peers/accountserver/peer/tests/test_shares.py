"""The shares module's own cases: create and replay, refusals, listing, both revokes, fetch, report."""

import base64
import io
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from peer.tests.test_peer import PeerCase  # noqa: E402

BLOB = base64.b64encode(b"\x01" + b"x" * 40).decode()


class Shares(PeerCase):
    async def signed_in(self, email="share@example.test", enabled=True):
        user = await self.user(email=email)
        await self.control("config", {"account": {"flags": {"sharesEnabled": enabled}},
                                      "shares": {"shareHost": "share.example.test"}})
        return {"Authorization": "Bearer " + user["idToken"]}

    async def create(self, auth, key="key-0001", body=None):
        data = io.BytesIO(json.dumps(body or {"ciphertext": BLOB, "expiresInDays": 7}).encode())
        return await self.client.post("/v1/shares", data=data, headers=dict(auth, **{
            "Idempotency-Key": key, "Content-Type": "application/json"}))

    async def test_create_replay_conflict_and_refusals(self):
        auth = await self.signed_in(enabled=False)
        r = await self.create(auth)
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (503, "module_disabled"))
        await self.control("config", {"account": {"flags": {"sharesEnabled": True}}})
        r = await self.create(auth)
        self.assertEqual(r.status, 201)
        first = await r.json()
        self.assertEqual(len(first["id"]), 22)
        self.assertEqual(len(first["deleteToken"]), 43)
        self.assertEqual(first["viewerUrl"], "https://share.example.test/s/" + first["id"])
        r = await self.create(auth)
        self.assertEqual((r.status, await r.json()), (200, first))
        r = await self.create(auth, body={"ciphertext": BLOB, "expiresInDays": 30})
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (409, "conflict"))
        big = base64.b64encode(b"y" * 2097153).decode()
        cases = [
            ("short", {"ciphertext": BLOB, "expiresInDays": 7}, 422, "validation_error"),
            ("key-0002", {"ciphertext": BLOB, "expiresInDays": 14}, 422, "validation_error"),
            ("key-0003", {"ciphertext": "not base64!", "expiresInDays": 7}, 422, "validation_error"),
            ("key-0004", {"ciphertext": big, "expiresInDays": 7}, 413, "payload_too_large"),
        ]
        for key, body, status, code in cases:
            r = await self.create(auth, key, body)
            self.assertEqual((r.status, (await r.json())["error"]["code"]), (status, code), key)
        r = await self.client.post("/v1/shares", json={"ciphertext": BLOB, "expiresInDays": 1})
        self.assertEqual(r.status, 401)

    async def test_limit_listing_revokes_fetch_and_expiry(self):
        auth = await self.signed_in()
        await self.control("config", {"shares": {"maxActive": 3}})
        ids = []
        for n in range(3):
            ids.append((await (await self.create(auth, "key-000%d" % n)).json()))
        r = await self.create(auth, "key-0009")
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (413, "share_limit_reached"))
        r = await self.client.get("/v1/shares?limit=2", headers=auth)
        page = await r.json()
        self.assertEqual([i["id"] for i in page["items"]], [ids[2]["id"], ids[1]["id"]])
        r = await self.client.get("/v1/shares?limit=2&cursor=" + page["nextCursor"], headers=auth)
        page = await r.json()
        self.assertEqual(([i["id"] for i in page["items"]], "nextCursor" in page), ([ids[0]["id"]], False))
        other = await self.signed_in("other@example.test")
        r = await self.client.delete("/v1/shares/" + ids[0]["id"], headers=other)
        self.assertEqual(r.status, 404)
        r = await self.client.delete("/v1/shares/" + ids[0]["id"], headers={"X-Delete-Token": "A" * 43})
        self.assertEqual(r.status, 404)
        r = await self.client.delete("/v1/shares/" + ids[0]["id"], headers={"X-Delete-Token": ids[0]["deleteToken"]})
        self.assertEqual(r.status, 204)
        r = await self.client.get("/v1/shares/" + ids[0]["id"])
        self.assertEqual(r.status, 404)
        r = await self.client.delete("/v1/shares/" + ids[1]["id"], headers=auth)
        self.assertEqual(r.status, 204)
        r = await self.client.get("/v1/shares/" + ids[2]["id"])
        public = await r.json()
        self.assertEqual((public["ciphertext"], public["viewCount"]), (BLOB, 1))
        await self.control("clock", {"offsetMs": 8 * 86400000})
        r = await self.client.get("/v1/shares/" + ids[2]["id"])
        self.assertEqual(r.status, 404)

    async def test_report_limits_and_account_deletion(self):
        auth = await self.signed_in()
        share = await (await self.create(auth)).json()
        r = await self.client.post("/v1/shares/" + "B" * 22 + "/report", json={"reason": "other"})
        self.assertEqual(r.status, 404)
        for _ in range(5):
            r = await self.client.post("/v1/shares/%s/report" % share["id"], json={"reason": "malware", "details": "x"})
            self.assertEqual(r.status, 204)
        r = await self.client.post("/v1/shares/%s/report" % share["id"], json={"reason": "malware"})
        self.assertEqual((r.status, r.headers.get("retry-after")), (429, "3600"))
        bodies = await (await self.client.get("/_peer/shares/bodies")).json()
        self.assertIn('"reason": "malware"', bodies[-1]["body"])
        r = await self.client.delete("/v1/account", headers=auth)
        self.assertEqual(r.status, 204)
        self.assertEqual(await (await self.client.get("/_peer/shares/all")).json(), [])


if __name__ == "__main__":
    unittest.main()
