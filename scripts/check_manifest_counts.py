#!/usr/bin/env python3
"""Checks the embedded capability manifest against the shape the program is built for.

The C++ reader only enforces what it needs to run (ids, actions, closed value sets,
unique command paths, declared scopes, job fields). This script also pins the data
itself: how many capabilities each module carries, the risk and stability mix, the
parameter and result shapes, and the handful of entries whose exact form other code,
tests and documentation rely on. Run it after every edit of the manifest:

    scripts/check_manifest_counts.py [path/to/drova.json]

Exit status 0 when every check passes, 1 otherwise (all failures are listed).
Python 3 standard library only.
"""

import collections
import json
import pathlib
import re
import sys

DEFAULT_PATH = pathlib.Path(__file__).resolve().parent.parent / "manifest" / "drova.json"

RISKS = {"read", "write", "destructive", "costly"}
STABILITIES = {"alpha", "beta", "stable", "deprecated"}
TENANCIES = {"org", "user", "global"}
PARAM_TYPES = {"string", "integer", "number", "boolean", "object", "array"}
RESULT_KINDS = {"list", "object"}

ROOT_KEYS = ["manifestVersion", "app", "generated", "note", "scopes", "modules", "capabilities"]
CAP_KEYS = ["id", "module", "group", "verb", "action", "summary", "description", "scope",
            "risk", "stability", "tenancy", "audit", "params", "result", "execution"]
PARAM_KEYS = ["name", "type", "required", "description", "default", "enum", "min", "max"]
RESULT_KEYS = ["kind", "itemsPath", "columns"]
# Keys the reader ignores; the document carries exactly one of them on purpose, so that
# the "unknown keys are ignored" path is exercised by the real manifest.
TOLERATED_UNKNOWN = {"confirm"}

# Widths of the help tables: the root help cuts module summaries, the module help cuts
# capability summaries.
MODULE_SUMMARY_MAX = 46
CAP_SUMMARY_MAX = 42

EXPECTED = {
    "capabilities": 51,
    "groups": 18,
    "module_counts": {"monitor": 8, "discovery": 23, "notify": 11},  # plus one intel-style module of 9
    "fourth_module_count": 9,
    "scopes": 10,
    "risk": {"read": 40, "write": 6, "costly": 4, "destructive": 1},
    "stability": {"stable": 9, "beta": 23, "alpha": 19, "deprecated": 0},
    "tenancy": {"org": 50, "global": 1, "user": 0},
    "audited": 43,
    "params": 80,
    "param_types": {"string": 45, "object": 11, "integer": 8, "array": 6, "number": 6, "boolean": 4},
    "required": 28,
    "defaults": 9,
    "bounded": 6,
    "enums": 1,
    "list_results": 23,
    "list_items_path": 5,
    "object_results": 28,
    "object_items_path": 1,
}

JOB_EXECUTION = collections.OrderedDict([
    ("kind", "job"), ("idField", "id"), ("progressField", "progress"), ("doneField", "done"),
    ("resultsField", "results"), ("pollInterval", "2s"), ("maxWait", "10m"),
])

# Entries whose exact form is relied upon elsewhere (help examples, agent tool schemas,
# the piped fan-out hint, the confirmation and cost gates).
TELLING = {
    "monitor.assets.list": {
        "action": "monitor.assets.getMany", "risk": "read", "stability": "stable",
        "tenancy": "org", "audit": True,
        "params": [
            {"name": "query", "type": "object"},
            {"name": "limit", "type": "integer", "default": 50, "min": 1, "max": 500,
             "description": "Maximum rows to return"},
        ],
        "result": {"kind": "list", "columns": ["_id", "name", "type", "status", "org"]},
    },
    "monitor.assets.create": {
        "action": "monitor.assets.create", "risk": "write",
        "params": [{"name": "requestBody", "type": "object", "required": True}],
    },
    "discovery.run.findings": {
        "action": "discovery.discovery.getFindingsForRun", "risk": "read",
        "params": [
            {"name": "discoveryId", "type": "string", "required": True},
            {"name": "limit", "type": "number"},
            {"name": "skip", "type": "number"},
            {"name": "category", "type": "string"},
        ],
        "result": {"kind": "list", "itemsPath": "rows",
                   "columns": ["_id", "hash", "data.value", "scoring.priority", "src.flowId"]},
    },
    "discovery.schedule.create": {
        "action": "discovery.schedule.create", "risk": "costly",
        "params": [
            {"name": "characterId", "type": "string", "required": True},
            {"name": "frequency", "type": "string", "default": "ONCE",
             "enum": ["ONCE", "DAILY", "WEEKLY", "MONTHLY"],
             "description": "ONCE | DAILY | WEEKLY | MONTHLY"},
            {"name": "assetIds", "type": "array"},
            {"name": "flowIds", "type": "array"},
            {"name": "bypassCache", "type": "boolean"},
        ],
    },
    "discovery.flow.delete": {
        "action": "discovery.flow.deleteFlow", "risk": "destructive",
        "params": [{"name": "id", "type": "string", "required": True}],
    },
    "discovery.run.start": {
        "action": "discovery.schedule.forceRun",
    },
}

