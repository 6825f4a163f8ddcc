#!/usr/bin/env python3
"""A second, independent transcription of the backup envelopes and chunked frames, for the
interop tests: it writes version 1, 2 and 3 files that the C++ reader must open, and opens the
files the C++ writer makes.

  envelopes.py fixtures OUTDIR              writes the files and manifest.json into OUTDIR
  envelopes.py open FILE PASSPHRASE         prints the plain document, or an error name (exit 2)
  envelopes.py frames KEYHEX AADHEX CHUNK IN OUT [SIZES]
                                            seals IN as frames into OUT
"""
import base64
import json
import os
import struct
import sys
import unicodedata

from argon2.low_level import Type, hash_secret_raw
from cryptography.exceptions import InvalidTag
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

LEGACY_LABEL = b"pellix-backup-v1"
WHOLE_FILE_LABEL = b"pellix-backup-v2-envelope|m="
STREAM_LABEL = b"pellix-backup-v3|"
FRAMING = "u32be-length-then-ciphertext-and-tag"


class Refused(Exception):
    pass


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unb64(text):
    try:
        return base64.b64decode(text, validate=True)
    except Exception as error:  # noqa: BLE001
        raise Refused("malformed") from error


def argon2_key(passphrase, salt, m, t, p):
    password = unicodedata.normalize("NFKC", passphrase).encode("utf-8")
    return hash_secret_raw(password, salt, time_cost=t, memory_cost=m, parallelism=p,
                           hash_len=32, type=Type.ID, version=0x13)


def legacy_key(passphrase, salt):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=LEGACY_LABEL).derive(
        passphrase.encode("utf-8"))


def whole_file_aad(m, t, p, salt_b64, nonce_b64):
    return WHOLE_FILE_LABEL + f"{m}|t={t}|p={p}|salt={salt_b64}|aes-256-gcm|nonce={nonce_b64}".encode("ascii")


def frame_nonce(counter, final):
    return b"\x00\x00\x00" + (b"\x01" if final else b"\x00") + struct.pack(">Q", counter)


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def write_v1(document, passphrase, salt):
    nonce = os.urandom(12)
    sealed = AESGCM(legacy_key(passphrase, salt)).encrypt(nonce, document, None)
    # Members in another order than the other forms, as any order is allowed.
    return compact({"tag": b64(sealed[-16:]), "version": 1, "encrypted": True, "salt": b64(salt),
                    "nonce": b64(nonce), "ciphertext": b64(sealed[:-16]), "note": "ignored"})


def write_v2(document, passphrase, salt, m, t, p):
    nonce = os.urandom(12)
    key = argon2_key(passphrase, salt, m, t, p)
    salt_b64, nonce_b64 = b64(salt), b64(nonce)
    sealed = AESGCM(key).encrypt(nonce, document, whole_file_aad(m, t, p, salt_b64, nonce_b64))
    return ('{"encrypted":true,"version":2,"kdf":"argon2id",'
            f'"m":{m},"t":{t},"p":{p},"salt":"{salt_b64}","cipher":"aes-256-gcm",'
            f'"nonce":"{nonce_b64}","ciphertext":"{b64(sealed)}"}}').encode("ascii")


def seal_frames(key, aad, chunk, document):
    out = bytearray()
    gcm = AESGCM(key)
    pieces = [document[i:i + chunk] for i in range(0, len(document), chunk)] or [b""]
    for counter, piece in enumerate(pieces):
        sealed = gcm.encrypt(frame_nonce(counter, counter == len(pieces) - 1), piece, aad)
        out += struct.pack(">I", len(sealed)) + sealed
    return bytes(out)


def v3_header(salt, m, t, p, chunk):
    return ('{"encrypted":true,"version":3,"kdf":"argon2id",'
            f'"m":{m},"t":{t},"p":{p},"salt":"{b64(salt)}","cipher":"aes-256-gcm",'
            f'"chunk":{chunk},"framing":"{FRAMING}"}}').encode("ascii")


def write_v3(document, passphrase, salt, m, t, p, chunk):
    header = v3_header(salt, m, t, p, chunk)
    key = argon2_key(passphrase, salt, m, t, p)
    return header + b"\n" + seal_frames(key, STREAM_LABEL + header, chunk, document)


