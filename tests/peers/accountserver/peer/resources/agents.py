"""The cloud agents resources: jobs and their runs, the device keys results are sealed to, the
inbox of sealed proposals with approve and deny, and the sealed result records (served through
the sync module's record route). Runs happen only when control says so; results and proposals
are sealed with PyNaCl to every registered device key of the account."""

import base64
import datetime
import json
import re
import uuid

from aiohttp import web
from nacl import bindings
from nacl.public import PublicKey, SealedBox

from peer.context import PeerError

AAD_PREFIX = b"pellix-agents-1:"
ALG = "xchacha20poly1305+sealedbox"
MAX_JOBS = 5
MAX_DEVICE_KEYS = 8
MAX_ENVELOPE = 1048576
RESULT_TYPE = "agent_result"
RESULT_KEY_ID = "device-sealed-v1"
KINDS = ("daily", "weekly")
WEEKDAYS = ("mon", "tue", "wed", "thu", "fri", "sat", "sun")
TOOLS = ("web_search", "fetch_url")
RUN_STATUSES = ("running", "ok", "error", "lost", "skipped_allowance", "skipped_no_device")
TIME = re.compile(r"^[0-9]{2}:[0-9]{2}$")
DEVICE_ID = re.compile(r"^[A-Za-z0-9._-]{1,64}$")
TAMPERS = ("objectId", "base64", "version", "recipients", "oversize", "ciphertext")