SCOPE_RE = re.compile(r"^[a-z]+:(read|write)$")
NAME_RE = re.compile(r"^[a-z][a-z0-9]*$")
CAMEL_RE = re.compile(r"^[a-z][a-zA-Z0-9]*$")
ACTION_RE = re.compile(r"^[a-z][a-zA-Z0-9]*(\.[a-zA-Z][a-zA-Z0-9]*)+$")
DATE_RE = re.compile(r"^\d{4}-\d{2}-\d{2}$")
COLUMN_RE = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*$")
DURATION_RE = re.compile(r"^[0-9]+(\.[0-9]+)?(ns|us|ms|s|m|h)$")


class Checker:
    def __init__(self):
        self.failures = []

    def check(self, cond, message):
        if not cond:
            self.failures.append(message)
        return cond

    def equal(self, what, got, want):
        return self.check(got == want, f"{what}: got {got!r}, want {want!r}")


def reject_duplicate_keys(pairs):
    seen = collections.OrderedDict()
    for key, value in pairs:
        if key in seen:
            raise ValueError(f"duplicate key {key!r}")
        seen[key] = value
    return seen


def in_order(keys, order):
    """True when the known keys appear in the order given (absent ones skipped)."""
    known = [k for k in keys if k in order]
    return known == [k for k in order if k in keys]


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def check_layout(c, text):
    c.check(text.endswith("\n") and not text.endswith("\n\n"), "file must end with exactly one newline")
    for n, line in enumerate(text.split("\n"), 1):
        indent = len(line) - len(line.lstrip(" "))
        c.check("\t" not in line, f"line {n}: tab character")
        c.check(indent % 2 == 0, f"line {n}: indentation is not a multiple of two blanks")
        c.check(line == line.rstrip(), f"line {n}: trailing white space")


def check_root(c, doc):
    c.check(in_order(list(doc.keys()), ROOT_KEYS), f"root key order: {list(doc.keys())}")
    c.equal("manifestVersion", doc.get("manifestVersion"), "1.0")
    c.equal("app", doc.get("app"), "drova")
    c.check(isinstance(doc.get("generated"), str) and DATE_RE.match(doc["generated"]),
            f"generated must be YYYY-MM-DD, got {doc.get('generated')!r}")
    c.check(isinstance(doc.get("note"), str) and doc["note"].strip(), "note must be non-empty text")

    scopes = doc.get("scopes")
    if not c.check(isinstance(scopes, dict), "scopes must be an object"):
        return set()
    c.equal("scope count", len(scopes), EXPECTED["scopes"])
    for name, desc in scopes.items():
        c.check(SCOPE_RE.match(name), f"scope {name!r} is not <area>:read or <area>:write")
        c.check(isinstance(desc, str) and desc.strip() and "\n" not in desc,
                f"scope {name!r} needs a one-line description")
    return set(scopes)


def check_modules(c, doc):
    modules = doc.get("modules")
    if not c.check(isinstance(modules, list), "modules must be a list"):
        return {}
    summaries = {}
    for m in modules:
        name, summary = m.get("name"), m.get("summary")
        c.check(isinstance(name, str) and NAME_RE.match(name), f"module name {name!r}")
        c.check(name not in summaries, f"module {name!r} declared twice")
        c.check(isinstance(summary, str) and summary.strip() and "\n" not in summary,
                f"module {name!r} needs a one-line summary")
        if isinstance(summary, str):
            c.check(len(summary.encode()) <= MODULE_SUMMARY_MAX,
                    f"module {name!r} summary is {len(summary.encode())} bytes, over {MODULE_SUMMARY_MAX}")
        summaries[name] = summary
    c.equal("declared module count", len(summaries), 4)
    return summaries