def open_file(path, passphrase):
    with open(path, "rb") as f:
        data = f.read()
    newline = data.find(b"\n", 0, 4096)
    if newline >= 0:
        try:
            header = json.loads(data[:newline])
        except ValueError:
            header = None
        if isinstance(header, dict) and header.get("encrypted") is True and header.get("version") == 3:
            return open_v3(data, newline, header, passphrase)
    try:
        envelope = json.loads(data)
    except ValueError as error:
        raise Refused("notABackup") from error
    if not isinstance(envelope, dict) or envelope.get("encrypted") is not True:
        return data  # a plain document
    version = envelope.get("version")
    if version == 1:
        salt, nonce = unb64(envelope["salt"]), unb64(envelope["nonce"])
        ciphertext, tag = unb64(envelope["ciphertext"]), unb64(envelope["tag"])
        try:
            return AESGCM(legacy_key(passphrase, salt)).decrypt(nonce, ciphertext + tag, None)
        except InvalidTag as error:
            raise Refused("wrongPassphraseOrCorrupted") from error
    if version == 2:
        if envelope.get("kdf") != "argon2id" or envelope.get("cipher") != "aes-256-gcm":
            raise Refused("unsupportedEnvelope")
        m, t, p = envelope["m"], envelope["t"], envelope["p"]
        salt_b64, nonce_b64 = envelope["salt"], envelope["nonce"]
        salt, nonce, sealed = unb64(salt_b64), unb64(nonce_b64), unb64(envelope["ciphertext"])
        if len(salt) != 16 or len(nonce) != 12 or len(sealed) < 16:
            raise Refused("malformed")
        try:
            return AESGCM(argon2_key(passphrase, salt, m, t, p)).decrypt(
                nonce, sealed, whole_file_aad(m, t, p, salt_b64, nonce_b64))
        except InvalidTag as error:
            raise Refused("wrongPassphraseOrCorrupted") from error
    raise Refused("unsupportedVersion")


def open_v3(data, newline, header, passphrase):
    if header.get("kdf") != "argon2id" or header.get("cipher") != "aes-256-gcm":
        raise Refused("unsupportedEnvelope")
    m, t, p, chunk = header["m"], header["t"], header["p"], header["chunk"]
    salt = unb64(header["salt"])
    line = data[:newline]
    gcm = AESGCM(argon2_key(passphrase, salt, m, t, p))
    aad = STREAM_LABEL + line
    pos, counter, out = newline + 1, 0, bytearray()
    while True:
        if pos + 4 > len(data):
            raise Refused("truncated")
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        if length < 16 or length > chunk + 16:
            raise Refused("wrongPassphraseOrCorrupted")
        body = data[pos + 4:pos + 4 + length]
        if len(body) < length:
            raise Refused("truncated")
        pos += 4 + length
        for final in (False, True):
            try:
                out += gcm.decrypt(frame_nonce(counter, final), body, aad)
                break
            except InvalidTag:
                continue
        else:
            raise Refused("wrongPassphraseOrCorrupted")
        counter += 1
        if final:
            if pos != len(data):
                raise Refused("wrongPassphraseOrCorrupted")
            return bytes(out)


def fixture_document():
    rows = [{"id": f"T-{i:04d}", "title": f"Chat {i} — café/ñ", "createdAt": 1700000000000 + i} for i in range(40)]
    return compact({"schemaVersion": 8, "threads": rows, "platform": "python"})


def fixtures(outdir):
    os.makedirs(outdir, exist_ok=True)
    document = fixture_document()
    composed = "Caf\u00e9 au lait, s'il vous pla\u00eet"
    decomposed = unicodedata.normalize("NFD", composed)
    files = {
        "python-v1.pelbackup": (write_v1(document, composed, os.urandom(9)), composed, 1),
        "python-v2.pelbackup": (write_v2(document, composed, os.urandom(16), 64, 1, 1), composed, 2),
        # Made with the decomposed form: a reader normalises both to the same key.
        "python-v3.pelbackup": (write_v3(document, decomposed, os.urandom(16), 64, 2, 2, 300), decomposed, 3),
        "python-v3-empty.pelbackup": (write_v3(b"", composed, os.urandom(16), 32, 1, 1, 65536), composed, 3),
    }
    manifest = {}
    for name, (data, passphrase, version) in files.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)
        manifest[name] = {"passphrase": passphrase, "version": version}
    with open(os.path.join(outdir, "python-document.json"), "wb") as f:
        f.write(document)
    with open(os.path.join(outdir, "manifest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, ensure_ascii=False)


def main(argv):
    if len(argv) >= 2 and argv[1] == "fixtures":
        fixtures(argv[2])
        return 0
    if len(argv) == 4 and argv[1] == "open":
        try:
            sys.stdout.buffer.write(open_file(argv[2], argv[3]))
        except Refused as refused:
            sys.stderr.write(str(refused) + "\n")
            return 2
        return 0
    if len(argv) == 7 and argv[1] == "frames":
        key, aad, chunk = bytes.fromhex(argv[2]), bytes.fromhex(argv[3]), int(argv[4])
        with open(argv[5], "rb") as f:
            document = f.read()
        with open(argv[6], "wb") as f:
            f.write(seal_frames(key, aad, chunk, document))
        return 0
    sys.stderr.write(__doc__)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
