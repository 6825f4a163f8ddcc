"""The sync module's conditions and its hostile controls: what each control makes the server say,
seen through the same routes a device uses."""

import base64
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

from peer.tests.test_peer import PeerCase  # noqa: E402


def blob(text):
    return base64.b64encode(text.encode()).decode()


def stamp(counter=0):
    return "%d:%d:dev-a" % (int(time.time() * 1000), counter)


class Sync(PeerCase):
    async def asyncSetUp(self):
        await super().asyncSetUp()
        user = await self.user(email="sync@example.test")
        await self.control("config", {"account": {"flags": {"syncEnabled": True}}})
        self.uid = user["uid"]
        self.auth = {"Authorization": "Bearer " + user["idToken"]}

    async def put(self, rid, text, condition=None, status=None, kind="chat"):
        headers = dict(self.auth, **(condition or {}))
        r = await self.client.put("/v1/sync/records/" + rid, headers=headers, json={
            "type": kind, "keyId": "k1", "schemaVersion": 1, "hlc": stamp(), "ciphertext": blob(text)})
        body = await r.json()
        if status is not None:
            self.assertEqual(r.status, status, body)
        return body

    async def create(self, rid, text, kind="chat"):
        return await self.put(rid, text, {"If-None-Match": "*"}, 201, kind)

    async def fetch(self, rid):
        r = await self.client.get("/v1/sync/records/" + rid, headers=self.auth)
        return r.status, await r.json()

    async def feed(self, cursor=None, limit=100):
        query = "?include=ciphertext&limit=%d" % limit + ("&cursor=" + cursor if cursor else "")
        r = await self.client.get("/v1/sync/changes" + query, headers=self.auth)
        self.assertEqual(r.status, 200)
        return await r.json()

    async def test_writes_need_a_condition_that_holds(self):
        first = await self.create("r1", "one")
        self.assertEqual(first["version"], 1)
        for condition, status, code in (({}, 428, "precondition_required"),
                                        ({"If-None-Match": "*"}, 412, "precondition_failed"),
                                        ({"If-Match": '"stale"'}, 412, "precondition_failed")):
            body = await self.put("r1", "two", condition, status)
            self.assertEqual(body["error"]["code"], code)
        second = await self.put("r1", "two", {"If-Match": 'W/"%s"' % first["etag"]}, 200)
        self.assertEqual(second["version"], 2)
        await self.control("config", {"account": {"flags": {"syncEnabled": False}}})
        status, body = await self.fetch("r1")
        self.assertEqual((status, body["error"]["code"]), (503, "module_disabled"))

    async def test_a_deletion_keeps_the_seal_it_was_sent_with(self):
        first = await self.create("r1", "one")
        headers = dict(self.auth, **{"X-HLC": stamp(1), "If-Match": '"%s"' % first["etag"], "X-Key-Id": "k2",
                                     "X-Seal": blob("sealed")})
        r = await self.client.delete("/v1/sync/records/r1", headers=headers)
        gone = await r.json()
        self.assertEqual((r.status, gone["deleted"], gone["keyId"], gone["ciphertext"]), (200, True, "k2", blob("sealed")))
        page = await self.feed()
        self.assertEqual([(r["id"], r["deleted"], r.get("ciphertext")) for r in page["records"]], [("r1", True, blob("sealed"))])
        # Served again as it was kept; a deletion sent without one carries none.
        await self.put("r1", "two", {"If-Match": '"%s"' % gone["etag"]}, 200)
        await self.control("sync/replay", {"id": "r1", "version": gone["version"]})
        self.assertEqual((await self.fetch("r1"))[1].get("ciphertext"), blob("sealed"))
        r = await self.client.delete("/v1/sync/records/r2", headers=dict(self.auth, **{"X-HLC": stamp(2)}))
        self.assertNotIn("ciphertext", await r.json())
        r = await self.client.delete("/v1/sync/records/r3", headers=dict(self.auth, **{"X-HLC": stamp(3), "X-Seal": blob("x")}))
        self.assertEqual(r.status, 422)

    async def test_the_work_exchange_controls(self):
        await self.create("r1", "one")
        await self.create("r2", "two")
        # Conditions ignored for one record: a bare write lands.
        await self.control("sync/unconditional", {"recordId": "r1"})
        self.assertEqual((await self.put("r1", "again", {}, 200))["version"], 2)
        self.assertEqual((await self.put("r2", "again", {}, 428))["error"]["code"], "precondition_required")

        # A held record is left out of the feed until released, then listed as a new change.
        await self.control("sync/hold", {"recordId": "r2"})
        page = await self.feed()
        self.assertEqual([r["id"] for r in page["records"]], ["r1"])
        await self.control("sync/release", {"recordId": "r2"})
        later = await self.feed(page["nextCursor"])
        self.assertEqual([r["id"] for r in later["records"]], ["r2"])

        # A stalled feed answers empty pages that say there is more, without moving the cursor.
        await self.control("sync/stall", {"pages": 2})
        for _ in range(2):
            stalled = await self.feed(later["nextCursor"])
            self.assertEqual((stalled["records"], stalled["hasMore"], stalled["nextCursor"]),
                             ([], True, later["nextCursor"]))
        self.assertEqual((await self.feed(later["nextCursor"]))["hasMore"], False)

    async def test_the_lying_server_controls(self):
        one = await self.create("r1", "one")
        await self.put("r1", "one edited", {"If-Match": '"%s"' % one["etag"]}, 200)
        await self.create("r2", "two")
        cursor = (await self.feed())["nextCursor"]

        # A replay serves version 1 again, under its old tag, as a new change.
        await self.control("sync/replay", {"id": "r1", "version": 1})
        page = await self.feed(cursor)
        self.assertEqual([(r["id"], r["etag"], r["ciphertext"]) for r in page["records"]],
                         [("r1", one["etag"], blob("one"))])
        cursor = page["nextCursor"]

        await self.control("sync/swap", {"a": "r1", "b": "r2"})
        page = await self.feed(cursor)
        self.assertEqual({r["id"]: r["ciphertext"] for r in page["records"]}, {"r1": blob("two"), "r2": blob("one")})
        cursor = page["nextCursor"]

        for field, value, key in (("type", "memory", "type"), ("keyId", "k9", "keyId"),
                                  ("schemaVersion", 7, "schemaVersion"), ("hlc", "1:0:x", "hlc")):
            await self.control("sync/alter", {"id": "r2", "field": field, "value": value})
            page = await self.feed(cursor)
            self.assertEqual([(r["id"], r[key]) for r in page["records"]], [("r2", value)])
            cursor = page["nextCursor"]
        await self.control("sync/alter", {"id": "r2", "field": "id", "value": "r3"})
        page = await self.feed(cursor)
        self.assertEqual([(r["id"], r["ciphertext"]) for r in page["records"]], [("r3", blob("one"))])
        cursor = page["nextCursor"]
        r = await self.client.post("/_peer/sync/alter", json={"id": "r2", "field": "etag", "value": "x"})
        self.assertEqual(r.status, 400)

        await self.control("sync/tombstone", {"uid": self.uid, "id": "r4", "type": "agent", "hlc": stamp()})
        page = await self.feed(cursor)
        self.assertEqual([(r["id"], r["type"], r["deleted"], "ciphertext" in r) for r in page["records"]],
                         [("r4", "agent", True, False)])
        cursor = page["nextCursor"]
        # The forged deletion is kept as a version: written over, a replay serves it again.
        forged = page["records"][0]
        four = await self.put("r4", "four", {"If-Match": '"%s"' % forged["etag"]}, 200, kind="agent")
        await self.control("sync/replay", {"id": "r4", "version": forged["version"]})
        page = await self.feed(cursor)
        self.assertEqual([(r["id"], r["etag"], r["deleted"]) for r in page["records"]], [("r4", forged["etag"], True)])
        cursor = page["nextCursor"]
        # Every version of it listed, oldest first, each as a replay serves it, with its stamp and key id.
        r = await self.client.get("/_peer/sync/versions", params={"id": "r4"})
        self.assertEqual((await r.json())["versions"],
                         [{"version": forged["version"], "deleted": True, "hlc": forged["hlc"], "keyId": ""},
                          {"version": forged["version"] + 1, "deleted": False, "hlc": four["hlc"], "keyId": "k1"}])

        await self.control("sync/hide", {"id": "r1"})
        await self.put("r1", "hidden edit", {"If-Match": '"%s"' % (await self.fetch("r1"))[1]["etag"]}, 200)
        await self.create("r5", "five")
        page = await self.feed(cursor)
        self.assertEqual([r["id"] for r in page["records"]], ["r5"])
        await self.control("sync/hide", {"id": "r1", "hidden": False})
        self.assertIn("r1", [r["id"] for r in (await self.feed())["records"]])

        await self.control("sync/misdirect", {"id": "r1", "answer": "r5"})
        status, body = await self.fetch("r1")
        self.assertEqual((status, body["id"], body["ciphertext"]), (200, "r5", blob("five")))
        await self.control("sync/misdirect", {"id": "r1"})
        self.assertEqual((await self.fetch("r1"))[1]["ciphertext"], blob("hidden edit"))

        r = await self.client.post("/_peer/sync/replay", json={"id": "r1", "version": 99})
        self.assertEqual(r.status, 404)


if __name__ == "__main__":
    unittest.main()
