"""A client of qelvo-console's versioned HTTP API (docs/api.md), standard library only.

    client = QelvoClient("http://127.0.0.1:8470", token_file="/run/user/1000/qelvo.token")
    client.describe()["seed"]
    client.pose(30, 10, -20)
    client.shipped_scenario("walk.json")
    recording = client.record(1.0)

Every call is one request to /api/v1/...; a refusal, a failed call or an unreachable console
raises QelvoError carrying the method, the route, the HTTP status and the answer's body.
"""

import json
import pathlib
import time
import urllib.error
import urllib.request

API_VERSION = 1
API_ROOT = "/api/v1"
TOKEN_HEADER = "X-Qelvo-Token"


class QelvoError(Exception):
    """A call the console refused or could not answer.

    method, route: the request ("POST", "/api/v1/pose"). status: the HTTP status, or None when
    no answer came (the console is not reachable). body: the answer's text (a JSON object
    {"ok": false, "error": ...} for a refused control, a line of text for a refused request),
    or the reason nothing came. error: the "error" field when the body has one, else the body.
    """

    def __init__(self, method, route, status, body):
        self.method = method
        self.route = route
        self.status = status
        self.body = body
        self.error = body.strip()
        try:
            parsed = json.loads(body)
            if isinstance(parsed, dict) and isinstance(parsed.get("error"), str):
                self.error = parsed["error"]
        except ValueError:
            pass
        where = "no answer" if status is None else f"HTTP {status}"
        super().__init__(f"{method} {route}: {where}: {self.error}")


class QelvoTimeout(Exception):
    """A wait (wait_done, wait_active) that did not see what it waited for in time."""


class Recording:
    """A recording in the file format of `qelvo-sensorctl record`: a header line
    {"seed", "source", "scenario", "pump_start_ns"}, then one JSON object per event."""

    def __init__(self, text):
        self.text = text
        lines = [line for line in text.splitlines() if line.strip()]
        self.header = json.loads(lines[0]) if lines else {}
        self.events = [json.loads(line) for line in lines[1:]]

    def handles(self):
        """The sensor handles with at least one event, sorted."""
        return sorted({e["sensorHandle"] for e in self.events})

    def count(self, handle):
        return sum(1 for e in self.events if e["sensorHandle"] == handle)


