"""The agents module's own cases: refusals and limits, pages, decisions, and envelopes that the
standard sealed box and XChaCha20-Poly1305 open."""

import base64
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from nacl import bindings  # noqa: E402

from peer.tests.test_peer import PeerCase  # noqa: E402

JOB = {"name": "Digest", "prompt": "Summarise", "schedule": {"kind": "daily", "time": "09:00", "timezone": "UTC"},
       "allowedTools": ["web_search"], "enabled": True}


def open_envelope(text, object_id, device_id, pub, scalar):
    doc = json.loads(base64.b64decode(text, validate=True))
    sealed = next(base64.b64decode(r["sealedKey"]) for r in doc["recipients"] if r["deviceId"] == device_id)
    key = bindings.crypto_box_seal_open(sealed, pub, scalar)
    return json.loads(bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(
        base64.b64decode(doc["ct"]), b"pellix-agents-1:" + object_id.encode(), base64.b64decode(doc["nonce"]), key))


class Agents(PeerCase):
    async def signed_in(self):
        user = await self.user(email="agents@example.test")
        await self.control("config", {"account": {"flags": {"agentsEnabled": True}}})
        return user["uid"], {"Authorization": "Bearer " + user["idToken"]}

    async def test_switch_limits_and_validation(self):
        uid, auth = await self.signed_in()
        await self.control("config", {"account": {"flags": {"agentsEnabled": False}}})
        r = await self.client.get("/v1/agents/jobs", headers=auth)
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (503, "module_disabled"))
        await self.control("config", {"account": {"flags": {"agentsEnabled": True}}})
        for bad, path in ((dict(JOB, name=" "), "name"), (dict(JOB, schedule={"kind": "weekly", "time": "09:00", "timezone": "UTC"}),
                                                         "schedule.weekday"),
                          (dict(JOB, allowedTools=["web_search", "web_search"]), "allowedTools")):
            r = await self.client.post("/v1/agents/jobs", json=bad, headers=auth)
            self.assertEqual((r.status, (await r.json())["error"]["details"]["fields"][0]["path"]), (422, path))
        for _ in range(5):
            r = await self.client.post("/v1/agents/jobs", json=JOB, headers=auth)
            self.assertEqual(r.status, 201)
        r = await self.client.post("/v1/agents/jobs", json=JOB, headers=auth)
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (409, "job_limit_reached"))
        key = base64.b64encode(bytes(32)).decode()
        for i in range(8):
            r = await self.client.put("/v1/agents/device-keys", json={"deviceId": "d%d" % i, "platform": "linux", "publicKey": key},
                                      headers=auth)
            self.assertEqual(await r.json(), {"deviceId": "d%d" % i, "platform": "linux", "publicKey": key, "hasPush": False,
                                              "createdAt": (await r.json())["createdAt"]})
        r = await self.client.put("/v1/agents/device-keys", json={"deviceId": "d9", "platform": "linux", "publicKey": key}, headers=auth)
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (409, "device_limit_reached"))

    async def test_a_run_seals_its_result_and_proposal_to_every_device(self):
        uid, auth = await self.signed_in()
        job = await (await self.client.post("/v1/agents/jobs", json=JOB, headers=auth)).json()
        r = await self.client.post("/_peer/agents/run", json={"uid": uid, "jobId": job["id"]})
        self.assertEqual((await r.json())["run"]["status"], "skipped_no_device")
        pub, scalar = bindings.crypto_box_keypair()
        await self.client.put("/v1/agents/device-keys", json={"deviceId": "linux-a", "platform": "linux",
                                                              "publicKey": base64.b64encode(pub).decode()}, headers=auth)
        ran = await (await self.client.post("/_peer/agents/run", json={
            "uid": uid, "jobId": job["id"], "text": "Done", "sources": [{"url": "https://a.example/"}],
            "proposal": {"title": "Book it", "detail": "At nine"}})).json()
        record = await (await self.client.get("/v1/sync/records/" + ran["run"]["resultRecordId"], headers=auth)).json()
        self.assertEqual((record["type"], record["keyId"]), ("agent_result", "device-sealed-v1"))
        result = open_envelope(record["ciphertext"], ran["run"]["id"], "linux-a", pub, scalar)
        self.assertEqual((result["v"], result["runId"], result["text"]), (1, ran["run"]["id"], "Done"))
        item = ran["inboxItem"]
        proposal = open_envelope(item["sealed"], item["id"], "linux-a", pub, scalar)
        self.assertEqual((proposal["runId"], proposal["title"], proposal["detail"]), (ran["run"]["id"], "Book it", "At nine"))

        page = await (await self.client.get("/v1/agents/jobs/%s/runs?limit=1" % job["id"], headers=auth)).json()
        self.assertEqual(page["items"][0]["id"], ran["run"]["id"])
        older = await (await self.client.get("/v1/agents/jobs/%s/runs?limit=1&cursor=%s" % (job["id"], page["nextCursor"]),
                                             headers=auth)).json()
        self.assertEqual(older["items"][0]["status"], "skipped_no_device")
        self.assertNotIn("nextCursor", older)

        r = await self.client.post("/v1/agents/inbox/%s/approve" % item["id"], headers=auth)
        self.assertEqual((await r.json())["status"], "approved")
        r = await self.client.post("/v1/agents/inbox/%s/deny" % item["id"], headers=auth)
        self.assertEqual(r.status, 409)
        r = await self.client.post("/v1/agents/inbox/00000000-0000-0000-0000-000000000000/deny", headers=auth)
        self.assertEqual(r.status, 404)
        pending = await (await self.client.get("/v1/agents/inbox?status=pending", headers=auth)).json()
        self.assertEqual(pending["items"], [])

        await self.client.delete("/v1/account", headers=auth)
        self.assertEqual(self.app["ctx"].db.one("SELECT COUNT(*) AS n FROM agents_results")["n"], 0)

    async def test_tampered_envelopes(self):
        uid, auth = await self.signed_in()
        job = await (await self.client.post("/v1/agents/jobs", json=JOB, headers=auth)).json()
        pub, scalar = bindings.crypto_box_keypair()
        await self.client.put("/v1/agents/device-keys", json={"deviceId": "me", "platform": "linux",
                                                              "publicKey": base64.b64encode(pub).decode()}, headers=auth)

        async def sealed(tamper):
            ran = await (await self.client.post("/_peer/agents/run", json={"uid": uid, "jobId": job["id"], "tamper": tamper})).json()
            record = await (await self.client.get("/v1/sync/records/" + ran["run"]["resultRecordId"], headers=auth)).json()
            return ran["run"]["id"], record["ciphertext"]

        run_id, text = await sealed("base64")
        self.assertIn("\n", text)
        run_id, text = await sealed("version")
        self.assertEqual(json.loads(base64.b64decode(text))["v"], 2)
        run_id, text = await sealed("oversize")
        self.assertEqual(len(base64.b64decode(text)), 1048577)
        run_id, text = await sealed("recipients")
        self.assertNotIn("me", [r["deviceId"] for r in json.loads(base64.b64decode(text))["recipients"]])
        for tamper in ("objectId", "ciphertext"):
            run_id, text = await sealed(tamper)
            with self.assertRaises(Exception):
                open_envelope(text, run_id, "me", pub, scalar)


if __name__ == "__main__":
    unittest.main()
