# Writes random JSON values as "<base64 loose text> <base64 canonical text>" lines: the loose text
# has shuffled keys, blanks, ASCII escapes and 17-digit doubles; the canonical one is Python's.
import base64, json, math, random, struct, sys

rng = random.Random(int(sys.argv[1]))
count = int(sys.argv[2])

def char():
    r = rng.random()
    if r < 0.4: return chr(rng.randrange(0x20, 0x7f))
    if r < 0.55: return chr(rng.randrange(0, 0x20))
    if r < 0.8: return chr(rng.randrange(0x80, 0xd800))
    if r < 0.9: return chr(rng.randrange(0xe000, 0x10000))
    return chr(rng.randrange(0x10000, 0x110000))

def text():
    return "".join(char() for _ in range(rng.randrange(0, 8)))

def double():
    r = rng.random()
    if r < 0.1: return rng.choice([0.0, -0.0, 5e-324, -2.2250738585072014e-308, 1e-4, 1e16, 9.999999999999998e15, 0.1, 1e22])
    if r < 0.6:
        while True:
            d = struct.unpack("<d", rng.getrandbits(64).to_bytes(8, "little"))[0]
            if math.isfinite(d): return d
    return rng.uniform(-1, 1) * 10 ** rng.randrange(-8, 20)

def value(depth):
    r = rng.random()
    if depth > 2 or r < 0.5:
        k = rng.randrange(6)
        if k == 0: return rng.choice([True, False, None])
        if k == 1: return rng.randrange(-2**63, 2**63)
        if k in (2, 3): return double()
        return text()
    if r < 0.75: return [value(depth + 1) for _ in range(rng.randrange(4))]
    return {text(): value(depth + 1) for _ in range(rng.randrange(4))}

def loose(v):
    if isinstance(v, bool) or v is None: return json.dumps(v)
    if isinstance(v, int): return str(v)
    if isinstance(v, float): return "%.17e" % v
    if isinstance(v, str): return json.dumps(v, ensure_ascii=True)
    if isinstance(v, list): return "[ " + " ,\t".join(loose(e) for e in v) + "\n]"
    items = list(v.items())
    rng.shuffle(items)
    return "{\r\n" + ",".join(json.dumps(k, ensure_ascii=True) + " : " + loose(e) for k, e in items) + " }"

out = sys.stdout
for _ in range(count):
    v = value(0)
    canonical = json.dumps(v, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
    out.write(base64.b64encode(loose(v).encode()).decode() + " " + base64.b64encode(canonical.encode("utf-8")).decode() + "\n")
