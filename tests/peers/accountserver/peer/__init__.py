"""The reference account server: core (app.py, context.py) and one module per resource set."""
