"""The sync resources: opaque records per account with conditional writes, tombstones, a changes
feed with cursors, the wrapped key bundle, delete-all and the account's usage."""

import re
import uuid

from aiohttp import web

from peer.context import PeerError

HLC = re.compile(r"^[0-9]{13,16}:[0-9]{1,6}:[A-Za-z0-9_-]{1,36}$")
MAX_ENVELOPE = 1048576
DAY_MS = 86400000


def keep_version(db, uid, rid, row):
    """One version of a record, kept for the hostile controls' replays."""
    db.execute("INSERT OR REPLACE INTO sync_versions (uid, id, version, type, hlc, key_id, schema_version, etag,"
               " deleted, size_bytes, ciphertext) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               (uid, rid, row["version"], row["type"], row["hlc"], row["key_id"], row["schema_version"], row["etag"],
                row["deleted"], row["size_bytes"], row["ciphertext"]))


def setup(app, ctx):
    ctx.config.defaults("sync", {"quotaBytes": 104857600})
    ctx.db.schema("sync", [
        "CREATE TABLE IF NOT EXISTS sync_records (uid TEXT, id TEXT, type TEXT, hlc TEXT, key_id TEXT,"
        " schema_version INTEGER, version INTEGER, etag TEXT, deleted INTEGER, size_bytes INTEGER,"
        " ciphertext TEXT, seq INTEGER, PRIMARY KEY (uid, id))",
        "CREATE TABLE IF NOT EXISTS sync_bundles (uid TEXT PRIMARY KEY, key_id TEXT, bundle TEXT,"
        " version INTEGER, etag TEXT)",
        # Every bundle ever written, for serving an earlier one again.
        "CREATE TABLE IF NOT EXISTS sync_bundle_versions (uid TEXT, version INTEGER, key_id TEXT, bundle TEXT,"
        " PRIMARY KEY (uid, version))",
        # seq: the account's change counter; epoch: bumped to expire every earlier cursor.
        "CREATE TABLE IF NOT EXISTS sync_accounts (uid TEXT PRIMARY KEY, seq INTEGER, epoch INTEGER,"
        " quota INTEGER)",
        # Every version ever stored, for the hostile controls' replays.
        "CREATE TABLE IF NOT EXISTS sync_versions (uid TEXT, id TEXT, version INTEGER, type TEXT, hlc TEXT,"
        " key_id TEXT, schema_version INTEGER, etag TEXT, deleted INTEGER, size_bytes INTEGER, ciphertext TEXT,"
        " PRIMARY KEY (uid, id, version))",
    ])
    hostile = {"hidden": set(), "misdirect": {}}
    db = ctx.db

    def account_row(uid):
        row = db.one("SELECT * FROM sync_accounts WHERE uid = ?", (uid,))
        if row is None:
            db.execute("INSERT INTO sync_accounts (uid, seq, epoch, quota) VALUES (?, 0, 0, NULL)", (uid,))
            row = db.one("SELECT * FROM sync_accounts WHERE uid = ?", (uid,))
        return row

    def next_seq(uid):
        seq = account_row(uid)["seq"] + 1
        db.execute("UPDATE sync_accounts SET seq = ? WHERE uid = ?", (seq, uid))
        return seq

    def quota(uid):
        row = account_row(uid)
        return row["quota"] if row["quota"] is not None else int(ctx.config.section("sync")["quotaBytes"])

    def usage(uid):
        row = db.one("SELECT COALESCE(SUM(size_bytes), 0) AS used, COUNT(*) AS n FROM sync_records"
                     " WHERE uid = ? AND deleted = 0", (uid,))
        return {"usedBytes": row["used"], "quotaBytes": quota(uid), "recordCount": row["n"]}

    def deleted(uid):
        for table in ("sync_records", "sync_bundles", "sync_bundle_versions", "sync_accounts"):
            db.execute("DELETE FROM %s WHERE uid = ?" % table, (uid,))

    ctx.record_sources = getattr(ctx, "record_sources", [])
    work_hostile = work_exchange_controls(app, ctx, db, next_seq)

    ctx.account_usage.append(usage)
    ctx.on_account_deleted.append(deleted)

    async def user(request):
        uid = await ctx.auth.user(request)
        if not ctx.config.section("account")["flags"].get("syncEnabled", False):
            raise PeerError(503, "module_disabled", "sync is switched off")
        return uid

    def tag_of(header):
        return header.strip().removeprefix("W/").strip('"')

    def record_json(row, with_ciphertext=True):
        out = {"id": row["id"], "type": row["type"], "hlc": row["hlc"], "keyId": row["key_id"],
               "schemaVersion": row["schema_version"], "version": row["version"], "etag": row["etag"],
               "deleted": bool(row["deleted"]), "sizeBytes": row["size_bytes"]}
        # A tombstone carries the seal its writer sent, when one was sent.
        if with_ciphertext and row["ciphertext"] is not None:
            out["ciphertext"] = row["ciphertext"]
        return out

    def answer(row, status=200):
        return web.json_response(record_json(row), status=status, headers={"ETag": '"%s"' % row["etag"]})

    def check_conditions(request, existing):
        if_none = request.headers.get("If-None-Match")
        if_match = request.headers.get("If-Match")
        if if_none is not None and if_none.strip() == "*":
            if existing is not None:
                raise PeerError(412, "precondition_failed", "a version exists")
        elif if_match is not None:
            if existing is None or tag_of(if_match) != existing["etag"]:
                raise PeerError(412, "precondition_failed", "the entity tag does not match")
        elif existing is not None:
            raise PeerError(428, "precondition_required", "If-Match or If-None-Match is required")

    def check_hlc(stamp):
        match = isinstance(stamp, str) and HLC.match(stamp)
        if not match or int(stamp.split(":")[0]) > ctx.clock.now_ms() + DAY_MS:
            raise PeerError(422, "validation_error", "not a clock stamp",
                            details={"fields": [{"path": "hlc", "reason": "invalid"}]})

    def fields_error(path):
        return PeerError(422, "validation_error", "invalid field", details={"fields": [{"path": path, "reason": "invalid"}]})

    def get_row(uid, rid):
        return db.one("SELECT * FROM sync_records WHERE uid = ? AND id = ?", (uid, rid))

    def store(uid, rid, existing, **fields):
        seq = next_seq(uid)
        version = (existing["version"] if existing is not None else 0) + 1
        etag = uuid.uuid4().hex
        db.execute("INSERT OR REPLACE INTO sync_records (uid, id, type, hlc, key_id, schema_version, version, etag,"
                   " deleted, size_bytes, ciphertext, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   (uid, rid, fields["type"], fields["hlc"], fields["key_id"], fields["schema_version"], version, etag,
                    fields["deleted"], fields["size_bytes"], fields["ciphertext"], seq))
        keep_version(db, uid, rid, dict(fields, version=version, etag=etag))
        return get_row(uid, rid)

    async def get_changes(request):
        uid = await user(request)
        account = account_row(uid)
        try:
            limit = max(1, min(200, int(request.query.get("limit", "100"))))
        except ValueError:
            raise fields_error("limit")
        after = 0
        cursor = request.query.get("cursor")
        if cursor:
            parts = re.match(r"^e([0-9]+)-([0-9]+)$", cursor)
            if not parts or int(parts.group(1)) != account["epoch"] or int(parts.group(2)) > account["seq"]:
                raise PeerError(410, "cursor_expired", "the cursor is unknown or expired")
            after = int(parts.group(2))
        if work_hostile.stall_page():
            return web.json_response({"records": [], "nextCursor": cursor or "e%d-%d" % (account["epoch"], after),
                                      "hasMore": True, "keyBundleEtag": None})
        rows = db.all("SELECT * FROM sync_records WHERE uid = ? AND seq > ? ORDER BY seq LIMIT ?",
                      (uid, after, limit + 1 + len(work_hostile.held) + len(hostile["hidden"])))
        rows = [r for r in rows if r["id"] not in work_hostile.held and r["id"] not in hostile["hidden"]][:limit + 1]
        page, more = rows[:limit], len(rows) > limit
        last = page[-1]["seq"] if page else after
        bundle = db.one("SELECT etag FROM sync_bundles WHERE uid = ?", (uid,))
        with_ciphertext = request.query.get("include") == "ciphertext"
        return web.json_response({"records": [record_json(r, with_ciphertext) for r in page],
                                  "nextCursor": "e%d-%d" % (account["epoch"], last), "hasMore": more,
                                  "keyBundleEtag": bundle["etag"] if bundle else None})

    async def get_record(request):
        # Records other modules keep (the agents' sealed results) answer under their own switch.
        uid = await ctx.auth.user(request)
        for source in ctx.record_sources:
            found = source(uid, request.match_info["id"])
            if found is not None:
                return web.json_response(found, headers={"ETag": '"%s"' % found["etag"]})
        uid = await user(request)
        rid = request.match_info["id"]
        row = get_row(uid, hostile["misdirect"].get(rid, rid))
        if row is None:
            raise PeerError(404, "not_found", "no such record")
        return answer(row)

    async def put_record(request):
        uid = await user(request)
        rid = request.match_info["id"]
        if len(await request.read()) > MAX_ENVELOPE * 2:
            raise PeerError(413, "payload_too_large", "the body is too large")
        body = await ctx.read_json(request)
        for key in ("type", "keyId", "ciphertext"):
            if not isinstance(body.get(key), str):
                raise fields_error(key)
        if not isinstance(body.get("schemaVersion"), int) or isinstance(body.get("schemaVersion"), bool):
            raise fields_error("schemaVersion")
        check_hlc(body.get("hlc"))
        size = len(body["ciphertext"]) * 3 // 4 - body["ciphertext"].count("=")
        if size > MAX_ENVELOPE:
            raise PeerError(413, "payload_too_large", "the envelope is too large")
        existing = get_row(uid, rid)
        if rid not in work_hostile.unconditional:
            check_conditions(request, existing)
        live = existing["size_bytes"] if existing is not None and not existing["deleted"] else 0
        if usage(uid)["usedBytes"] - live + size > quota(uid):
            raise PeerError(403, "quota_exceeded", "the sync quota is full")
        row = store(uid, rid, existing, type=body["type"], hlc=body["hlc"], key_id=body["keyId"],
                    schema_version=body["schemaVersion"], deleted=0, size_bytes=size, ciphertext=body["ciphertext"])
        return answer(row, 201 if existing is None else 200)

    async def delete_record(request):
        uid = await user(request)
        rid = request.match_info["id"]
        stamp = request.headers.get("X-HLC")
        check_hlc(stamp)
        existing = get_row(uid, rid)
        if request.headers.get("If-Match") is not None:
            check_conditions(request, existing)
        if existing is not None:
            kind, key_id, schema = existing["type"], existing["key_id"], existing["schema_version"]
        else:
            kind, key_id, schema = request.headers.get("X-Record-Type") or "unknown", "", 1
        # The deletion's seal, opaque like a record's ciphertext: kept and served as it came.
        seal = request.headers.get("X-Seal")
        if seal is not None:
            key_id = request.headers.get("X-Key-Id")
            if not key_id:
                raise fields_error("keyId")
        row = store(uid, rid, existing, type=kind, hlc=stamp, key_id=key_id, schema_version=schema, deleted=1,
                    size_bytes=0, ciphertext=seal)
        return answer(row)

    def bundle_answer(row, status=200):
        return web.json_response({"keyId": row["key_id"], "bundle": row["bundle"], "version": row["version"],
                                  "etag": row["etag"]}, status=status, headers={"ETag": '"%s"' % row["etag"]})

    async def get_bundle(request):
        uid = await user(request)
        row = db.one("SELECT * FROM sync_bundles WHERE uid = ?", (uid,))
        if row is None:
            raise PeerError(404, "not_found", "no key bundle")
        return bundle_answer(row)

    async def put_bundle(request):
        uid = await user(request)
        body = await ctx.read_json(request)
        for key in ("keyId", "bundle"):
            if not isinstance(body.get(key), str):
                raise fields_error(key)
        existing = db.one("SELECT * FROM sync_bundles WHERE uid = ?", (uid,))
        check_conditions(request, existing)
        write_bundle(uid, existing, body["keyId"], body["bundle"])
        return bundle_answer(db.one("SELECT * FROM sync_bundles WHERE uid = ?", (uid,)), 201 if existing is None else 200)

    def write_bundle(uid, existing, key_id, bundle):
        version = (existing["version"] if existing is not None else 0) + 1
        db.execute("INSERT OR REPLACE INTO sync_bundles (uid, key_id, bundle, version, etag) VALUES (?, ?, ?, ?, ?)",
                   (uid, key_id, bundle, version, "kb%d-%s" % (version, uuid.uuid4().hex[:8])))
        db.execute("INSERT OR REPLACE INTO sync_bundle_versions (uid, version, key_id, bundle) VALUES (?, ?, ?, ?)",
                   (uid, version, key_id, bundle))

    async def control_bundle_rollback(request):
        # The bundle as it was before its last change, served again as a new version.
        body = await ctx.read_json(request)
        uids = [body["uid"]] if "uid" in body else [r["uid"] for r in db.all("SELECT uid FROM sync_bundles")]
        served = 0
        for uid in uids:
            current = db.one("SELECT * FROM sync_bundles WHERE uid = ?", (uid,))
            if current is None:
                continue
            earlier = db.one("SELECT * FROM sync_bundle_versions WHERE uid = ? AND version < ? ORDER BY version DESC"
                             " LIMIT 1", (uid, current["version"]))
            if earlier is not None:
                write_bundle(uid, current, earlier["key_id"], earlier["bundle"])
                served += 1
        return web.json_response({"served": served})

    async def delete_all(request):
        uid = await user(request)
        db.execute("DELETE FROM sync_records WHERE uid = ?", (uid,))
        if request.query.get("keepKeyBundle") != "true":
            db.execute("DELETE FROM sync_bundles WHERE uid = ?", (uid,))
            db.execute("DELETE FROM sync_bundle_versions WHERE uid = ?", (uid,))
        account_row(uid)
        db.execute("UPDATE sync_accounts SET epoch = epoch + 1 WHERE uid = ?", (uid,))
        return web.Response(status=204)

    async def control_quota(request):
        body = await ctx.read_json(request)
        if "uid" in body:
            account_row(body["uid"])
            db.execute("UPDATE sync_accounts SET quota = ? WHERE uid = ?", (body.get("quotaBytes"), body["uid"]))
        else:
            ctx.config.merge({"sync": {"quotaBytes": int(body["quotaBytes"])}})
        return web.json_response({})

    async def control_expire(request):
        db.execute("UPDATE sync_accounts SET epoch = epoch + 1")
        return web.json_response({})

    hostile_controls(app, ctx, hostile, next_seq)

    app.router.add_get("/v1/sync/changes", get_changes)
    app.router.add_get("/v1/sync/records/{id}", get_record)
    app.router.add_put("/v1/sync/records/{id}", put_record)
    app.router.add_delete("/v1/sync/records/{id}", delete_record)
    app.router.add_get("/v1/sync/key-bundle", get_bundle)
    app.router.add_put("/v1/sync/key-bundle", put_bundle)
    app.router.add_delete("/v1/sync/all", delete_all)
    app.router.add_post("/_peer/sync/quota", control_quota)
    app.router.add_post("/_peer/sync/expire-cursors", control_expire)
    app.router.add_post("/_peer/sync/bundle-rollback", control_bundle_rollback)