class QelvoClient:
    """One console: `base_url` is the address it prints ("http://127.0.0.1:8470"). The token
    is given as `token` or read from `token_file` (what `qelvo-console --token-file PATH`
    writes); exactly one of them. Calls block up to `timeout` seconds each."""

    def __init__(self, base_url, token=None, token_file=None, timeout=30.0):
        if (token is None) == (token_file is None):
            raise ValueError("give exactly one of token and token_file")
        if token_file is not None:
            token = pathlib.Path(token_file).read_text(encoding="ascii").strip()
        if not token:
            raise ValueError("the token is empty")
        self.base_url = base_url.rstrip("/")
        self.timeout = timeout
        self._token = token

    # The API itself.

    def index(self):
        """{"version": 1, "routes": [{"method", "path"}, ...]}."""
        return self._get("")

    def status(self):
        """The console's connection to the service and its sensors."""
        return self._get("/status")

    def describe(self):
        """The service's state (seed, source, mode, pump_start_ns, t, scenario, params, ...),
        or {"unavailable": reason} when the service has no control interface."""
        return self._get("/describe")

    def pose(self, azimuth, pitch, roll, over=0.0):
        """Holds the device in a pose (degrees), now or reached over `over` seconds."""
        return self._post("/pose", {"azimuth": azimuth, "pitch": pitch, "roll": roll,
                                    "over": over})

    def handheld(self):
        """Back to the hand-held model."""
        return self._post("/handheld", {})

    def scenarios(self):
        """The names of the scenarios the console ships."""
        return self._get("/scenarios")

    def shipped_scenario(self, name):
        """Plays a shipped scenario by its name (one of scenarios())."""
        return self._post("/scenario", {"name": name})

    def scenario(self, source):
        """Plays a scenario given as its JSON text or as the path of a local file (its text is
        sent; a `replay` segment's trace cannot be, use qelvo-sensorctl for those)."""
        if isinstance(source, pathlib.PurePath) or not source.lstrip().startswith("{"):
            source = pathlib.Path(source).read_text(encoding="utf-8")
        return self._call("POST", "/scenario-upload", source.encode("utf-8"))

    def enable(self, handle, enabled=True):
        return self._post("/enable", {"handle": handle, "enabled": enabled})

    def rate(self, handle, hz):
        return self._post("/rate", {"handle": handle, "hz": hz})

    def flush(self, handle):
        return self._post("/flush", {"handle": handle})

    def fault(self, sensor, kind, duration_s, **keys):
        """Starts one fault now on a service serving a device profile (docs/profiles.md)."""
        return self._post("/fault", dict(keys, sensor=sensor, kind=kind, duration_s=duration_s))

    def gesture(self, kind, duration_s=0.0, intensity=1.0, until_done=False, timeout=None):
        """Plays a built-in gesture (shake, tilt, turn, flip, walk) from where the device is; with
        until_done, returns once it has played (wait_done)."""
        answer = self._post("/gesture", {"kind": kind, "duration_s": duration_s,
                                         "intensity": intensity})
        if until_done:
            self.wait_done(timeout if timeout is not None else (duration_s or 5.0) + 30.0)
        return answer

    def wait_done(self, timeout=60.0):
        """Returns describe once the scenario, pose or gesture playing has played once
        (describe's "timeline": done); QelvoTimeout after `timeout` seconds."""
        end = time.monotonic() + timeout
        while True:
            described = self.describe()
            timeline = described.get("timeline") or {}
            if timeline.get("done") is True:
                return described
            if time.monotonic() >= end:
                raise QelvoTimeout(f"not done after {timeout:g} s: t {timeline.get('t')} of "
                                   f"{timeline.get('duration_s')} s")
            time.sleep(0.05)

    def wait_active(self, handles, min_rate=0.0, timeout=30.0):
        """Returns describe once the framework has every sensor of `handles` on at `min_rate`
        Hz or faster (describe's "active"), as qelvo-sensorctl wait-active does; QelvoTimeout
        naming what is short after `timeout` seconds."""
        end = time.monotonic() + timeout
        while True:
            described = self.describe()
            periods = {e["handle"]: e["period_ns"] for e in described.get("active", [])}
            short = []
            for h in handles:
                if h not in periods:
                    short.append(f"{h} off")
                    continue
                hz = 1e9 / periods[h] if periods[h] > 0 else float("inf")
                if hz < min_rate * (1 - 1e-9):
                    short.append(f"{h} at {hz:.4g} Hz")
            if not short:
                return described
            if time.monotonic() >= end:
                raise QelvoTimeout(f"not active after {timeout:g} s: " + ", ".join(short))
            time.sleep(0.05)

    def dynamic(self, name, connected):
        """Connects or disconnects a profile's dynamic sensor by name or handle."""
        return self._post("/dynamic", {"name": str(name), "connected": connected})

    def record_start(self):
        return self._post("/record/start", {})

    def record_stop(self):
        return self._post("/record/stop", {})

    def recording(self):
        """The recording so far (also while it runs)."""
        return Recording(self._call("GET", "/record").decode("utf-8"))

    def record(self, seconds):
        """Records what the console streams for `seconds` and returns it."""
        self.record_start()
        try:
            time.sleep(seconds)
        finally:
            self.record_stop()
        return self.recording()

    # One request each.

    def _get(self, route):
        return json.loads(self._call("GET", route))

    def _post(self, route, body):
        return json.loads(self._call("POST", route, json.dumps(body).encode("utf-8")))

    def _call(self, method, route, data=None):
        """The answer's body for `method` on API_ROOT + `route`; QelvoError otherwise."""
        path = API_ROOT + route
        request = urllib.request.Request(self.base_url + path, data=data, method=method)
        request.add_header(TOKEN_HEADER, self._token)
        if data is not None:
            request.add_header("Content-Type", "application/json")
        try:
            with urllib.request.urlopen(request, timeout=self.timeout) as answer:
                return answer.read()
        except urllib.error.HTTPError as e:
            raise QelvoError(method, path, e.code,
                             e.read().decode("utf-8", errors="replace")) from None
        except (urllib.error.URLError, OSError) as e:
            reason = getattr(e, "reason", e)
            raise QelvoError(method, path, None, str(reason)) from None
