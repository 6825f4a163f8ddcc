"""The core: middlewares (request log, scripted faults, request id), control API, modules."""

import asyncio
import importlib
import json
import uuid

from aiohttp import web

from peer.context import PeerContext, PeerError, current_request_id
from peer.resources import MODULES

CONTROL = "/_peer/"


def route_of(request):
    return "%s %s" % (request.method, request.path)


@web.middleware
async def request_log(request, handler):
    ctx = request.app["ctx"]
    if not request.path.startswith(CONTROL):
        body = await request.read()
        ctx.db.execute(
            "INSERT INTO requests (method, path, query, headers, body_size, time_ms) VALUES (?, ?, ?, ?, ?, ?)",
            (request.method, request.rel_url.raw_path, request.query_string,
             json.dumps([[k, v] for k, v in request.headers.items()]), len(body), ctx.clock.now_ms()))
    return await handler(request)


async def fault_answer(request, fault):
    """One scripted answer in place of the route's."""
    ctx = request.app["ctx"]
    if fault.get("delayMs"):
        await asyncio.sleep(fault["delayMs"] / 1000.0)
    headers = dict(fault.get("headers") or {})
    if fault.get("retryAfter") is not None:
        headers["retry-after"] = str(fault["retryAfter"])
    status = int(fault.get("status", 500))
    if fault.get("redirect"):
        headers["Location"] = fault["redirect"]
        return web.Response(status=int(fault.get("status", 302)), headers=headers)
    if "bodyBytes" in fault or "closeAfterBytes" in fault:
        size = int(fault.get("bodyBytes", 0))
        declared = fault.get("declareLength", True)
        response = web.StreamResponse(status=status, headers=headers)
        if "closeAfterBytes" in fault:
            response.content_length = max(size, int(fault["closeAfterBytes"]) + 1)
        elif declared:
            response.content_length = size
        else:
            response.enable_chunked_encoding()
        await response.prepare(request)
        if fault.get("holdBodyMs"):
            await asyncio.sleep(fault["holdBodyMs"] / 1000.0)
        limit = int(fault["closeAfterBytes"]) if "closeAfterBytes" in fault else size
        sent = 0
        while sent < limit:
            piece = min(65536, limit - sent)
            await response.write(b"x" * piece)
            sent += piece
        if "closeAfterBytes" in fault:
            request.transport.close()
            return response
        await response.write_eof()
        return response
    if "body" in fault:
        return web.Response(status=status, body=fault["body"].encode("utf-8"), headers=headers)
    error = {"code": fault.get("code", "internal_error")}
    for key in ("message", "details", "requestId"):
        if key in fault:
            error[key] = fault[key]
    return web.json_response({"error": error}, status=status, headers=headers)


@web.middleware
async def scripted_faults(request, handler):
    ctx = request.app["ctx"]
    queue = ctx.faults.get(route_of(request))
    if queue and not request.path.startswith(CONTROL):
        fault = queue[0]
        fault["remaining"] -= 1
        if fault["remaining"] <= 0:
            queue.pop(0)
        return await fault_answer(request, fault)
    return await handler(request)


@web.middleware
async def request_id(request, handler):
    ctx = request.app["ctx"]
    rid = request.headers.get("X-Request-Id") or ("peer-" + str(uuid.uuid4()))
    token = current_request_id.set(rid)
    try:
        try:
            response = await handler(request)
        except PeerError as e:
            response = ctx.errors.reply(e.status, e.code, e.message, e.details, e.retry_after)
        except web.HTTPNotFound:
            response = ctx.errors.reply(404, "not_found", "no such resource")
        except web.HTTPMethodNotAllowed:
            response = ctx.errors.reply(404, "not_found", "no such resource")
        response.headers["x-request-id"] = rid
        return response
    finally:
        current_request_id.reset(token)


