"""Reading callgrind's output files, for the benchmark scripts beside this one."""
import re


def inclusive_cost(callgrind_out, prefix):
    """Calls of the functions whose name starts with `prefix`, and their inclusive instructions."""
    lines = open(callgrind_out).read().split("\n")
    names = {}  # names are written once, at their first use; later uses give the id only
    calls = cost = 0
    callee = None
    for i, line in enumerate(lines):
        m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?", line)
        if m:
            if m.group(3):
                names[m.group(2)] = m.group(3)
            callee = names.get(m.group(2), "") if m.group(1) == "cfn" else None
        elif line.startswith("calls=") and callee and callee.startswith(prefix):
            calls += int(line.split("=")[1].split()[0])
            cost += int(lines[i + 1].split()[1])
    return calls, cost
