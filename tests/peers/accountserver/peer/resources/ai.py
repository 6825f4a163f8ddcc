"""The included AI resources: a streamed chat answered from the config or re-framed from an
OpenAI-compatible upstream (the model proxy), a monthly allowance in micro-USD per user, and the
month's usage document."""

import asyncio
import datetime
import json

import aiohttp
from aiohttp import web

from peer.context import PeerError

MODEL = "pellix-included"
ROLES = ("system", "user", "assistant")


def month_of(ms):
    moment = datetime.datetime.fromtimestamp(ms / 1000.0, tz=datetime.timezone.utc)
    return "%04d-%02d" % (moment.year, moment.month)


def next_month(ms):
    moment = datetime.datetime.fromtimestamp(ms / 1000.0, tz=datetime.timezone.utc)
    year, month = (moment.year + 1, 1) if moment.month == 12 else (moment.year, moment.month + 1)
    return "%04d-%02d-01T00:00:00Z" % (year, month)


def sse(payload):
    return ("data: " + json.dumps(payload, separators=(",", ":")) + "\n\n").encode("utf-8")


def setup(app, ctx):
    ctx.config.defaults("ai", {
        "allowanceMicroUsd": 1000000,
        "microUsdPerToken": 1,
        "reply": ["Hello", " from", " the peer."],
        "upstream": None,         # base URL of an OpenAI-compatible server
        "upstreamModel": "tiny",
        "usage": None,            # {"prompt_tokens", "completion_tokens"}: fixes the counts reported
        "limits": {"maxBodyBytes": 256000},
        "perMinute": None,
        "maxStreams": 4,
        "attestation": False,
        "processor": {"id": "peer-processor", "name": "Peer Processor", "retention": "Kept 30 days."},
        "deltaPauseMs": 0,
        "script": None,           # [{"raw": text} | {"pauseMs": n}]: the next reply, byte for byte
        "usageDelayMs": 0,        # a pause before each usage answer, read for the caller's account
    })
    ctx.db.schema("ai", [
        "CREATE TABLE IF NOT EXISTS ai_replies (id INTEGER PRIMARY KEY, uid TEXT, month TEXT, time_ms INTEGER,"
        " prompt_tokens INTEGER, completion_tokens INTEGER, cost INTEGER)",
    ])
    db = ctx.db
    streams = {"active": {}, "reserved": {}, "closedEarly": 0, "completed": 0, "started": []}

    def section():
        return ctx.config.section("ai")

    def totals(uid, month):
        row = db.one("SELECT COUNT(*) AS n, COALESCE(SUM(cost), 0) AS cost, COALESCE(SUM(prompt_tokens), 0) AS p,"
                     " COALESCE(SUM(completion_tokens), 0) AS c FROM ai_replies WHERE uid = ? AND month = ?",
                     (uid, month))
        return row

    def remaining(uid, now):
        used = totals(uid, month_of(now))["cost"]
        return int(section()["allowanceMicroUsd"]) - used - streams["reserved"].get(uid, 0)

    def deleted(uid):
        db.execute("DELETE FROM ai_replies WHERE uid = ?", (uid,))

    ctx.on_account_deleted.append(deleted)

    def validate(body):
        if body.get("model") != MODEL:
            return "model"
        messages = body.get("messages")
        if not isinstance(messages, list) or not messages:
            return "messages"
        for i, m in enumerate(messages):
            if not isinstance(m, dict) or m.get("role") not in ROLES:
                return "messages.%d.role" % i
            if not isinstance(m.get("content"), str):
                return "messages.%d.content" % i
        tokens = body.get("max_tokens")
        if not isinstance(tokens, int) or isinstance(tokens, bool) or tokens < 1 or tokens > 2048:
            return "max_tokens"
        if not isinstance(body.get("stream", True), bool):
            return "stream"
        return None

    async def upstream_deltas(body):
        """The upstream's stream of content pieces, and its usage when it reports one."""
        url = section()["upstream"].rstrip("/") + "/v1/chat/completions"
        payload = {"model": section()["upstreamModel"], "messages": body["messages"], "stream": True,
                   "max_tokens": body["max_tokens"]}
        if "temperature" in body:
            payload["temperature"] = body["temperature"]
        async with aiohttp.ClientSession() as session:
            async with session.post(url, json=payload) as answer:
                if answer.status != 200:
                    raise PeerError(502, "upstream_error", "the upstream answered %d" % answer.status)
                async for raw in answer.content:
                    line = raw.decode("utf-8", "replace").rstrip("\r\n")
                    if not line.startswith("data:"):
                        continue
                    data = line[5:].strip()
                    if data == "[DONE]":
                        return
                    chunk = json.loads(data)
                    for choice in chunk.get("choices") or []:
                        content = (choice.get("delta") or {}).get("content")
                        if content:
                            yield content

    async def post_chat(request):
        uid = await ctx.auth.user(request)
        config = section()
        if not ctx.config.section("account")["flags"].get("creditsEnabled", False):
            raise PeerError(503, "module_disabled", "included AI is switched off")
        if config.get("attestation"):
            raise PeerError(403, "attestation_required", "this device is not verified")
        raw = await request.read()
        limit = int((config.get("limits") or {}).get("maxBodyBytes", 256000))
        if len(raw) > limit:
            raise PeerError(413, "payload_too_large", "the request is larger than %d bytes" % limit)
        body = await ctx.read_json(request)
        path = validate(body)
        if path:
            raise PeerError(422, "validation_error", "the request is not valid",
                            {"fields": [{"path": path, "message": "invalid"}]})
        now = ctx.clock.now_ms()
        if remaining(uid, now) <= 0:
            raise PeerError(429, "allowance_exhausted", "this month's allowance is used up",
                            {"resetsAt": next_month(now)})
        per_minute = config.get("perMinute")
        if per_minute:
            recent = [t for t in streams["started"] if t[0] == uid and now - t[1] < 60000]
            if len(recent) >= int(per_minute):
                wait = max(1, (60000 - (now - recent[0][1]) + 999) // 1000)
                raise PeerError(429, "rate_limited", "too many requests", {"retryAfterSeconds": wait}, retry_after=wait)
        if streams["active"].get(uid, 0) >= int(config.get("maxStreams") or 1):
            raise PeerError(429, "too_many_streams", "too many replies at once")
        streams["started"] = [t for t in streams["started"] if now - t[1] < 60000] + [(uid, now)]

        response = web.StreamResponse(status=200, headers={"Content-Type": "text/event-stream; charset=utf-8",
                                                           "Cache-Control": "no-store"})
        response.headers["x-request-id"] = request.headers.get("X-Request-Id") or "peer-ai"
        script = config.get("script")
        streams["active"][uid] = streams["active"].get(uid, 0) + 1
        reserve = int(body["max_tokens"]) * int(config["microUsdPerToken"])
        streams["reserved"][uid] = streams["reserved"].get(uid, 0) + reserve
        try:
            await response.prepare(request)
            if script is not None:
                ctx.config.merge({"ai": {"script": None}})
                for step in script:
                    if "pauseMs" in step:
                        await asyncio.sleep(step["pauseMs"] / 1000.0)
                    if "raw" in step:
                        await response.write(step["raw"].encode("utf-8"))
                streams["completed"] += 1
                await response.write_eof()
                return response
            pieces = upstream_deltas(body) if config.get("upstream") else None
            written = 0
            if pieces is None:
                for piece in config.get("reply") or []:
                    if config.get("deltaPauseMs"):
                        await asyncio.sleep(config["deltaPauseMs"] / 1000.0)
                    await response.write(sse(delta(piece)))
                    written += 1
            else:
                async for piece in pieces:
                    await response.write(sse(delta(piece)))
                    written += 1
            fixed = config.get("usage") or {}
            prompt = int(fixed.get("prompt_tokens", sum(len(m["content"]) for m in body["messages"]) // 4 + 1))
            completion = int(fixed.get("completion_tokens", written))
            cost = (prompt + completion) * int(config["microUsdPerToken"])
            db.execute("INSERT INTO ai_replies (uid, month, time_ms, prompt_tokens, completion_tokens, cost)"
                       " VALUES (?, ?, ?, ?, ?, ?)", (uid, month_of(now), now, prompt, completion, cost))
            streams["reserved"][uid] -= reserve
            reserve = 0
            last = {"choices": [{"index": 0, "delta": {}, "finish_reason": "stop"}],
                    "usage": {"prompt_tokens": prompt, "completion_tokens": completion,
                              "total_tokens": prompt + completion, "cost_micro_usd": cost,
                              "allowance_remaining_micro_usd": remaining(uid, now)}}
            await response.write(sse(last))
            await response.write(b"data: [DONE]\n\n")
            streams["completed"] += 1
            await response.write_eof()
            return response
        except (ConnectionResetError, asyncio.CancelledError):
            streams["closedEarly"] += 1
            raise
        finally:
            streams["active"][uid] -= 1
            streams["reserved"][uid] -= reserve

    def delta(content):
        return {"choices": [{"index": 0, "delta": {"role": "assistant", "content": content}, "finish_reason": None}]}

    async def get_usage(request):
        uid = await ctx.auth.user(request)
        config = section()
        if config.get("usageDelayMs"):
            await asyncio.sleep(config["usageDelayMs"] / 1000.0)
            config = section()
        now = ctx.clock.now_ms()
        month = month_of(now)
        row = totals(uid, month)
        allowance = int(config["allowanceMicroUsd"])
        reserved = streams["reserved"].get(uid, 0)
        doc = {"month": month, "allowanceMicroUsd": allowance, "usedMicroUsd": row["cost"],
               "reservedMicroUsd": reserved, "remainingMicroUsd": allowance - row["cost"] - reserved,
               "resetsAt": next_month(now), "requests": row["n"], "inputTokens": row["p"],
               "outputTokens": row["c"]}
        if config.get("processor"):
            doc["processor"] = config["processor"]
        if config.get("limits"):
            doc["limits"] = config["limits"]
        return web.json_response(doc)

    async def get_streams(request):
        return web.json_response({"active": sum(streams["active"].values()), "closedEarly": streams["closedEarly"],
                                  "completed": streams["completed"]})

    app.router.add_post("/v1/ai/chat", post_chat)
    app.router.add_get("/v1/ai/usage", get_usage)
    app.router.add_get("/_peer/ai/streams", get_streams)