def check_param(c, cap_id, p, counts):
    where = f"{cap_id} param {p.get('name')!r}"
    c.check(in_order(list(p.keys()), PARAM_KEYS), f"{where}: key order {list(p.keys())}")
    c.check(set(p.keys()) <= set(PARAM_KEYS), f"{where}: unknown keys {sorted(set(p) - set(PARAM_KEYS))}")
    name, ptype = p.get("name"), p.get("type")
    c.check(isinstance(name, str) and CAMEL_RE.match(name), f"{where}: name is not camelCase")
    c.check(ptype in PARAM_TYPES, f"{where}: invalid type {ptype!r}")
    counts["types"][ptype] += 1
    if "required" in p:
        c.check(p["required"] is True, f"{where}: write required only when true")
        counts["required"] += 1
    desc = p.get("description")
    if desc is not None:
        c.check(isinstance(desc, str) and desc.strip() and "\n" not in desc, f"{where}: description must be one line")
        counts["described"] += 1
    if "enum" in p:
        counts["enums"] += 1
        enum = p["enum"]
        c.check(isinstance(enum, list) and enum and all(isinstance(v, str) for v in enum)
                and len(set(enum)) == len(enum), f"{where}: enum must be distinct texts")
    has_bounds = "min" in p or "max" in p
    if has_bounds:
        counts["bounded"] += 1
        c.check(ptype in ("integer", "number"), f"{where}: bounds on a {ptype} parameter")
        for k in ("min", "max"):
            if k in p:
                c.check(is_number(p[k]), f"{where}: {k} must be a number")
        if is_number(p.get("min")) and is_number(p.get("max")):
            c.check(p["min"] <= p["max"], f"{where}: min above max")
    if "default" in p:
        counts["defaults"] += 1
        d = p["default"]
        c.check(not p.get("required"), f"{where}: a required parameter needs no default")
        type_ok = {
            "string": isinstance(d, str),
            "integer": isinstance(d, int) and not isinstance(d, bool),
            "number": is_number(d),
            "boolean": isinstance(d, bool),
            "object": isinstance(d, dict),
            "array": isinstance(d, list),
        }.get(ptype, False)
        c.check(type_ok, f"{where}: default {d!r} does not match type {ptype}")
        if "enum" in p and isinstance(p["enum"], list):
            c.check(str(d) in p["enum"], f"{where}: default {d!r} outside enum")
        if is_number(d):
            c.check(not is_number(p.get("min")) or d >= p["min"], f"{where}: default below min")
            c.check(not is_number(p.get("max")) or d <= p["max"], f"{where}: default above max")


def check_result(c, cap_id, r, counts):
    if not c.check(isinstance(r, dict), f"{cap_id}: result must be an object"):
        return
    c.check(in_order(list(r.keys()), RESULT_KEYS) and set(r) <= set(RESULT_KEYS),
            f"{cap_id}: result keys {list(r.keys())}")
    kind = r.get("kind")
    c.check(kind in RESULT_KINDS, f"{cap_id}: result kind {kind!r}")
    items = r.get("itemsPath")
    if items is not None:
        c.check(isinstance(items, str) and COLUMN_RE.match(items), f"{cap_id}: itemsPath {items!r}")
    cols = r.get("columns")
    if cols is not None:
        c.check(isinstance(cols, list) and cols and all(isinstance(x, str) and COLUMN_RE.match(x) for x in cols)
                and len(set(cols)) == len(cols), f"{cap_id}: columns must be distinct field paths")
    if kind == "list":
        counts["list"] += 1
        c.check(bool(cols), f"{cap_id}: a list result needs default columns")
        counts["list_items"] += items is not None
    elif kind == "object":
        counts["object"] += 1
        counts["object_items"] += items is not None


