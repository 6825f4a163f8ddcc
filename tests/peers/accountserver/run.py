#!/usr/bin/env python3
"""The reference account server for the tests: python3 run.py --data DIR [--port 0] [--config FILE]."""

import argparse
import asyncio
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

try:
    from aiohttp import web
except ImportError:  # pragma: no cover - said loudly, the C++ peer shows it
    sys.stderr.write("PELLIX_PEER_ERROR aiohttp is missing: install the Debian package python3-aiohttp "
                     "(scripts/bootstrap.sh)\n")
    sys.exit(3)

from peer.app import make_app


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--config")
    args = parser.parse_args()
    config = {}
    if args.config:
        with open(args.config, encoding="utf-8") as f:
            config = json.load(f)

    async def serve():
        app = make_app(args.data, config)
        runner = web.AppRunner(app, access_log=None)
        await runner.setup()
        site = web.TCPSite(runner, "127.0.0.1", args.port)
        await site.start()
        port = site._server.sockets[0].getsockname()[1]
        app["ctx"].port = port
        sys.stderr.write("PELLIX_PEER_LISTENING %d\n" % port)
        sys.stderr.flush()
        await asyncio.Event().wait()

    try:
        asyncio.run(serve())
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