# Control: loopback only, no token.
def control_routes(ctx):
    routes = web.RouteTableDef()

    @routes.post(CONTROL + "config")
    async def post_config(request):
        ctx.config.merge(await ctx.read_json(request))
        return web.json_response(ctx.config.data)

    @routes.get(CONTROL + "config")
    async def get_config(request):
        return web.json_response(ctx.config.data)

    @routes.post(CONTROL + "faults")
    async def post_faults(request):
        body = await ctx.read_json(request)
        route = body.get("route")
        if not isinstance(route, str) or " " not in route:
            raise PeerError(400, "invalid_request", "route is \"METHOD /path\"")
        fault = dict(body)
        fault["remaining"] = int(body.get("count", 1))
        ctx.faults.setdefault(route, []).append(fault)
        return web.json_response({"queued": len(ctx.faults[route])})

    @routes.delete(CONTROL + "faults")
    async def delete_faults(request):
        ctx.faults.clear()
        return web.Response(status=204)

    @routes.post(CONTROL + "clock")
    async def post_clock(request):
        body = await ctx.read_json(request)
        ctx.clock.offset_ms = int(body.get("offsetMs", 0))
        return web.json_response({"nowMs": ctx.clock.now_ms()})

    @routes.get(CONTROL + "requests")
    async def get_requests(request):
        route = request.query.get("route")
        rows = ctx.db.all("SELECT * FROM requests ORDER BY id")
        out = []
        for row in rows:
            if route and route != "%s %s" % (row["method"], row["path"]):
                continue
            out.append({"method": row["method"], "path": row["path"], "query": row["query"],
                        "headers": json.loads(row["headers"]), "bodySize": row["body_size"],
                        "timeMs": row["time_ms"]})
        return web.json_response(out)

    @routes.get(CONTROL + "mails")
    async def get_mails(request):
        return web.json_response(ctx.mailbox.read(request.query.get("to")))

    def apply_user(uid, body):
        fields = {}
        for key in ("email", "providers", "disabled"):
            if key in body:
                fields[key] = body[key]
        if "googleSub" in body:
            fields["google_sub"] = body["googleSub"]
        if fields:
            ctx.users.update(uid, **fields)

    @routes.post(CONTROL + "users")
    async def post_users(request):
        body = await ctx.read_json(request)
        uid = ctx.users.create(email=body.get("email"), providers=body.get("providers", ["password"]),
                               uid=body.get("uid"), disabled=body.get("disabled", False),
                               google_sub=body.get("googleSub"))
        return web.json_response({"uid": uid, "idToken": ctx.auth.issue_id_token(uid),
                                  "refreshToken": ctx.auth.issue_refresh_token(uid)})

    @routes.post(CONTROL + "users/{uid}")
    async def post_user(request):
        uid = request.match_info["uid"]
        if not ctx.users.row(uid):
            raise PeerError(404, "not_found", "no such user")
        apply_user(uid, await ctx.read_json(request))
        return web.json_response(ctx.users.public(uid))

    @routes.get(CONTROL + "users/{uid}")
    async def get_user(request):
        user = ctx.users.public(request.match_info["uid"])
        if not user:
            raise PeerError(404, "not_found", "no such user")
        return web.json_response(user)

    @routes.post(CONTROL + "tokens/issue")
    async def issue_token(request):
        body = await ctx.read_json(request)
        return web.json_response({"idToken": ctx.auth.issue_id_token(body.get("uid"))})

    @routes.post(CONTROL + "tokens/expire")
    async def expire_tokens(request):
        body = await ctx.read_json(request)
        ctx.auth.expire(body.get("uid"))
        return web.json_response({})

    @routes.post(CONTROL + "tokens/revoke")
    async def revoke_tokens(request):
        body = await ctx.read_json(request)
        ctx.auth.revoke(body.get("uid"))
        return web.json_response({})

    return routes


def make_app(data_dir, config=None):
    ctx = PeerContext(data_dir, config or {})
    ctx.faults = {}
    ctx.db.schema("core", [
        "CREATE TABLE IF NOT EXISTS requests (id INTEGER PRIMARY KEY, method TEXT, path TEXT, query TEXT,"
        " headers TEXT, body_size INTEGER, time_ms INTEGER)",
    ])
    app = web.Application(middlewares=[request_log, scripted_faults, request_id], client_max_size=64 * 1024 * 1024)
    app["ctx"] = ctx
    app.add_routes(control_routes(ctx))
    for name in MODULES:
        importlib.import_module("peer.resources." + name).setup(app, ctx)
    # The --config file wins over the modules' defaults.
    ctx.config.merge(ctx.pending_config)
    return app
