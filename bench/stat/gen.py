#!/usr/bin/env python3
"""Writes a seeded, realistic findings stream as NDJSON.

Each record looks like the output of a discovery run: an id, a content hash
(about a third of the records repeat an earlier finding, hash and value alike),
a classification, a nested `data` object with a URL-like value, a prose title
and attributes, a `scoring` object whose `priority` is missing on about one
record in ten, a `src` object naming the flow that produced it, and arrays of
tags and ports.

    gen.py --records 1000000 --seed 7 > findings.ndjson
    gen.py --records 500000 --seed 8 --theirs > theirs.ndjson

--theirs writes the other side of a join: records of another tool that share
about half of their `data.value` texts with the default stream of the same size
ratio, with upper-case hosts and trailing dots now and then.
"""
import argparse
import json
import random
import sys

CLASSES = [("subdomain", 30), ("url", 25), ("ip", 12), ("port", 10), ("technology", 8),
           ("vulnerability", 6), ("certificate", 5), ("repository", 4)]
PRIORITIES = [("Critical", 3), ("High", 17), ("Medium", 35), ("Low", 30), ("Info", 15)]
MODULES = ["dns-brute", "crawler", "port-scan", "tls-probe", "repo-search", "ct-logs"]
WORDS = ["api", "shop", "mail", "vpn", "dev", "staging", "cdn", "auth", "admin", "portal",
         "status", "docs", "git", "jira", "files", "img", "static", "beta", "app", "m"]
TLDS = ["example.com", "example.net", "example.org", "corp.example", "test.example"]
PATHS = ["", "login", "v1/users", "v2/orders", "assets/app.js", "wp-admin", ".git/config",
         "api/health", "search?q=1", "static/css/site.css"]
TECHS = ["nginx", "Apache", "IIS", "Envoy", "Caddy", "lighttpd"]


def weighted(rng, table):
    total = sum(w for _, w in table)
    x = rng.uniform(0, total)
    for name, w in table:
        x -= w
        if x <= 0:
            return name
    return table[-1][0]


def make_host(rng):
    n = rng.randrange(1, 3)
    parts = [rng.choice(WORDS) + (str(rng.randrange(1, 60)) if rng.random() < 0.6 else "")
             for _ in range(n)]
    return ".".join(parts) + "." + rng.choice(TLDS)


def make_finding(rng, serial):
    """The identity of one finding: what repeats when it is found again."""
    cls = weighted(rng, CLASSES)
    host = make_host(rng)
    if cls == "ip":
        value = "%d.%d.%d.%d" % (rng.randrange(1, 224), rng.randrange(256),
                                 rng.randrange(256), rng.randrange(1, 255))
        title = "Address %s answers on the internet" % value
    elif cls == "port":
        port = rng.choice([22, 80, 443, 3389, 5432, 8080, 8443, 9200])
        value = "tcp://%s:%d/" % (host, port)
        title = "Open port %d on %s" % (port, host)
    elif cls == "repository":
        value = "git://%s/%s.git" % (host, rng.choice(WORDS))
        title = "Source repository reachable at %s" % host
    elif cls == "subdomain":
        value = "https://%s/" % host if rng.random() < 0.8 else host
        title = "Subdomain %s is public" % host
    else:
        value = "https://%s/%s" % (host, rng.choice(PATHS))
        title = "%s on %s" % (cls.capitalize(), host)
    h = "%032x" % rng.getrandbits(128)
    return cls, value, title, h, host


def make_record(rng, serial, finding):
    cls, value, title, h, host = finding
    attributes = {"port": rng.choice([80, 443, 8080, 8443]),
                  "tls": rng.random() < 0.7}
    if cls == "repository" or rng.random() < 0.05:
        attributes["repo"] = "%s/%s" % (rng.choice(WORDS), rng.choice(WORDS))
    if rng.random() < 0.3:
        attributes["server"] = rng.choice(TECHS)
    scoring = {"score": round(rng.uniform(0, 10), 1), "confidence": round(rng.random(), 2)}
    if rng.random() >= 0.10:
        scoring["priority"] = weighted(rng, PRIORITIES)
    rec = {
        "id": "FND-%07d" % serial,
        "hash": h,
        "classification": cls,
        "seenAt": "2024-%02d-%02dT%02d:%02dZ" % (rng.randrange(1, 13), rng.randrange(1, 29),
                                                    rng.randrange(24), rng.randrange(60)),
        "data": {"value": value, "title": title, "attributes": attributes},
        "scoring": scoring,
        "src": {"flowId": "FLW-%03d" % rng.randrange(1, 41), "module": rng.choice(MODULES)},
        "tags": rng.sample(["external", "web", "dns", "tls", "new", "changed", "cloud"], rng.randrange(0, 4)),
    }
    if rng.random() < 0.1:
        rec["ports"] = sorted(rng.sample([22, 80, 443, 8080, 8443, 9000], rng.randrange(1, 4)))
    return rec


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--records", type=int, default=1_000_000)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--theirs", action="store_true")
    args = ap.parse_args()

    out = sys.stdout
    dumps = json.JSONEncoder(separators=(",", ":"), ensure_ascii=False).encode
    # The findings pool is drawn from the same seed either way, so the two sides
    # of a join share values.
    pool_rng = random.Random(1000)
    rng = random.Random(args.seed)
    findings = []
    buf = []
    for serial in range(1, args.records + 1):
        if args.theirs:
            # Half of their values are findings of ours (the same pool
            # sequence), half are new to us.
            if rng.random() < 0.5:
                f = make_finding(pool_rng, serial)
            else:
                f = make_finding(rng, serial)
            host = f[4]
            if rng.random() < 0.1:
                host = host.upper() + "."
            rec = {"FQDN": host, "data": {"value": f[1]}, "kind": f[0], "seen": serial}
            buf.append(dumps(rec))
        else:
            # About one record in three repeats a finding seen before.
            if findings and rng.random() < 1 / 3:
                f = findings[rng.randrange(len(findings))]
            else:
                f = make_finding(pool_rng, serial)
                findings.append(f)
            buf.append(dumps(make_record(rng, serial, f)))
        if len(buf) >= 10000:
            out.write("\n".join(buf) + "\n")
            buf = []
    if buf:
        out.write("\n".join(buf) + "\n")


if __name__ == "__main__":
    main()
