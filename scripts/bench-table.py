"""Prints the benchmark figures and ratios as one Markdown table, from Google Benchmark JSON."""
import json
import sys


def medians(path):
    with open(path) as f:
        report = json.load(f)
    found = {}
    for run in report["benchmarks"]:
        if run.get("aggregate_name") == "median":
            found[run["run_name"]] = run
    return found, report["context"]


def main(cost_path, store_path, writers_path=None):
    cost, context = medians(cost_path)
    store, _ = medians(store_path)
    rows = []

    def time_us(runs, name):
        run = runs[name]
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[run["time_unit"]]
        return run["real_time"] * scale

    def add(figure, value, goal=""):
        rows.append((figure, value, goal))

    for op in ("CheckIn", "LayoutActuals"):
        plugin, direct = cost["Plugin" + op], cost["Direct" + op]
        add(f"{op}, scripted client: plug-in / direct time",
            f"{time_us(cost, 'Plugin' + op):.2f} us / {time_us(cost, 'Direct' + op):.2f} us")
        add(f"{op}, scripted client: heap allocations per operation, plug-in / direct",
            f"{plugin['allocs/op']:.0f} / {direct['allocs/op']:.0f}")

    sizes = (1000, 100000, 1000000)
    for label, plugin, direct in (("hasLayoutActuals, actuals present", "PluginLayoutActuals/present",
                                   "DirectLayoutActuals/present"),
                                  ("hasLayoutActuals, no actuals", "PluginLayoutActuals/absent",
                                   "DirectLayoutActuals/absent"),
                                  ("checkInDesign", "PluginCheckIn", "DirectCheckIn")):
        for size in sizes:
            p = time_us(store, f"{plugin}/objects:{size}")
            d = time_us(store, f"{direct}/objects:{size}")
            add(f"{label}, {size:,} objects: plug-in / direct", f"{p:.1f} us / {d:.1f} us = {p / d:.3f}",
                "<= 1.05")

    for label, name in (("present", "PluginLayoutActuals/present"), ("absent", "PluginLayoutActuals/absent")):
        big = time_us(store, f"{name}/objects:1000000")
        small = time_us(store, f"{name}/objects:1000")
        add(f"hasLayoutActuals ({label}) at 1,000,000 / at 1,000 objects", f"{big / small:.3f}", "<= 2")

    for size in sizes:
        for search in range(4):
            s = time_us(store, f"StandInSearch/objects:{size}/search:{search}")
            q = time_us(store, f"SqliteSearch/objects:{size}/search:{search}")
            add(f"search {search + 1}, {size:,} objects: stand-in / SQLite", f"{s:.2f} us / {q:.2f} us = {s / q:.3f}",
                "<= 1.2")

    for threads in (1, 4):
        run = store[f"ConcurrentCheckIns/objects:100000/real_time/threads:{threads}"]
        add(f"durable check-ins per second, {threads} writer{'s' if threads > 1 else ''}",
            f"{run['items_per_second']:.0f}")

    if writers_path:
        with open(writers_path) as f:
            for line in f:
                run = json.loads(line)
                n = run["writers"]
                label = f"{n} writer{'s' if n > 1 else ''} and {run['readers']} readers, {run['seconds']:.0f} s"
                add(f"check-ins per second, {label}", f"{run['checkins_per_second']:.0f}")
                add(f"check-in wait p50 / p99 / worst, {label}",
                    f"{run['wait_p50_ms']:.2f} / {run['wait_p99_ms']:.1f} / {run['wait_max_ms']:.0f} ms",
                    "worst < 1000 ms" if n == 16 else "")
                add(f"check-ins of the least / most served writer, {label}",
                    f"{run['fewest_per_writer']} / {run['most_per_writer']} (mean {run['mean_per_writer']:.0f})",
                    "least >= mean / 2" if n == 16 else "")
                add(f"reader search p99 / worst while writing, {label}",
                    f"{run['read_p99_ms']:.2f} / {run['read_max_ms']:.1f} ms")
                add(f"failed calls, {label}", f"{run['failures']}", "0")

    print(f"Machine: {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
          f"load average {context.get('load_avg')}")
    print()
    print("| figure | value | goal |")
    print("|---|---|---|")
    for figure, value, goal in rows:
        print(f"| {figure} | {value} | {goal} |")


if __name__ == "__main__":
    main(*sys.argv[1:4])
