"""Prints the benchmark figures as one Markdown table, from Google Benchmark JSON and the writers'
JSON lines: each paired ratio with its 95 % interval beside the A/A row of the same run."""
import json
import sys


def runs(path):
    with open(path) as f:
        report = json.load(f)
    found = {}
    for run in report["benchmarks"]:
        if run.get("run_type") == "iteration" and not run.get("error_occurred"):
            found[run["run_name"]] = run
    return found, report["context"]


def ratio(run):
    return f"{run['ratio']:.3f} [{run['ratio_low']:.3f}, {run['ratio_high']:.3f}]"


def main(cost_path, store_path, writers_path=None, record_path=None, forwarding_path=None, tracing_path=None):
    cost, context = runs(cost_path)
    store, _ = runs(store_path)
    rows = []

    def add(figure, value, noise="", goal=""):
        rows.append((figure, value, noise, goal))

    def paired(runs_of, name, label, goal="", aa=None):
        run = runs_of.get(name)
        if run is None:
            return
        floor = runs_of.get(aa) if aa else None
        add(label, f"{ratio(run)} ({run['b_us']:.2f} us / {run['a_us']:.2f} us)",
            ratio(floor) if floor else "", goal)

    for op in ("CheckIn", "LayoutActuals"):
        paired(cost, f"Paired{op}/plugin_over_direct/iterations:1", f"{op}, scripted client: plug-in / direct time",
               aa=f"Paired{op}/direct_over_direct/iterations:1")
        plugin, direct = cost.get("Plugin" + op), cost.get("Direct" + op)
        if plugin and direct:
            add(f"{op}, scripted client: heap allocations per operation, plug-in / direct",
                f"{plugin['allocs/op']:.0f} / {direct['allocs/op']:.0f}", "",
                "<= 32" if op == "CheckIn" else "<= 89")

    sizes = [s for s in (1000, 100000, 1000000, 10000000)
             if f"RandomLatency/objects:{s}" in store]
    for size in sizes:
        paired(store, f"PairedLayoutRandom/plugin_over_direct/objects:{size}/iterations:1",
               f"hasLayoutActuals, random schematics, {size:,} objects: plug-in / direct", "<= 1.05",
               f"PairedLayoutRandom/direct_over_direct/objects:{size}/iterations:1")
    for size in sizes:
        run = store[f"RandomLatency/objects:{size}"]
        add(f"layout query made directly, random schematics, {size:,} objects: p50 / p90",
            f"{run['p50_us']:.1f} us / {run['p90_us']:.1f} us")
    for size in sizes[1:]:
        paired(store, f"PairedGrowth/objects:{size}/iterations:1",
               f"layout query, random schematics, at {size:,} / at 1,000 objects", "<= 2" if size >= 1000000 else "")
    paired(store, "PairedStateLookup/remembered_over_locked/iterations:1",
           "a Session's state found by the stand-in: remembered by the thread / through the locked table",
           aa="PairedStateLookup/locked_over_locked/iterations:1")
    for size in (1000, 100000, 1000000):
        for search in range(4):
            paired(store, f"PairedSearch/standin_over_sqlite/objects:{size}/search:{search}/iterations:1",
                   f"search {search + 1}, {size:,} objects: stand-in / hand-written SQLite client", "<= 1.1",
                   f"PairedSearch/sqlite_over_sqlite/objects:{size}/search:{search}/iterations:1")
    paired(store, "PairedCheckIn/plugin_over_direct/objects:100000/iterations:1",
           "checkInDesign of one object, 100,000 objects: plug-in / direct", "<= 1.05",
           "PairedCheckIn/direct_over_direct/objects:100000/iterations:1")

    if record_path:
        record, _ = runs(record_path)
        paired(record, "PairedRecording/recorded_over_plain/iterations:1",
               "qelext-host, one layout query against the stand-in: through the recorders / plain",
               aa="PairedRecording/plain_over_plain/iterations:1")

    for path, what, goal in ((forwarding_path, "not recording", "<= 1.02"), (tracing_path, "recording", "<= 1.15")):
        if path:
            cost_of, _ = runs(path)
            paired(cost_of, "PairedRecorders/recorders_over_plain/iterations:1",
                   f"hasLayoutActuals in the host's process, 1,000 objects, {what}: through the recorders / plain",
                   goal, "PairedRecorders/plain_over_plain/iterations:1")

    if writers_path:
        with open(writers_path) as f:
            for line in f:
                run = json.loads(line)
                n = run["writers"]
                label = f"{n} writer{'s' if n > 1 else ''} and {run['readers']} readers, {run['seconds']:.0f} s"
                add(f"check-ins per second, {label}", f"{run['checkins_per_second']:.0f}")
                add(f"check-in wait p50 / p99 / worst, {label}",
                    f"{run['wait_p50_ms']:.2f} / {run['wait_p99_ms']:.1f} / {run['wait_max_ms']:.0f} ms", "",
                    "worst < 1000 ms" if n == 16 else "")
                add(f"check-ins of the least / most served writer, {label}",
                    f"{run['fewest_per_writer']} / {run['most_per_writer']} (mean {run['mean_per_writer']:.0f})", "",
                    "least >= mean / 2" if n == 16 else "")
                add(f"reader search p99 / worst while writing, {label}",
                    f"{run['read_p99_ms']:.2f} / {run['read_max_ms']:.1f} ms")
                add(f"failed calls, {label}", f"{run['failures']}", "", "0")

    print(f"Machine: {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
          f"load average {context.get('load_avg')}")
    print()
    print("| figure | value: median ratio [95 % interval] (times) | noise floor: A/A ratio | goal |")
    print("|---|---|---|---|")
    for figure, value, noise, goal in rows:
        print(f"| {figure} | {value} | {noise} | {goal} |")


if __name__ == "__main__":
    main(*sys.argv[1:7])
