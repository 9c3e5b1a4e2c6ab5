"""The example hosts' verdict on what they recorded, read from their summary."""

import re


def reported_loss(summary):
    """Whether a host's summary reports a loss: lost periods, packets the node's sinks did not
    play as they were sent, or the engine's shared heap running short. A gap in a transfer is
    allowed only then."""
    return any(re.search(said, summary) for said in (
        r"lost periods\s+reported", r"lost periods\s+the node's reports: (?!none)",
        r"lost-period flag\s+raised at [1-9]", r"late packets\s+\d",
        r"studio's packets\s+the engine's", r"counted, (play|record)\s+\d"))


def recorded_verdict(summary):
    """(fault or None, the exit code the verdict asks for) of the summary's "recorded by the
    host" line. A loaded machine may lose periods, or packets on their way back; what the host
    then reports lost may be missing from the record, but what arrives must still be the
    programme."""
    verdict = re.search(r"recorded by the host\s+(.*)", summary)
    lost = reported_loss(summary)
    apart = "bit-exact apart from the losses reported"
    fault = None
    if not verdict or not (verdict[1].startswith("bit-exact, all") or
                           (lost and verdict[1].startswith(apart))):
        fault = f"recorded: {verdict[1] if verdict else 'no verdict'}"
    return fault, 0 if verdict and verdict[1].startswith("bit-exact, all") else 1


def last_summary(text):
    """A host's output from its last summary on; empty without one."""
    starts = [m.start() for m in re.finditer(r"^summary", text, re.M)]
    return text[starts[-1]:] if starts else ""
