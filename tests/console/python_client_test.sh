#!/usr/bin/env bash
# The Python client against a live stack: a private service manager, the sensors service and
# qelvo-console with --token-file in a temporary folder; then clients/python/example_ui_test.py
# runs as a UI test would, and a client holding a wrong token must get the console's refusal as
# a QelvoError naming the route and the status. Skipped (exit 77, reported by
# scripts/test-skips.sh) only when python3 is absent.
# Usage: python_client_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1 src=$2
if ! command -v python3 >/dev/null; then
  printf '%s\n' "python_client_test.sh: Skipped" "python3 is not installed" \
    "[  SKIPPED ] PythonClient.ExampleUiTest (0 ms)"
  exit 77
fi
# Nothing written into the source tree: no bytecode beside the client.
export PYTHONDONTWRITEBYTECODE=1
work=$(mktemp -d)
export QELVO_BINDER_DIR=$work/binder
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$bin/qelvo-servicemanager" --vintf "$src/etc/vintf" & pids+=($!)
"$bin/qelvo-service" wait --timeout 30
"$bin/qelvo-sensors-service" 2>"$work/service.log" & pids+=($!)
"$bin/qelvo-service" wait android.hardware.sensors.ISensors/default --timeout 30

token=$work/token
"$bin/qelvo-console" --port 0 --token-file "$token" >"$work/console.out" & pids+=($!)
for _ in $(seq 300); do grep -q 'http://' "$work/console.out" && break; sleep 0.1; done
url=$(grep -o 'http://[0-9.:]*' "$work/console.out") || { echo "the console did not start"; exit 1; }
[ "$(stat -c %a "$token")" = 600 ] || { echo "token file mode $(stat -c %a "$token")"; exit 1; }

python3 "$src/clients/python/example_ui_test.py" --url "$url" --token-file "$token"

PYTHONPATH=$src/clients/python python3 - "$url" <<'PY'
import sys
from qelvo_client import QelvoClient, QelvoError
try:
    QelvoClient(sys.argv[1], token="0" * 32).describe()
except QelvoError as e:
    assert (e.method, e.route, e.status) == ("GET", "/api/v1/describe", 403), e
    assert e.error == "refused: missing or wrong token", repr(e.error)
    print(f"a wrong token: {e}")
else:
    sys.exit("a wrong token was accepted")
PY
