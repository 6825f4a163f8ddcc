"""Each module adds its routes, schema, config defaults and hooks in setup(app, ctx)."""

MODULES = ("identity", "google", "account", "sync")
MODULES += ("ai",)
MODULES += ("agents",)
MODULES += ("shares",)
