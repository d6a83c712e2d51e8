#!/usr/bin/env python3
"""Seeds a collection of post records straight into a stopped PocketBase server's database.

  seed_post_records.py DATA_DB COLLECTION PDAS_FILE POSTED_UNIX [--recent N --old-unix T]

The collection must exist, made by the server itself (the daemon's bootstrap), so that the table,
its columns and its indexes are the server's own; the server must be stopped, so that nothing
else writes the file. PDAS_FILE holds one PDA per line. Every PDA gets one record with a fresh
15-character id of [a-z0-9] (the id field's own pattern) and POSTED_UNIX as last_posted_unix; with
--recent N only the first N do, and the rest get --old-unix. A table that already holds exactly
these PDAs only has its times set again; any other non-empty table is an error.

This is what the server would store for records created over its API (the bench reads them back
through the API), at about 20 seconds for a million instead of the 11 minutes or more that the
batch API takes on the project's machine.
"""
import argparse
import random
import sqlite3
import string
import sys
import time

ALPHABET = string.ascii_lowercase + string.digits


def fresh_ids(count, seed=29):
    rng = random.Random(seed)
    ids = set()
    while len(ids) < count:
        ids.add("".join(rng.choices(ALPHABET, k=15)))
    ids = list(ids)
    rng.shuffle(ids)
    return ids


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("db")
    parser.add_argument("collection")
    parser.add_argument("pdas_file")
    parser.add_argument("posted_unix", type=int)
    parser.add_argument("--recent", type=int, default=None)
    parser.add_argument("--old-unix", type=int, default=None)
    args = parser.parse_args()
    if not args.collection.replace("_", "").isalnum():
        sys.exit(f"seed_post_records: collection name {args.collection!r} is not plain")
    with open(args.pdas_file) as listed:
        pdas = [line.strip() for line in listed if line.strip()]
    recent = len(pdas) if args.recent is None else args.recent
    old = args.old_unix if args.old_unix is not None else args.posted_unix

    def times():
        for i in range(len(pdas)):
            yield args.posted_unix if i < recent else old

    start = time.monotonic()
    db = sqlite3.connect(args.db)
    table = f'"{args.collection}"'
    held = db.execute(f"SELECT count(*) FROM {table}").fetchone()[0]
    with db:
        if held == 0:
            rows = zip(fresh_ids(len(pdas)), pdas, times())
            db.executemany(f"INSERT INTO {table} (id, pda, last_posted_unix) VALUES (?, ?, ?)", rows)
            what = "inserted"
        elif held == len(pdas):
            db.executemany(f"UPDATE {table} SET last_posted_unix = ? WHERE pda = ?",
                           zip(times(), pdas))
            what = "updated"
        else:
            sys.exit(f"seed_post_records: {args.collection} holds {held} records, not 0 or {len(pdas)}")
    count = db.execute(f"SELECT count(*) FROM {table}").fetchone()[0]
    db.close()
    print(f"seed_post_records: {what} {len(pdas)} records of {args.collection} "
          f"({recent} posted at {args.posted_unix}) in {time.monotonic() - start:.1f} s; "
          f"{count} held")
    if count != len(pdas):
        sys.exit(1)


if __name__ == "__main__":
    main()
