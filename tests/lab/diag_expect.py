#!/usr/bin/env python3
"""diag_expect.py TABLE REPORT.json [NATDISCOVERY_OUTPUT...]

Checks a diagnosis report (linksurvey --json) against a scenario's table of expectations, and
the NAT behaviour it reports against what coturn's turnutils_natdiscovery saw from the same
client. Prints one line per expectation (ok / FAIL) and exits 1 when any failed.

The table has one expectation a line ('#' starts a comment):
  path=value     the report's value at path equals value
  path!=value    it does not
  advice~id      one piece of advice has that id;  advice!~id  none has
  natdiscovery=no-answer
                 turnutils_natdiscovery got no answer (no STUN server); without this line
                 its mapping and filtering must agree with nat.mapping and nat.filtering
A path is keys and list indexes joined by dots (nat.mapping, advice.0.id, servers.roles.relay).
A value is JSON when it reads as JSON (null, true, 1, "text"), else the text itself. The lines
status=N and log=NAME are the runner's (exit status, expected log) and are skipped here.
"""

import json
import re
import sys

RUNNER_KEYS = ("status", "log")

# turnutils_natdiscovery's verdicts, as the report names the behaviours.
NATDISCOVERY_MAPPING = [
    ("No NAT! (Endpoint Independent Mapping)", "none"),
    ("NAT with Endpoint Independent Mapping!", "endpoint-independent"),
    ("NAT with Address Dependent Mapping!", "address-dependent"),
    ("NAT with Address and Port Dependent Mapping!", "address-and-port-dependent"),
]
NATDISCOVERY_FILTERING = [
    ("NAT with Endpoint Independent Filtering!", "endpoint-independent"),
    ("NAT with Address Dependent Filtering!", "address-dependent"),
    ("NAT with Address and Port Dependent Filtering!", "address-and-port-dependent"),
]


def parse_value(text):
    try:
        return json.loads(text)
    except ValueError:
        return text


_MISSING = object()


def lookup(report, path):
    value = report
    for part in path.split("."):
        if isinstance(value, list) and re.fullmatch(r"\d+", part):
            index = int(part)
            value = value[index] if index < len(value) else _MISSING
        elif isinstance(value, dict):
            value = value.get(part, _MISSING)
        else:
            value = _MISSING
        if value is _MISSING:
            return _MISSING
    return value


def show(value):
    return "(missing)" if value is _MISSING else json.dumps(value, ensure_ascii=False)


def read_table(path):
    rules = []
    with open(path, encoding="utf-8") as table:
        for number, line in enumerate(table, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            match = re.fullmatch(r"([A-Za-z0-9_.]+)\s*(!=|=|!~|~)\s*(.*)", line)
            if not match:
                sys.exit(f"{path}:{number}: not an expectation: {line}")
            rules.append(match.groups())
    return rules


def natdiscovery_finding(outputs, table):
    """The behaviour every run of turnutils_natdiscovery agreed on, or a note why none."""
    found = set()
    for output in outputs:
        names = [name for text, name in table if text in output]
        # Bound to the client's own address, natdiscovery says "No NAT!" after its first test
        # and still goes on to print the mapping its second test saw: no NAT is its finding.
        if "none" in names:
            names = ["none"]
        found.add(names[0] if len(names) == 1 else None)
    if len(found) == 1 and None not in found:
        return found.pop(), None
    return None, "natdiscovery gave no single answer: " + ", ".join(sorted(map(str, found)))


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    rules = read_table(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as file:
        report = json.load(file)
    outputs = []
    for name in sys.argv[3:]:
        with open(name, encoding="utf-8", errors="replace") as file:
            outputs.append(file.read())

    failures = 0

    def verdict(ok, what):
        nonlocal failures
        print(("ok   " if ok else "FAIL ") + what)
        failures += 0 if ok else 1

    advice_ids = [piece.get("id") for piece in report.get("advice", [])]
    natdiscovery_expected = "agree"
    for path, op, text in rules:
        if path in RUNNER_KEYS and op == "=":
            continue
        if path == "natdiscovery" and op == "=":
            natdiscovery_expected = text
            continue
        if op in ("~", "!~"):
            if path != "advice":
                sys.exit(f"'~' is for advice ids only: {path}{op}{text}")
            present = text in advice_ids
            verdict(present == (op == "~"),
                    f"advice {'has' if op == '~' else 'lacks'} {text} (advice: {advice_ids})")
            continue
        want = parse_value(text)
        got = lookup(report, path)
        if op == "=":
            verdict(got is not _MISSING and got == want and type(got) is type(want),
                    f"{path} = {show(want)} (got {show(got)})")
        else:
            verdict(got != want, f"{path} != {show(want)} (got {show(got)})")

    if not outputs:
        return 1 if failures else 0
    if natdiscovery_expected == "no-answer":
        answered = [o for o in outputs
                    if any(text in o for text, _ in NATDISCOVERY_MAPPING + NATDISCOVERY_FILTERING)]
        verdict(not answered, "natdiscovery got no answer, as without a STUN server")
    elif natdiscovery_expected == "agree":
        tool_mapping = lookup(report, "nat.mapping")
        tool_filtering = lookup(report, "nat.filtering")
        mapping, note = natdiscovery_finding(outputs, NATDISCOVERY_MAPPING)
        verdict(note is None and mapping == tool_mapping,
                f"natdiscovery's mapping {mapping} agrees with nat.mapping {show(tool_mapping)}"
                + (f" ({note})" if note else ""))
        filtering, note = natdiscovery_finding(outputs, NATDISCOVERY_FILTERING)
        # Without a NAT the report says that nothing filters as `none`; natdiscovery, which
        # only sees its answers come in, says endpoint-independent.
        agrees = filtering == tool_filtering or (
            tool_mapping == "none" and tool_filtering == "none"
            and filtering == "endpoint-independent")
        verdict(note is None and agrees,
                f"natdiscovery's filtering {filtering} agrees with nat.filtering "
                f"{show(tool_filtering)}" + (f" ({note})" if note else ""))
    else:
        sys.exit(f"natdiscovery={natdiscovery_expected}: expected no-answer")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
