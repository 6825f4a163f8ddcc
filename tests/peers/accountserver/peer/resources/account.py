"""The account server's own resources: flags, the account record and its deletion."""

import datetime

from aiohttp import web

FLAG_NAMES = ("syncEnabled", "sharesEnabled", "creditsEnabled", "agentsEnabled", "attestationEnforced")


def rfc3339_ms(ms):
    moment = datetime.datetime.fromtimestamp(ms / 1000.0, tz=datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (ms % 1000)


def setup(app, ctx):
    ctx.config.defaults("account", {"flags": {name: False for name in FLAG_NAMES}})

    async def get_flags(request):
        flags = ctx.config.section("account")["flags"]
        return web.json_response({name: bool(flags.get(name, False)) for name in FLAG_NAMES})

    async def get_account(request):
        uid = await ctx.auth.user(request)
        sync = {"usedBytes": 0, "quotaBytes": 0, "recordCount": 0}
        for usage in ctx.account_usage:
            part = usage(uid) or {}
            for key in sync:
                sync[key] += int(part.get(key, 0))
        row = ctx.users.row(uid)
        return web.json_response({"userId": uid, "createdAt": rfc3339_ms(row["created_ms"]), "sync": sync})

    async def delete_account(request):
        uid = await ctx.auth.user(request)
        for hook in ctx.on_account_deleted:
            hook(uid)
        return web.Response(status=204)

    app.router.add_get("/v1/flags", get_flags)
    app.router.add_get("/v1/account", get_account)
    app.router.add_delete("/v1/account", delete_account)
