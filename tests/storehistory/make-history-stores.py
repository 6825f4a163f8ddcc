#!/usr/bin/env python3
"""Writes store files of schema versions 1 to 10 as each version laid out its tables, with a
value unlike the declared default in every column, for the migration tests; with --messages N,
one version-2 store of N messages in 1,000 threads for the benchmark.

The layouts are transcribed from the entity descriptions, not read from the program: one table
per entity named after it, `pk INTEGER PRIMARY KEY AUTOINCREMENT`, then one column per stored
property in declaration order (text, lists and maps TEXT; integers, Booleans and dates INTEGER;
floats REAL; float lists and bytes BLOB; NOT NULL unless optional). The thread-message
relationship is kept on the message: `thread` (the thread's pk) and `threadOrder`."""

import argparse
import json
import os
import sqlite3
import struct

# Property kinds: S text, I integer, B Boolean, D date, F float, FL float list, SL text list,
# SM text map, BY bytes; a leading "?" marks an optional property.
COLUMN_TYPES = {"S": "TEXT", "I": "INTEGER", "B": "INTEGER", "D": "INTEGER", "F": "REAL",
                "FL": "BLOB", "SL": "TEXT", "SM": "TEXT", "BY": "BLOB"}


def props(spec):
    out = []
    for item in spec.split():
        name, kind = item.split(":")
        out.append((name, kind.lstrip("?"), kind.startswith("?")))
    return out


THREAD_V9 = props(
    "id:S title:S createdAt:D modeRaw:S selectedProviderId:?S selectedModel:?S discussionStateRaw:?S "
    "currentTurnNumber:?I discussionConfigJSON:?S useMemory:?B hasBeenSummarized:?B useTools:?B "
    "enabledMCPServers:?SL systemPrompt:?S personaId:?S isPinned:B folder:?S contextWindowOverride:?I "
    "lastReadMessageId:?S consensusDataJSON:?S groundingDocumentText:?S groundingDocumentTitle:?S reportDataJSON:?S")
THREAD_LIVE = [p for p in THREAD_V9]
THREAD_LIVE.insert([n for n, _, _ in THREAD_V9].index("lastReadMessageId") + 1, ("generationSettingsJSON", "S", True))

MESSAGE_V9 = props(
    "id:S roleRaw:S content:S createdAt:D providerType:?S providerModel:?S providerRequestId:?S agentName:?S "
    "promptTokens:?I completionTokens:?I totalTokens:?I attachmentsJSON:?S isBookmarked:B branchId:?S "
    "branchIndex:?I thinkingContent:?S")
MESSAGE_LIVE = MESSAGE_V9 + props("variantSetId:?S variantOrdinal:?I archivedBranchId:?S compactionJSON:?S")

AGENT_V8 = props("id:S name:S systemPrompt:S providerId:S model:S useTools:?B enabledMCPServers:?SL "
                 "avatarSystemImage:S themeColorHex:S")
AGENT_LIVE = AGENT_V8 + props("characterId:?S")

PROVIDER = props("id:S name:S baseURL:S isEnabled:B createdAt:D")

MEMORY_V6 = props("id:S content:S embedding:FL sourceThreadId:?S sourceAgentName:?S tags:SL createdAt:D "
                  "embeddingProvider:S category:S importance:F lastAccessedAt:D accessCount:I isPinned:B "
                  "isUserCreated:B relatedEntryIds:SL summary:?S")
MEMORY_LIVE = MEMORY_V6[:8] + props("updatedAt:D") + MEMORY_V6[8:]

MCP = props("id:S name:S serverType:S command:?S args:SL sseURL:?S env:SM envJSON:?S catalogId:?S isEnabled:B")

PERSONA = props("id:S name:S systemPrompt:S icon:S colorHex:S isBuiltIn:B createdAt:D")

IMAGE_V2 = props("id:S prompt:S providerId:S modelId:S modelName:S createdAt:D fileName:S width:I height:I "
                 "isFavorite:B")
IMAGE_LIVE = IMAGE_V2 + props("imageData:?BY")

PROMPT = props("id:S title:S content:S tags:SL category:S usageCount:I lastUsedAt:?D createdAt:D")

STANDING_V7 = props("id:S name:S goal:S providerId:S model:S isEnabled:B frequencyRaw:S preferredHour:I "
                    "lastRunAt:?D createdAt:D targetThreadId:?S systemImage:S themeColorHex:S")
STANDING_LIVE = STANDING_V7[:9] + props("lastFailureReason:?S") + STANDING_V7[9:]

KNOWLEDGE_BASE = props("id:S name:S createdAt:D embeddingProvider:S chunkCount:I documentCount:I")
KNOWLEDGE_CHUNK = props("id:S knowledgeBaseId:S sourceName:S content:S chunkIndex:I embedding:FL "
                        "embeddingProvider:S createdAt:D")