def check_capabilities(c, doc, scopes, module_summaries):
    caps = doc.get("capabilities")
    if not c.check(isinstance(caps, list), "capabilities must be a list"):
        return []
    c.equal("capability count", len(caps), EXPECTED["capabilities"])

    ids, paths, actions = {}, {}, {}
    modules, groups = collections.Counter(), set()
    risk, stability, tenancy = collections.Counter(), collections.Counter(), collections.Counter()
    audited, unknown_keys, jobs = 0, [], []
    counts = {"types": collections.Counter(), "required": 0, "described": 0, "enums": 0,
              "bounded": 0, "defaults": 0, "list": 0, "list_items": 0, "object": 0, "object_items": 0}
    n_params = 0

    for cap in caps:
        cid = cap.get("id")
        keys = list(cap.keys())
        extra = [k for k in keys if k not in CAP_KEYS]
        c.check(set(extra) <= TOLERATED_UNKNOWN, f"{cid}: unexpected keys {extra}")
        unknown_keys += [(cid, k, cap[k]) for k in extra]
        c.check(in_order(keys, CAP_KEYS), f"{cid}: key order {keys}")

        module, group, verb = cap.get("module"), cap.get("group"), cap.get("verb")
        c.check(isinstance(cid, str) and cid, "capability with empty id")
        c.check(cid not in ids, f"duplicate capability id {cid!r}")
        ids[cid] = cap
        c.check(all(isinstance(x, str) and NAME_RE.match(x) for x in (module, group, verb)),
                f"{cid}: module, group and verb must be lower-case words")
        c.equal(f"{cid}: id", cid, f"{module}.{group}.{verb}")
        c.check(module in module_summaries, f"{cid}: module {module!r} is not declared")
        path = " ".join(x for x in (module, group, verb) if x)
        c.check(path not in paths, f"{cid} and {paths.get(path)} share the command path {path!r}")
        paths[path] = cid
        modules[module] += 1
        groups.add((module, group))

        action = cap.get("action")
        c.check(isinstance(action, str) and ACTION_RE.match(action), f"{cid}: action {action!r} is not a dotted name")
        c.check(action not in actions, f"{cid}: action {action!r} already bound by {actions.get(action)}")
        actions[action] = cid

        summary = cap.get("summary")
        if c.check(isinstance(summary, str) and summary.strip() and "\n" not in summary,
                   f"{cid}: summary must be one non-empty line"):
            c.check(len(summary.encode()) <= CAP_SUMMARY_MAX,
                    f"{cid}: summary is {len(summary.encode())} bytes, over {CAP_SUMMARY_MAX}")
        desc = cap.get("description")
        c.check(isinstance(desc, str) and len(desc.strip()) >= 20 and desc != summary,
                f"{cid}: needs a description that adds to the summary")

        scope = cap.get("scope")
        c.check(isinstance(scope, str) and scope, f"{cid}: scope must be set")
        c.check(not scope or scope in scopes, f"{cid}: undeclared scope {scope!r}")
        c.check(cap.get("risk") in RISKS, f"{cid}: risk {cap.get('risk')!r}")
        c.check(cap.get("stability") in STABILITIES, f"{cid}: stability {cap.get('stability')!r}")
        c.check(cap.get("tenancy") in TENANCIES, f"{cid}: tenancy {cap.get('tenancy')!r}")
        c.check(isinstance(cap.get("audit"), bool), f"{cid}: audit must be true or false")
        risk[cap.get("risk")] += 1
        stability[cap.get("stability")] += 1
        tenancy[cap.get("tenancy")] += 1
        audited += cap.get("audit") is True
        if cap.get("risk") in ("write", "destructive") and scope:
            c.check(scope.endswith(":write"), f"{cid}: a capability that changes data needs a write scope")

        params = cap.get("params")
        c.check(isinstance(params, list), f"{cid}: params must be a list")
        names = [p.get("name") for p in params or []]
        c.check(len(set(names)) == len(names), f"{cid}: duplicate parameter names")
        for p in params or []:
            check_param(c, cid, p, counts)
        n_params += len(params or [])
        check_result(c, cid, cap.get("result"), counts)
        if "execution" in cap:
            jobs.append(cid)

    for name, want in EXPECTED["module_counts"].items():
        c.equal(f"capabilities of module {name}", modules.get(name, 0), want)
    fourth = [m for m in module_summaries if m not in EXPECTED["module_counts"]]
    if c.equal("fourth module", len(fourth), 1):
        c.equal(f"capabilities of module {fourth[0]}", modules.get(fourth[0], 0), EXPECTED["fourth_module_count"])
    c.check(set(modules) == set(module_summaries), "every declared module needs capabilities and vice versa")
    c.equal("group count", len(groups), EXPECTED["groups"])
    for k, want in EXPECTED["risk"].items():
        c.equal(f"risk {k}", risk.get(k, 0), want)
    for k, want in EXPECTED["stability"].items():
        c.equal(f"stability {k}", stability.get(k, 0), want)
    for k, want in EXPECTED["tenancy"].items():
        c.equal(f"tenancy {k}", tenancy.get(k, 0), want)
    c.equal("audited", audited, EXPECTED["audited"])
    c.check(set(scopes) <= {cap.get("scope") for cap in caps}, f"declared scopes nobody uses: "
            f"{sorted(set(scopes) - {cap.get('scope') for cap in caps})}")

    c.equal("parameter count", n_params, EXPECTED["params"])
    for t, want in EXPECTED["param_types"].items():
        c.equal(f"{t} parameters", counts["types"].get(t, 0), want)
    c.equal("required parameters", counts["required"], EXPECTED["required"])
    c.equal("parameters with a default", counts["defaults"], EXPECTED["defaults"])
    c.equal("parameters with bounds", counts["bounded"], EXPECTED["bounded"])
    c.equal("parameters with an enum", counts["enums"], EXPECTED["enums"])
    c.check(counts["described"] >= n_params * 9 // 10, f"only {counts['described']} of {n_params} parameters described")

    c.equal("list results", counts["list"], EXPECTED["list_results"])
    c.equal("list results with itemsPath", counts["list_items"], EXPECTED["list_items_path"])
    c.equal("object results", counts["object"], EXPECTED["object_results"])
    c.equal("object results with itemsPath", counts["object_items"], EXPECTED["object_items_path"])

    c.equal("unknown keys", [(k, v) for _, k, v in unknown_keys], [("confirm", True)])

    # The one job: the search capability of the fourth module.
    if c.equal("job capabilities", len(jobs), 1):
        job = ids[jobs[0]]
        c.check(fourth and job.get("module") == fourth[0] and job.get("group") == "search",
                f"the job must be the search of the fourth module, got {jobs[0]}")
        ex = job.get("execution")
        c.check(isinstance(ex, dict) and list(ex.items()) == list(JOB_EXECUTION.items()),
                f"{jobs[0]}: execution {json.dumps(ex)}")
        for k in ("pollInterval", "maxWait"):
            c.check(isinstance(ex, dict) and DURATION_RE.match(str(ex.get(k))), f"{jobs[0]}: {k} is not a duration")
        res = job.get("result") or {}
        c.equal(f"{jobs[0]}: result itemsPath", res.get("itemsPath"), JOB_EXECUTION["resultsField"])
        pnames = [p.get("name") for p in job.get("params", [])]
        c.check(JOB_EXECUTION["idField"] in pnames, f"{jobs[0]}: needs an {JOB_EXECUTION['idField']!r} parameter to resume a job")

    check_telling(c, ids)
    return caps


def check_telling(c, ids):
    for cid, want in TELLING.items():
        cap = ids.get(cid)
        if not c.check(cap is not None, f"missing capability {cid}"):
            continue
        for key in ("action", "risk", "stability", "tenancy", "audit"):
            if key in want:
                c.equal(f"{cid}: {key}", cap.get(key), want[key])
        if "params" in want:
            got = cap.get("params", [])
            c.equal(f"{cid}: parameter names", [p.get("name") for p in got], [p["name"] for p in want["params"]])
            for gp, wp in zip(got, want["params"]):
                for key in ("type", "default", "enum", "min", "max", "description"):
                    if key in wp:
                        c.equal(f"{cid} param {wp['name']}: {key}", gp.get(key), wp[key])
                c.equal(f"{cid} param {wp['name']}: required", gp.get("required", False), wp.get("required", False))
                if "enum" not in wp:
                    c.check("enum" not in gp, f"{cid} param {wp['name']}: unexpected enum")
        if "result" in want:
            r = cap.get("result", {})
            for key in ("kind", "itemsPath", "columns"):
                c.equal(f"{cid}: result {key}", r.get(key), want["result"].get(key))


def main(argv):
    path = pathlib.Path(argv[1]) if len(argv) > 1 else DEFAULT_PATH
    text = path.read_text(encoding="utf-8")
    try:
        doc = json.loads(text, object_pairs_hook=reject_duplicate_keys)
    except ValueError as e:
        print(f"{path}: not valid JSON: {e}", file=sys.stderr)
        return 1

    c = Checker()
    check_layout(c, text)
    scopes = check_root(c, doc)
    module_summaries = check_modules(c, doc)
    caps = check_capabilities(c, doc, scopes, module_summaries)

    if c.failures:
        for f in c.failures:
            print("FAIL", f, file=sys.stderr)
        print(f"{len(c.failures)} check(s) failed", file=sys.stderr)
        return 1

    params = [p for cap in caps for p in cap["params"]]
    by_module = collections.Counter(cap["module"] for cap in caps)
    print(f"{path.name}: manifest {doc['manifestVersion']}, {len(caps)} capabilities in "
          f"{len({(x['module'], x['group']) for x in caps})} groups, {len(params)} parameters, "
          f"{len(doc['scopes'])} scopes")
    print("  modules:   " + ", ".join(f"{m['name']} {by_module[m['name']]}" for m in doc["modules"]))
    print("  risk:      " + ", ".join(f"{k} {v}" for k, v in collections.Counter(x["risk"] for x in caps).most_common()))
    print("  stability: " + ", ".join(f"{k} {v}" for k, v in collections.Counter(x["stability"] for x in caps).most_common()))
    print("  params:    " + ", ".join(f"{k} {v}" for k, v in collections.Counter(p["type"] for p in params).most_common()))
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
