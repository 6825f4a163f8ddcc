"""The ai module's own cases: refusals, the streamed reply, the allowance and the usage document."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from peer.tests.test_peer import PeerCase  # noqa: E402

GOOD = {"model": "pellix-included", "messages": [{"role": "user", "content": "Hello"}], "max_tokens": 16, "stream": True}


class AI(PeerCase):
    async def signed_in(self, credits=True):
        user = await self.user(email="ai@example.test")
        await self.control("config", {"account": {"flags": {"creditsEnabled": credits}}})
        return user["uid"], {"Authorization": "Bearer " + user["idToken"]}

    async def chat(self, headers, body=None, raw=None):
        data = raw if raw is not None else json.dumps(body if body is not None else GOOD)
        return await self.client.post("/v1/ai/chat", data=data, headers=dict(headers, **{"Content-Type": "application/json"}))

    async def test_refusals(self):
        r = await self.client.post("/v1/ai/chat", json=GOOD)
        self.assertEqual(r.status, 401)
        uid, auth = await self.signed_in(credits=False)
        r = await self.chat(auth)
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (503, "module_disabled"))
        await self.control("config", {"account": {"flags": {"creditsEnabled": True}}})
        cases = [
            (dict(GOOD, model="gpt"), "model"),
            (dict(GOOD, messages=[]), "messages"),
            (dict(GOOD, messages=[{"role": "tool", "content": "x"}]), "messages.0.role"),
            (dict(GOOD, messages=[{"role": "user", "content": 5}]), "messages.0.content"),
            (dict(GOOD, max_tokens=0), "max_tokens"),
            (dict(GOOD, max_tokens=True), "max_tokens"),
        ]
        for body, path in cases:
            r = await self.chat(auth, body)
            error = (await r.json())["error"]
            self.assertEqual((r.status, error["code"], error["details"]["fields"][0]["path"]), (422, "validation_error", path))
        r = await self.chat(auth, raw=json.dumps(dict(GOOD, pad="x" * 256001)))
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (413, "payload_too_large"))
        await self.control("config", {"ai": {"attestation": True}})
        r = await self.chat(auth)
        self.assertEqual((r.status, (await r.json())["error"]["code"]), (403, "attestation_required"))

    async def test_a_reply_its_usage_and_the_allowance(self):
        uid, auth = await self.signed_in()
        await self.control("config", {"ai": {"allowanceMicroUsd": 30, "usage": {"prompt_tokens": 7, "completion_tokens": 13},
                                             "reply": ["a", "b"]}})
        r = await self.chat(dict(auth, **{"X-Request-Id": "mac-1"}))
        self.assertEqual(r.status, 200)
        self.assertEqual(r.headers["Content-Type"], "text/event-stream; charset=utf-8")
        self.assertEqual(r.headers["x-request-id"], "mac-1")
        events = [line[6:] for line in (await r.text()).split("\n\n") if line]
        self.assertEqual(events[-1], "[DONE]")
        chunks = [json.loads(e) for e in events[:-1]]
        self.assertEqual([c["choices"][0]["delta"].get("content") for c in chunks[:2]], ["a", "b"])
        self.assertEqual(chunks[2]["usage"], {"prompt_tokens": 7, "completion_tokens": 13, "total_tokens": 20,
                                              "cost_micro_usd": 20, "allowance_remaining_micro_usd": 10})
        r = await self.client.get("/v1/ai/usage", headers=auth)
        usage = await r.json()
        self.assertEqual((usage["usedMicroUsd"], usage["remainingMicroUsd"], usage["requests"], usage["inputTokens"],
                          usage["outputTokens"], usage["reservedMicroUsd"]), (20, 10, 1, 7, 13, 0))
        self.assertRegex(usage["month"], r"^\d{4}-\d{2}$")
        self.assertRegex(usage["resetsAt"], r"^\d{4}-\d{2}-01T00:00:00Z$")
        self.assertEqual(usage["processor"]["id"], "peer-processor")
        r = await self.chat(auth)
        self.assertEqual(r.status, 200)
        await r.read()
        r = await self.chat(auth)
        error = (await r.json())["error"]
        self.assertEqual((r.status, error["code"], error["details"]["resetsAt"]), (429, "allowance_exhausted", usage["resetsAt"]))
        r = await self.client.delete("/v1/account", headers=auth)
        self.assertEqual(r.status, 204)
        usage = await (await self.client.get("/v1/ai/usage", headers=auth)).json()
        self.assertEqual(usage["requests"], 0)

    async def test_rate_limit_and_a_scripted_body(self):
        uid, auth = await self.signed_in()
        await self.control("config", {"ai": {"perMinute": 1, "script": [{"raw": "data: x\n"}, {"pauseMs": 10}, {"raw": "\r\n"}]}})
        r = await self.chat(auth)
        self.assertEqual(await r.read(), b"data: x\n\r\n")
        r = await self.chat(auth)
        error = (await r.json())["error"]
        self.assertEqual((r.status, error["code"]), (429, "rate_limited"))
        self.assertEqual(int(r.headers["retry-after"]), error["details"]["retryAfterSeconds"])
        self.assertGreaterEqual(error["details"]["retryAfterSeconds"], 1)


if __name__ == "__main__":
    unittest.main()