RUN = props("id:S goal:S agentProfileId:?S providerId:S model:S statusRaw:S stepLimit:I currentStepCount:I "
            "promptTokens:I completionTokens:I totalTokens:I createdAt:D updatedAt:D")
STEP = props("id:S runId:S ordinal:I planningNote:?S toolName:S argumentsJSON:S resultJSON:?S isWrite:B "
             "approvalStateRaw:S createdAt:D attachmentJSON:?S")


def version_entities(v):
    """The entities of version v in the order of its list, each with its properties."""
    if v == 1 or v == 10:
        live = [("ChatThread", THREAD_LIVE), ("ChatMessage", MESSAGE_LIVE), ("AgentProfile", AGENT_LIVE),
                ("CustomProvider", PROVIDER), ("MemoryEntry", MEMORY_LIVE), ("MCPServerConfig", MCP),
                ("Persona", PERSONA), ("GeneratedImageRecord", IMAGE_LIVE)]
        if v == 1:
            return live
        return live + [("SavedPrompt", PROMPT), ("StandingAgent", STANDING_LIVE), ("KnowledgeBase", KNOWLEDGE_BASE),
                       ("KnowledgeChunk", KNOWLEDGE_CHUNK), ("AutonomousAgentRun", RUN), ("AutonomousAgentStep", STEP)]
    out = [("ChatThread", THREAD_V9), ("ChatMessage", MESSAGE_V9),
           ("AgentProfile", AGENT_V8 if v <= 8 else AGENT_LIVE), ("CustomProvider", PROVIDER),
           ("MemoryEntry", MEMORY_V6 if v <= 6 else MEMORY_LIVE), ("MCPServerConfig", MCP), ("Persona", PERSONA),
           ("GeneratedImageRecord", IMAGE_V2 if v == 2 else IMAGE_LIVE), ("SavedPrompt", PROMPT)]
    if v >= 5:
        out.append(("StandingAgent", STANDING_V7 if v <= 7 else STANDING_LIVE))
    if v >= 6:
        out += [("KnowledgeBase", KNOWLEDGE_BASE), ("KnowledgeChunk", KNOWLEDGE_CHUNK)]
    if v >= 8:
        out += [("AutonomousAgentRun", RUN), ("AutonomousAgentStep", STEP)]
    return out


# Only version 2 declared `id` unique, on its own shapes (not on the MCP servers' live class).
UNIQUE_IN_V2 = {"ChatThread", "ChatMessage", "AgentProfile", "CustomProvider", "MemoryEntry", "Persona",
                "GeneratedImageRecord", "SavedPrompt"}


def create_tables(db, v):
    for entity, properties in version_entities(v):
        cols = ["pk INTEGER PRIMARY KEY AUTOINCREMENT"]
        for name, kind, optional in properties:
            cols.append(f'"{name}" {COLUMN_TYPES[kind]}' + ("" if optional else " NOT NULL"))
        if entity == "ChatMessage":
            cols.append('"thread" INTEGER REFERENCES "ChatThread"(pk) ON DELETE CASCADE')
            cols.append('"threadOrder" INTEGER NOT NULL')
        db.execute(f'CREATE TABLE "{entity}" ({", ".join(cols)})')
        unique = "UNIQUE " if v == 2 and entity in UNIQUE_IN_V2 else ""
        db.execute(f'CREATE {unique}INDEX "{entity}_id" ON "{entity}"("id")')
    db.execute('CREATE INDEX "ChatMessage_messages" ON "ChatMessage"("thread", "threadOrder")')
    # A table no version describes: migrations leave it as it is.
    db.execute('CREATE TABLE "UndescribedNote" (pk INTEGER PRIMARY KEY, note TEXT NOT NULL)')
    db.execute("INSERT INTO \"UndescribedNote\" (note) VALUES ('kept as it is')")


# Declared defaults of the Boolean properties; every other kind gets a value no default has.
TRUE_BY_DEFAULT = {"isEnabled"}
ENUM_VALUES = {"roleRaw": "assistant", "modeRaw": "agent_group", "discussionStateRaw": "paused",
               "frequencyRaw": "hourly", "statusRaw": "running", "approvalStateRaw": "approved",
               "serverType": "stdio", "embeddingProvider": "openai", "category": "preference"}
BASE_TIME = 1_700_000_000_000_000  # microseconds since 1970


