#!/usr/bin/env python3
"""Writes the export samples under etc/traces/ from our own model: qelvo-sim's values for
etc/scenarios/portrait-landscape.json (seed 7), 0 to 4 s at 25 Hz, converted into the Sensor
Logger, phyphox and GNSS Logger layouts as docs/scenarios.md ("Traces") reads them.

Usage: scripts/trace-samples.py QELVO_SIM   (e.g. build/dev/bin/qelvo-sim)
"""
import json
import math
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "etc", "traces")
EPOCH_NS = 1765843200_000000000  # the Sensor Logger clock: ns since 1970
BOOT_NS = 86_400_000_000_000     # the GNSS Logger clock: ns since boot, a day up


def samples(sim):
    out = subprocess.run(
        [sim, "--seed", "7", "--scenario",
         os.path.join(ROOT, "etc", "scenarios", "portrait-landscape.json"),
         "--from", "0", "--to", "4", "--step", "0.04", "--format", "jsonl"],
        check=True, capture_output=True, text=True).stdout.splitlines()
    return [json.loads(line) for line in out[1:]]


def f(v):
    return "%.9g" % v


def pose_deg(q):
    """Azimuth, pitch, roll (degrees) as the platform reads them back from the rotation."""
    x, y, z, w = q
    r1 = 2 * (x * y - z * w)
    r4 = 1 - 2 * (x * x + z * z)
    r6 = 2 * (x * z - y * w)
    r7 = 2 * (y * z + x * w)
    r8 = 1 - 2 * (x * x + y * y)
    return (math.degrees(math.atan2(r1, r4)), math.degrees(math.asin(max(-1, min(1, -r7)))),
            math.degrees(math.atan2(-r6, r8)))


def write(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", newline="") as out:
        out.write("\n".join(lines) + "\n")


def sensor_logger(rows):
    d = os.path.join(OUT, "sensor-logger")
    for name, key in [("TotalAcceleration", "accel"), ("Accelerometer", "linear_accel"),
                      ("Gravity", "gravity"), ("Gyroscope", "gyro"), ("Magnetometer", "mag")]:
        lines = ["time,seconds_elapsed,z,y,x"]
        for r in rows:
            x, y, z = r[key]
            lines.append("%d,%s,%s,%s,%s" % (EPOCH_NS + round(r["t"] * 1e9), f(r["t"]),
                                             f(z), f(y), f(x)))
        write(os.path.join(d, name + ".csv"), lines)
    lines = ["time,seconds_elapsed,qz,qy,qx,qw,roll,pitch,yaw"]
    for r in rows:
        x, y, z, w = r["quat"]
        az, pitch, roll = pose_deg(r["quat"])
        lines.append("%d,%s,%s,%s,%s,%s,%s,%s,%s" % (
            EPOCH_NS + round(r["t"] * 1e9), f(r["t"]), f(z), f(y), f(x), f(w),
            f(math.radians(roll)), f(math.radians(pitch)), f(math.radians(az))))
    write(os.path.join(d, "Orientation.csv"), lines)


def phyphox(rows):
    d = os.path.join(OUT, "phyphox")
    for name, key, label in [("Accelerometer", "accel", "Acceleration %s (m/s^2)"),
                             ("Linear Acceleration", "linear_accel",
                              "Linear Acceleration %s (m/s^2)"),
                             ("Gyroscope", "gyro", "Gyroscope %s (rad/s)"),
                             ("Magnetometer", "mag", "Magnetic field %s (\u00b5T)")]:
        head = ['"Time (s)"'] + ['"%s"' % (label % a) for a in "xyz"]
        if key == "accel":
            head.append('"Absolute acceleration (m/s^2)"')
        lines = [",".join(head)]
        for r in rows:
            v = r[key]
            cells = [f(r["t"])] + [f(c) for c in v]
            if key == "accel":
                cells.append(f(math.sqrt(sum(c * c for c in v))))
            lines.append(",".join(cells))
        write(os.path.join(d, name + ".csv"), lines)


def gnss_logger(rows):
    lines = [
        "# ",
        "# Header Description:",
        "# ",
        "# Version: v3.0.5.6 Platform: 14 Manufacturer: Qelvo Model: synthetic",
        "# ",
        "# Fix,Provider,LatitudeDegrees,LongitudeDegrees,AltitudeMeters,SpeedMps,"
        "AccuracyMeters,BearingDegrees,UnixTimeMillis,elapsedRealtimeNanos",
        "# ",
        "# UncalAccel,utcTimeMillis,elapsedRealtimeNanos,UncalAccelXMps2,UncalAccelYMps2,"
        "UncalAccelZMps2,BiasXMps2,BiasYMps2,BiasZMps2",
        "# ",
        "# UncalGyro,utcTimeMillis,elapsedRealtimeNanos,UncalGyroXRadPerSec,UncalGyroYRadPerSec,"
        "UncalGyroZRadPerSec,DriftXRadPerSec,DriftYRadPerSec,DriftZRadPerSec",
        "# ",
        "# UncalMag,utcTimeMillis,elapsedRealtimeNanos,UncalMagXMicroT,UncalMagYMicroT,"
        "UncalMagZMicroT,BiasXMicroT,BiasYMicroT,BiasZMicroT",
        "# ",
        "# OrientationDeg,utcTimeMillis,elapsedRealtimeNanos,yawDeg,rollDeg,pitchDeg",
        "# ",
    ]
    # Constant biases the log carries beside the uncalibrated values; the reader takes them off.
    bias = {"UncalAccel": (0.02, -0.01, 0.03), "UncalGyro": (0.001, -0.002, 0.0005),
            "UncalMag": (3.0, -2.0, 5.0)}
    for i, r in enumerate(rows):
        ns = BOOT_NS + round(r["t"] * 1e9)
        utc = EPOCH_NS // 1_000_000 + round(r["t"] * 1e3)
        for tag, key in [("UncalAccel", "accel"), ("UncalGyro", "gyro"), ("UncalMag", "mag")]:
            b = bias[tag]
            v = [r[key][k] + b[k] for k in range(3)]
            lines.append("%s,%d,%d,%s" % (tag, utc, ns, ",".join(f(c) for c in v + list(b))))
        az, pitch, roll = pose_deg(r["quat"])
        lines.append("OrientationDeg,%d,%d,%s,%s,%s" % (utc, ns, f(az), f(roll), f(pitch)))
        if i % 25 == 0:
            lines.append("Fix,GPS,48.137154,11.576124,519.0,0.0,4.0,0.0,%d,%d" % (utc, ns))
    write(os.path.join(OUT, "gnss-logger", "gnss_log.txt"), lines)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    rows = samples(sys.argv[1])
    sensor_logger(rows)
    phyphox(rows)
    gnss_logger(rows)


if __name__ == "__main__":
    main()