def rfc3339(ms):
    if ms is None:
        return None
    moment = datetime.datetime.fromtimestamp(ms / 1000.0, tz=datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


def invalid(path):
    return PeerError(422, "validation_error", "invalid field", details={"fields": [{"path": path, "reason": "invalid"}]})


def b64(data):
    return base64.b64encode(data).decode("ascii")


def seal(payload, object_id, devices, tamper=None):
    """The envelope text of payload for the devices [(deviceId, public key bytes)]."""
    key = bindings.randombytes(32)
    nonce = bindings.randombytes(24)
    aad_id = str(uuid.uuid4()) if tamper == "objectId" else object_id
    ct = bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(payload, AAD_PREFIX + aad_id.encode("utf-8"), nonce, key)
    if tamper == "ciphertext":
        ct = bytes([ct[0] ^ 1]) + ct[1:]
    if tamper == "recipients":
        devices = [("other-device", bindings.crypto_box_keypair()[0])]
    recipients = [{"deviceId": device_id, "sealedKey": b64(SealedBox(PublicKey(pub)).encrypt(key))}
                  for device_id, pub in devices]
    doc = {"v": 2 if tamper == "version" else 1, "alg": ALG, "nonce": b64(nonce), "ct": b64(ct),
           "recipients": recipients}
    text = json.dumps(doc, separators=(",", ":"))
    if tamper == "oversize":
        # An ignored member brings the decoded JSON to one byte over the cap.
        text = text[:-1] + ',"pad":"' + "x" * (MAX_ENVELOPE + 1 - len(text) - 9) + '"}'
        assert len(text) == MAX_ENVELOPE + 1
    if tamper == "base64":
        # The MIME spelling: line breaks every 76 characters.
        return base64.encodebytes(text.encode("utf-8")).decode("ascii")
    return b64(text.encode("utf-8"))


def setup(app, ctx):
    ctx.db.schema("agents", [
        "CREATE TABLE IF NOT EXISTS agents_jobs (uid TEXT, id TEXT, name TEXT, prompt TEXT, schedule TEXT,"
        " tools TEXT, enabled INTEGER, created_ms INTEGER, updated_ms INTEGER, last_run_ms INTEGER,"
        " last_status TEXT, PRIMARY KEY (uid, id))",
        "CREATE TABLE IF NOT EXISTS agents_keys (uid TEXT, device_id TEXT, platform TEXT, public_key TEXT,"
        " created_ms INTEGER, PRIMARY KEY (uid, device_id))",
        "CREATE TABLE IF NOT EXISTS agents_runs (seq INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT, id TEXT,"
        " job_id TEXT, started_ms INTEGER, finished_ms INTEGER, status TEXT, error_code TEXT,"
        " result_record_id TEXT, input_tokens INTEGER, output_tokens INTEGER)",
        "CREATE TABLE IF NOT EXISTS agents_inbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT, id TEXT,"
        " job_id TEXT, run_id TEXT, status TEXT, sealed TEXT, created_ms INTEGER, expires_ms INTEGER,"
        " decided_ms INTEGER)",
        "CREATE TABLE IF NOT EXISTS agents_results (uid TEXT, id TEXT, ciphertext TEXT, created_ms INTEGER,"
        " PRIMARY KEY (uid, id))",
    ])
    db = ctx.db

    def enabled():
        return bool(ctx.config.section("account")["flags"].get("agentsEnabled", False))

    async def user(request):
        uid = await ctx.auth.user(request)
        if not enabled():
            raise PeerError(503, "module_disabled", "agents are switched off")
        return uid

    # Jobs.

    def job_json(row):
        out = {"id": row["id"], "name": row["name"], "prompt": row["prompt"], "schedule": json.loads(row["schedule"]),
               "allowedTools": json.loads(row["tools"]), "enabled": bool(row["enabled"]),
               "createdAt": rfc3339(row["created_ms"]), "updatedAt": rfc3339(row["updated_ms"])}
        if row["last_run_ms"] is not None:
            out["lastRunAt"] = rfc3339(row["last_run_ms"])
            out["lastStatus"] = row["last_status"]
        return out

    def check_schedule(schedule):
        if not isinstance(schedule, dict) or schedule.get("kind") not in KINDS:
            raise invalid("schedule.kind")
        time = schedule.get("time")
        if not isinstance(time, str) or not TIME.match(time) or int(time[:2]) > 23 or int(time[3:]) > 59:
            raise invalid("schedule.time")
        if not isinstance(schedule.get("timezone"), str) or not schedule["timezone"]:
            raise invalid("schedule.timezone")
        weekday = schedule.get("weekday")
        if weekday is not None and weekday not in WEEKDAYS:
            raise invalid("schedule.weekday")
        if schedule["kind"] == "weekly" and weekday is None:
            raise invalid("schedule.weekday")
        out = {"kind": schedule["kind"], "time": time, "timezone": schedule["timezone"]}
        if weekday is not None:
            out["weekday"] = weekday
        return out

    def check_fields(body, required):
        fields = {}
        for key in ("name", "prompt"):
            if key in body or required:
                value = body.get(key)
                if not isinstance(value, str) or not value.strip():
                    raise invalid(key)
                fields[key] = value
        if "schedule" in body or required:
            fields["schedule"] = json.dumps(check_schedule(body.get("schedule")))
        if "allowedTools" in body or required:
            tools = body.get("allowedTools")
            if not isinstance(tools, list) or any(t not in TOOLS for t in tools) or len(set(tools)) != len(tools):
                raise invalid("allowedTools")
            fields["tools"] = json.dumps(tools)
        if "enabled" in body or required:
            if not isinstance(body.get("enabled"), bool):
                raise invalid("enabled")
            fields["enabled"] = int(body["enabled"])
        return fields

    def job_row(uid, job_id):
        return db.one("SELECT * FROM agents_jobs WHERE uid = ? AND id = ?", (uid, job_id))

    async def get_jobs(request):
        uid = await user(request)
        rows = db.all("SELECT * FROM agents_jobs WHERE uid = ? ORDER BY created_ms, id", (uid,))
        return web.json_response({"items": [job_json(r) for r in rows]})

    async def post_job(request):
        uid = await user(request)
        fields = check_fields(await ctx.read_json(request), True)
        count = db.one("SELECT COUNT(*) AS n FROM agents_jobs WHERE uid = ?", (uid,))["n"]
        if count >= MAX_JOBS:
            raise PeerError(409, "job_limit_reached", "the account holds the most jobs allowed")
        now = ctx.clock.now_ms()
        job_id = str(uuid.uuid4())
        db.execute("INSERT INTO agents_jobs (uid, id, name, prompt, schedule, tools, enabled, created_ms, updated_ms)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   (uid, job_id, fields["name"], fields["prompt"], fields["schedule"], fields["tools"],
                    fields["enabled"], now, now))
        return web.json_response(job_json(job_row(uid, job_id)), status=201)

    async def patch_job(request):
        uid = await user(request)
        job_id = request.match_info["id"]
        if job_row(uid, job_id) is None:
            raise PeerError(404, "not_found", "no such job")
        fields = check_fields(await ctx.read_json(request), False)
        fields["updated_ms"] = ctx.clock.now_ms()
        for column, value in fields.items():
            db.execute("UPDATE agents_jobs SET %s = ? WHERE uid = ? AND id = ?" % column, (value, uid, job_id))
        return web.json_response(job_json(job_row(uid, job_id)))

    async def delete_job(request):
        uid = await user(request)
        job_id = request.match_info["id"]
        if job_row(uid, job_id) is None:
            raise PeerError(404, "not_found", "no such job")
        db.execute("DELETE FROM agents_jobs WHERE uid = ? AND id = ?", (uid, job_id))
        db.execute("DELETE FROM agents_runs WHERE uid = ? AND job_id = ?", (uid, job_id))
        return web.Response(status=204)

    # Pages: the cursor is the seq of the last item given, newest first.

    def page_args(request):
        try:
            limit = max(1, min(100, int(request.query.get("limit", "20"))))
        except ValueError:
            raise invalid("limit")
        cursor = request.query.get("cursor", "")
        if cursor and not cursor.isdigit():
            raise invalid("cursor")
        return limit, int(cursor) if cursor else None

    def paged(rows, limit, to_json):
        page = rows[:limit]
        out = {"items": [to_json(r) for r in page]}
        if len(rows) > limit:
            out["nextCursor"] = str(page[-1]["seq"])
        return out

    def run_json(row):
        out = {"id": row["id"], "jobId": row["job_id"], "startedAt": rfc3339(row["started_ms"]),
               "status": row["status"], "inputTokens": row["input_tokens"], "outputTokens": row["output_tokens"]}
        if row["finished_ms"] is not None:
            out["finishedAt"] = rfc3339(row["finished_ms"])
        if row["error_code"]:
            out["errorCode"] = row["error_code"]
        if row["result_record_id"]:
            out["resultRecordId"] = row["result_record_id"]
        return out

    async def get_runs(request):
        uid = await user(request)
        job_id = request.match_info["id"]
        if job_row(uid, job_id) is None:
            raise PeerError(404, "not_found", "no such job")
        limit, before = page_args(request)
        rows = db.all("SELECT * FROM agents_runs WHERE uid = ? AND job_id = ? AND seq < ? ORDER BY seq DESC LIMIT ?",
                      (uid, job_id, before if before is not None else 2 ** 62, limit + 1))
        return web.json_response(paged(rows, limit, run_json))

    # Device keys.

    def key_json(row):
        return {"deviceId": row["device_id"], "platform": row["platform"], "publicKey": row["public_key"],
                "hasPush": False, "createdAt": rfc3339(row["created_ms"])}

    async def put_key(request):
        uid = await user(request)
        body = await ctx.read_json(request)
        device_id, platform, public_key = body.get("deviceId"), body.get("platform"), body.get("publicKey")
        if not isinstance(device_id, str) or not DEVICE_ID.match(device_id):
            raise invalid("deviceId")
        if not isinstance(platform, str) or not platform:
            raise invalid("platform")
        try:
            raw = base64.b64decode(public_key, validate=True) if isinstance(public_key, str) else b""
        except ValueError:
            raw = b""
        if len(raw) != 32 or b64(raw) != public_key:
            raise invalid("publicKey")
        existing = db.one("SELECT * FROM agents_keys WHERE uid = ? AND device_id = ?", (uid, device_id))
        if existing is None:
            count = db.one("SELECT COUNT(*) AS n FROM agents_keys WHERE uid = ?", (uid,))["n"]
            if count >= MAX_DEVICE_KEYS:
                raise PeerError(409, "device_limit_reached", "the account holds the most device keys allowed")
        created = existing["created_ms"] if existing is not None else ctx.clock.now_ms()
        db.execute("INSERT OR REPLACE INTO agents_keys (uid, device_id, platform, public_key, created_ms)"
                   " VALUES (?, ?, ?, ?, ?)", (uid, device_id, platform, public_key, created))
        row = db.one("SELECT * FROM agents_keys WHERE uid = ? AND device_id = ?", (uid, device_id))
        return web.json_response(key_json(row))

    async def get_keys(request):
        uid = await user(request)
        rows = db.all("SELECT * FROM agents_keys WHERE uid = ? ORDER BY created_ms, device_id", (uid,))
        return web.json_response({"items": [key_json(r) for r in rows]})

    async def delete_key(request):
        uid = await user(request)
        device_id = request.match_info["deviceId"]
        if db.one("SELECT 1 FROM agents_keys WHERE uid = ? AND device_id = ?", (uid, device_id)) is None:
            raise PeerError(404, "not_found", "no such device key")
        db.execute("DELETE FROM agents_keys WHERE uid = ? AND device_id = ?", (uid, device_id))
        return web.Response(status=204)

    # Inbox.

    def expire_due(uid):
        db.execute("UPDATE agents_inbox SET status = 'expired' WHERE uid = ? AND status = 'pending' AND expires_ms <= ?",
                   (uid, ctx.clock.now_ms()))

    def item_json(row):
        out = {"id": row["id"], "jobId": row["job_id"], "runId": row["run_id"], "status": row["status"],
               "sealed": row["sealed"], "createdAt": rfc3339(row["created_ms"]),
               "expiresAt": rfc3339(row["expires_ms"])}
        if row["decided_ms"] is not None:
            out["decidedAt"] = rfc3339(row["decided_ms"])
        return out

    async def get_inbox(request):
        uid = await user(request)
        expire_due(uid)
        limit, before = page_args(request)
        status = request.query.get("status")
        if status is not None and status not in ("pending", "approved", "denied", "expired", "unknown"):
            raise invalid("status")
        sql = "SELECT * FROM agents_inbox WHERE uid = ? AND seq < ?"
        params = [uid, before if before is not None else 2 ** 62]
        if status is not None:
            sql += " AND status = ?"
            params.append(status)
        rows = db.all(sql + " ORDER BY seq DESC LIMIT ?", params + [limit + 1])
        return web.json_response(paged(rows, limit, item_json))

    def decide(outcome):
        async def handler(request):
            uid = await user(request)
            expire_due(uid)
            item_id = request.match_info["id"]
            row = db.one("SELECT * FROM agents_inbox WHERE uid = ? AND id = ?", (uid, item_id))
            if row is None:
                raise PeerError(404, "not_found", "no such inbox item")
            if row["status"] != "pending":
                raise PeerError(409, "conflict", "the item is no longer pending")
            db.execute("UPDATE agents_inbox SET status = ?, decided_ms = ? WHERE uid = ? AND id = ?",
                       (outcome, ctx.clock.now_ms(), uid, item_id))
            return web.json_response(item_json(db.one("SELECT * FROM agents_inbox WHERE uid = ? AND id = ?",
                                                      (uid, item_id))))
        return handler

    # Result records, read through GET /v1/sync/records/{id}.

    def result_record(uid, record_id):
        if not enabled():
            return None
        row = db.one("SELECT * FROM agents_results WHERE uid = ? AND id = ?", (uid, record_id))
        if row is None:
            return None
        return {"id": row["id"], "type": RESULT_TYPE, "keyId": RESULT_KEY_ID, "hlc": "%d:0:agents" % row["created_ms"],
                "schemaVersion": 1, "version": 1, "etag": row["id"].replace("-", ""), "deleted": False,
                "sizeBytes": len(row["ciphertext"]), "ciphertext": row["ciphertext"]}

    ctx.record_sources.append(result_record)

    def deleted(uid):
        for table in ("agents_jobs", "agents_keys", "agents_runs", "agents_inbox", "agents_results"):
            db.execute("DELETE FROM %s WHERE uid = ?" % table, (uid,))

    ctx.on_account_deleted.append(deleted)

    # Control: run a job now.

    async def control_run(request):
        body = await ctx.read_json(request)
        uid, job_id = body.get("uid"), body.get("jobId")
        if job_row(uid, job_id) is None:
            raise PeerError(404, "not_found", "no such job")
        status = body.get("status", "ok")
        if status not in RUN_STATUSES:
            raise invalid("status")
        tamper = body.get("tamper")
        if tamper is not None and tamper not in TAMPERS:
            raise invalid("tamper")
        now = ctx.clock.now_ms()
        run_id = str(uuid.uuid4())
        devices = [(r["device_id"], base64.b64decode(r["public_key"]))
                   for r in db.all("SELECT * FROM agents_keys WHERE uid = ? ORDER BY created_ms", (uid,))]
        record_id = None
        if status in ("ok", "lost"):
            if not devices:
                status = "skipped_no_device"
            else:
                record_id = str(uuid.uuid4())
                payload = {"v": 1, "runId": run_id, "jobId": job_id, "text": body.get("text", ""),
                           "sources": body.get("sources", []), "finishedAt": rfc3339(now)}
                envelope = seal(json.dumps(payload).encode("utf-8"), run_id, devices, tamper)
                db.execute("INSERT INTO agents_results (uid, id, ciphertext, created_ms) VALUES (?, ?, ?, ?)",
                           (uid, record_id, envelope, now))
        finished = None if status == "running" else now
        db.execute("INSERT INTO agents_runs (uid, id, job_id, started_ms, finished_ms, status, error_code,"
                   " result_record_id, input_tokens, output_tokens) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   (uid, run_id, job_id, now - int(body.get("durationMs", 1000)), finished, status,
                    body.get("errorCode") if status == "error" else None, record_id,
                    int(body.get("inputTokens", 0)), int(body.get("outputTokens", 0))))
        db.execute("UPDATE agents_jobs SET last_run_ms = ?, last_status = ? WHERE uid = ? AND id = ?",
                   (now, status, uid, job_id))
        out = {"run": run_json(db.one("SELECT * FROM agents_runs WHERE uid = ? AND id = ?", (uid, run_id)))}
        proposal = body.get("proposal")
        if isinstance(proposal, dict) and devices:
            item_id = str(uuid.uuid4())
            payload = {"v": 1, "runId": run_id, "title": proposal.get("title", "")}
            if "detail" in proposal:
                payload["detail"] = proposal["detail"]
            sealed = seal(json.dumps(payload).encode("utf-8"), item_id, devices, proposal.get("tamper"))
            expires = now + int(proposal.get("expiresInMs", 7 * 86400000))
            db.execute("INSERT INTO agents_inbox (uid, id, job_id, run_id, status, sealed, created_ms, expires_ms)"
                       " VALUES (?, ?, ?, ?, 'pending', ?, ?, ?)", (uid, item_id, job_id, run_id, sealed, now, expires))
            out["inboxItem"] = item_json(db.one("SELECT * FROM agents_inbox WHERE uid = ? AND id = ?", (uid, item_id)))
        return web.json_response(out)

    app.router.add_get("/v1/agents/jobs", get_jobs)
    app.router.add_post("/v1/agents/jobs", post_job)
    app.router.add_patch("/v1/agents/jobs/{id}", patch_job)
    app.router.add_delete("/v1/agents/jobs/{id}", delete_job)
    app.router.add_get("/v1/agents/jobs/{id}/runs", get_runs)
    app.router.add_put("/v1/agents/device-keys", put_key)
    app.router.add_get("/v1/agents/device-keys", get_keys)
    app.router.add_delete("/v1/agents/device-keys/{deviceId}", delete_key)
    app.router.add_get("/v1/agents/inbox", get_inbox)
    app.router.add_post("/v1/agents/inbox/{id}/approve", decide("approved"))
    app.router.add_post("/v1/agents/inbox/{id}/deny", decide("denied"))
    app.router.add_post("/_peer/agents/run", control_run)