def value(entity, name, kind, row):
    if name in ENUM_VALUES:
        return ENUM_VALUES[name]
    if kind == "S":
        return f"{entity}.{name} #{row}"
    if kind == "I":
        return 1000 + 17 * row + len(name)
    if kind == "B":
        return 0 if name in TRUE_BY_DEFAULT else 1
    if kind == "D":
        # Distinct per column and row: an updatedAt never equals its createdAt.
        return BASE_TIME + row * 86_400_000_000 + sum(map(ord, name)) * 1_000_003
    if kind == "F":
        return 0.25
    if kind == "FL":
        return struct.pack("<3f", 0.5, -1.25, 2.0 + row)
    if kind == "SL":
        return json.dumps([f"{name}-a", f"{name}-{row}"], separators=(",", ":"))
    if kind == "SM":
        return json.dumps({"KEY": f"value-{row}"}, separators=(",", ":"))
    if kind == "BY":
        return b"\x89PNG\r\n\x1a\n" + bytes([row, 1, 2, 3])
    raise ValueError(kind)


def insert(db, entity, properties, row, extra=None):
    values = {name: value(entity, name, kind, row) for name, kind, _ in properties}
    values.update(extra or {})
    names = ", ".join(f'"{n}"' for n in values)
    marks = ", ".join("?" for _ in values)
    return db.execute(f'INSERT INTO "{entity}" ({names}) VALUES ({marks})', list(values.values())).lastrowid


def fill(db, v):
    entities = dict(version_entities(v))
    t1 = insert(db, "ChatThread", entities["ChatThread"], 1, {"id": "THREAD-1", "title": "First"})
    t2 = insert(db, "ChatThread", entities["ChatThread"], 2, {"id": "THREAD-2", "title": "Second"})
    messages = entities["ChatMessage"]
    # Inserted out of order: the order is threadOrder's, not the pk's.
    for order, row in ((2, 3), (0, 1), (1, 2)):
        insert(db, "ChatMessage", messages, row,
               {"id": f"MSG-{row}", "content": f"message {row}", "thread": t1, "threadOrder": order})
    # Version 1 never made `id` unique: two rows share one.
    second_id = "MSG-1" if v == 1 else "MSG-4"
    insert(db, "ChatMessage", messages, 4, {"id": second_id, "content": "message 4", "thread": t2, "threadOrder": 0})
    # A deleted row leaves the sequence above the largest pk.
    gone = insert(db, "ChatMessage", messages, 5, {"id": "MSG-GONE", "thread": t2, "threadOrder": 1})
    db.execute('DELETE FROM "ChatMessage" WHERE pk = ?', (gone,))
    del entities["ChatThread"], entities["ChatMessage"]
    for entity, properties in entities.items():
        for row in (1, 2):
            # Memories made on different days.
            insert(db, entity, properties, row, {"id": f"{entity.upper()}-{row}"})


def new_store(path):
    """An empty file in WAL, as the store keeps its files, inside a transaction."""
    for suffix in ("", "-wal", "-shm", "-journal"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("BEGIN")
    return db


def write_store(path, v):
    db = new_store(path)
    create_tables(db, v)
    fill(db, v)
    db.execute(f"PRAGMA user_version={v}")
    db.execute("COMMIT")
    db.close()
    os.chmod(path, 0o600)


def write_bench_store(path, messages, threads=1000):
    db = new_store(path)
    create_tables(db, 2)
    entities = dict(version_entities(2))
    for t in range(threads):
        insert(db, "ChatThread", entities["ChatThread"], t, {"id": f"THREAD-{t}"})
    props_ = entities["ChatMessage"]
    names = [n for n, _, _ in props_] + ["thread", "threadOrder"]
    body = "Lorem ipsum dolor sit amet, consectetur adipiscing elit. " * 5
    rows = []
    for m in range(messages):
        values = {n: value("ChatMessage", n, k, m) for n, k, _ in props_}
        values.update({"id": f"MSG-{m}", "content": f"{m}: {body}", "thread": 1 + m % threads,
                       "threadOrder": m // threads})
        rows.append([values[n] for n in names])
    cols = ", ".join(f'"{n}"' for n in names)
    db.executemany(f'INSERT INTO "ChatMessage" ({cols}) VALUES ({", ".join("?" for _ in names)})', rows)
    db.execute("PRAGMA user_version=2")
    db.execute("COMMIT")
    db.close()
    os.chmod(path, 0o600)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True, help="folder for v1.store ... v10.store, or the benchmark's file")
    parser.add_argument("--messages", type=int, help="write one version-2 store of this many messages")
    args = parser.parse_args()
    if args.messages is not None:
        write_bench_store(args.out, args.messages)
        return
    os.makedirs(args.out, exist_ok=True)
    for v in range(1, 11):
        write_store(os.path.join(args.out, f"v{v}.store"), v)


if __name__ == "__main__":
    main()