class WorkExchangeControls:
    """A server that breaks its promises to the Work exchange: conditions ignored for a record,
    a record kept out of the feed, a feed that never moves on."""

    def __init__(self, db, next_seq):
        self.db = db
        self.next_seq = next_seq
        self.unconditional = set()
        self.held = set()
        self.stalled_pages = 0

    def stall_page(self):
        if self.stalled_pages <= 0:
            return False
        self.stalled_pages -= 1
        return True

    def release(self, rid):
        self.held.discard(rid)
        # Listed again as a new change of each account that holds it.
        for row in self.db.all("SELECT uid FROM sync_records WHERE id = ?", (rid,)):
            self.db.execute("UPDATE sync_records SET seq = ? WHERE uid = ? AND id = ?",
                            (self.next_seq(row["uid"]), row["uid"], rid))


def work_exchange_controls(app, ctx, db, next_seq):
    controls = WorkExchangeControls(db, next_seq)

    async def unconditional(request):
        controls.unconditional.add(str((await ctx.read_json(request))["recordId"]))
        return web.json_response({})

    async def hold(request):
        controls.held.add(str((await ctx.read_json(request))["recordId"]))
        return web.json_response({})

    async def release(request):
        controls.release(str((await ctx.read_json(request))["recordId"]))
        return web.json_response({})

    async def stall(request):
        controls.stalled_pages = int((await ctx.read_json(request))["pages"])
        return web.json_response({})

    app.router.add_post("/_peer/sync/unconditional", unconditional)
    app.router.add_post("/_peer/sync/hold", hold)
    app.router.add_post("/_peer/sync/release", release)
    app.router.add_post("/_peer/sync/stall", stall)
    return controls
