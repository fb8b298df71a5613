#!/usr/bin/env python3
"""An example a UI test can start from: drives the sensors through a running qelvo-console and
checks what the service then reports. Exit status 0 when every check holds, 1 otherwise (2 for
a bad argument).

    qelvo-console --token-file "$dir/token" &
    clients/python/example_ui_test.py --url http://127.0.0.1:8470 --token-file "$dir/token"

Steps: describe the service, hold the device in a pose, play a shipped scenario, wait until the
framework listens to the accelerometer and gravity, shake the device and wait for the shake to
end, record one second of what the console streams, and check that the recording comes from the
shake on the same device and carries events in time order.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qelvo_client import QelvoClient, QelvoError, QelvoTimeout  # noqa: E402


def run(client, scenario, seconds):
    """The failed checks, as lines (none: all passed)."""
    failed = []

    described = client.describe()
    if "unavailable" in described:
        return [f"the service cannot be steered: {described['unavailable']}"]
    seed = described["seed"]
    print(f"device: seed {seed}, source {described['source']}, mode {described['mode']}")

    client.pose(30, 10, -20)
    source = client.describe()["source"]
    if source != "pose":
        failed.append(f"after pose the source is {source!r}, not 'pose'")

    if scenario not in client.scenarios():
        return failed + [f"{scenario} is not among the shipped scenarios"]
    client.shipped_scenario(scenario)
    source = client.describe()["source"]
    if not source.startswith("scenario:"):
        failed.append(f"after loading {scenario} the source is {source!r}")

    # What a UI test does around a shake: the screen under test listens (here the console's
    # own stream has the sensors on), the device shakes, the test waits for the shake to end.
    client.wait_active([1, 4], min_rate=10, timeout=30)
    client.gesture("shake", duration_s=1.0, until_done=True, timeout=60)
    source = client.describe()["source"]
    if source != "gesture:shake":
        failed.append(f"after the shake the source is {source!r}, not 'gesture:shake'")

    recording = client.record(seconds)
    header = recording.header
    if header.get("seed") != seed:
        failed.append(f"the recording's seed is {header.get('seed')}, the device's {seed}")
    if header.get("source") != source:
        failed.append(f"the recording's source is {header.get('source')!r}, not {source!r}")
    if not recording.events:
        failed.append("the recording holds no events")
    for handle in recording.handles():
        stamps = [e["timestamp"] for e in recording.events if e["sensorHandle"] == handle]
        if any(b <= a for a, b in zip(stamps, stamps[1:])):
            failed.append(f"sensor {handle}: timestamps out of order")

    counts = ", ".join(f"{h}: {recording.count(h)}" for h in recording.handles())
    print(f"recorded {len(recording.events)} events over {seconds} s from {source} "
          f"(per sensor {counts or 'none'})")
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--url", default=os.environ.get("QELVO_CONSOLE_URL",
                                                        "http://127.0.0.1:8470"),
                        help="the console's address (default $QELVO_CONSOLE_URL or %(default)s)")
    parser.add_argument("--token-file", default=os.environ.get("QELVO_TOKEN_FILE"),
                        help="the file qelvo-console --token-file wrote "
                             "(default $QELVO_TOKEN_FILE)")
    parser.add_argument("--scenario", default="walk.json", help="a shipped scenario's name")
    parser.add_argument("--seconds", type=float, default=1.0, help="how long to record")
    args = parser.parse_args()
    if not args.token_file:
        parser.error("--token-file is needed (or QELVO_TOKEN_FILE)")

    try:
        client = QelvoClient(args.url, token_file=args.token_file)
        failed = run(client, args.scenario, args.seconds)
    except (QelvoError, QelvoTimeout, OSError, ValueError, KeyError) as e:
        failed = [f"{type(e).__name__}: {e}"]
    for line in failed:
        print(f"FAIL: {line}", file=sys.stderr)
    print("example_ui_test: " + ("passed" if not failed else f"{len(failed)} check(s) failed"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