def hostile_controls(app, ctx, hostile, next_seq):
    """A server that lies: replays, swapped or altered records, forged tombstones, records left out
    of the feed and fetches answered with another record. Each call acts on every account holding
    the record id and lists the changed records again in the feed, under a new tag (a replay under
    the old version's)."""
    db = ctx.db

    def relist(uid, rid, **fields):
        fields.setdefault("etag", uuid.uuid4().hex)  # served as a new version unless told
        sets = ", ".join("%s = ?" % k for k in fields)
        db.execute("UPDATE sync_records SET %s%sseq = ? WHERE uid = ? AND id = ?" % (sets, ", " if sets else ""),
                   tuple(fields.values()) + (next_seq(uid), uid, rid))

    def put_row(uid, rid, row):
        db.execute("INSERT OR REPLACE INTO sync_records (uid, id, type, hlc, key_id, schema_version, version, etag,"
                   " deleted, size_bytes, ciphertext, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   (uid, rid, row["type"], row["hlc"], row["key_id"], row["schema_version"], row["version"], row["etag"],
                    row["deleted"], row["size_bytes"], row["ciphertext"], next_seq(uid)))

    def holders(rid):
        return db.all("SELECT * FROM sync_records WHERE id = ?", (rid,))

    async def replay(request):
        # {"id", "version"}: that earlier version served again as the current one.
        body = await ctx.read_json(request)
        for row in holders(body["id"]):
            old = db.one("SELECT * FROM sync_versions WHERE uid = ? AND id = ? AND version = ?",
                         (row["uid"], row["id"], int(body["version"])))
            if old is None:
                raise PeerError(404, "not_found", "no such version")
            relist(row["uid"], row["id"], type=old["type"], hlc=old["hlc"], key_id=old["key_id"],
                   schema_version=old["schema_version"], etag=old["etag"], deleted=old["deleted"],
                   size_bytes=old["size_bytes"], ciphertext=old["ciphertext"])
        return web.json_response({})

    async def swap(request):
        # {"a", "b"}: the two records' ciphertexts exchanged.
        body = await ctx.read_json(request)
        for row in holders(body["a"]):
            other = db.one("SELECT * FROM sync_records WHERE uid = ? AND id = ?", (row["uid"], body["b"]))
            if other is None:
                raise PeerError(404, "not_found", "no such record")
            relist(row["uid"], row["id"], ciphertext=other["ciphertext"])
            relist(row["uid"], other["id"], ciphertext=row["ciphertext"])
        return web.json_response({})

    async def alter(request):
        # {"id", "field": "id" | "type" | "keyId" | "hlc" | "schemaVersion", "value"}: one clear field
        # of the current version changed; a changed id lists the same version under the new id.
        body = await ctx.read_json(request)
        columns = {"type": "type", "keyId": "key_id", "hlc": "hlc", "schemaVersion": "schema_version"}
        for row in holders(body["id"]):
            if body["field"] == "id":
                put_row(row["uid"], body["value"], dict(row))
            elif body["field"] in columns:
                relist(row["uid"], row["id"], **{columns[body["field"]]: body["value"]})
            else:
                raise PeerError(400, "invalid_request", "no such field")
        return web.json_response({})

    async def tombstone(request):
        # {"uid", "id", "type", "hlc"}: a deletion no device wrote, of any type and stamp.
        body = await ctx.read_json(request)
        uid, rid = body["uid"], body["id"]
        existing = db.one("SELECT * FROM sync_records WHERE uid = ? AND id = ?", (uid, rid))
        row = {"type": body["type"], "hlc": body["hlc"], "key_id": "", "schema_version": 1,
               "version": (existing["version"] if existing is not None else 0) + 1,
               "etag": uuid.uuid4().hex, "deleted": 1, "size_bytes": 0, "ciphertext": None}
        put_row(uid, rid, row)
        keep_version(db, uid, rid, row)  # so a replay can serve it again
        return web.json_response({})

    async def versions(request):
        # ?id=: the versions stored of that record, oldest first, each as a replay serves it, with
        # its clear stamp and key id.
        rows = db.all("SELECT DISTINCT version, deleted, hlc, key_id FROM sync_versions WHERE id = ? ORDER BY version",
                      (request.query.get("id", ""),))
        return web.json_response({"versions": [{"version": r["version"], "deleted": bool(r["deleted"]), "hlc": r["hlc"],
                                                "keyId": r["key_id"]} for r in rows]})

    async def hide(request):
        # {"id", "hidden": true|false}: the record left out of every feed page.
        body = await ctx.read_json(request)
        (hostile["hidden"].add if body.get("hidden", True) else hostile["hidden"].discard)(body["id"])
        return web.json_response({})

    async def misdirect(request):
        # {"id", "answer"}: a fetch of id answered with the record answer; no answer restores it.
        body = await ctx.read_json(request)
        if body.get("answer"):
            hostile["misdirect"][body["id"]] = body["answer"]
        else:
            hostile["misdirect"].pop(body["id"], None)
        return web.json_response({})

    app.router.add_post("/_peer/sync/replay", replay)
    app.router.add_get("/_peer/sync/versions", versions)
    app.router.add_post("/_peer/sync/swap", swap)
    app.router.add_post("/_peer/sync/alter", alter)
    app.router.add_post("/_peer/sync/tombstone", tombstone)
    app.router.add_post("/_peer/sync/hide", hide)
    app.router.add_post("/_peer/sync/misdirect", misdirect)
