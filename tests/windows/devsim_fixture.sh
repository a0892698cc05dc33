#!/usr/bin/env bash
# Starts (start) or stops (stop) the Linux tarnix-devsim that the Wine tests
# talk to over loopback: Wine runs in this machine's network namespace, so the
# emulator does too, on addresses of 127.77.16.0/24. Usage:
#   devsim_fixture.sh start STATE_DIR DEVSIM CONFIG
#   devsim_fixture.sh stop STATE_DIR
set -euo pipefail
action=$1
state=$2
pidfile=$state/devsim.pid
stop() {
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}
case $action in
  start)
    devsim=$3
    config=$4
    if [ ! -x "$devsim" ]; then
      echo "no tarnix-devsim at $devsim: build the Linux tree's tarnix-devsim (scripts/test-windows does)"
      exit 1
    fi
    mkdir -p "$state"
    stop
    : >"$state/devsim.out"
    "$devsim" --config "$config" --log "$state/devsim.log" </dev/null >"$state/devsim.out" 2>&1 &
    echo $! >"$pidfile"
    for _ in $(seq 100); do
      if grep -q '^READY$' "$state/devsim.out"; then
        exit 0
      fi
      if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        break
      fi
      sleep 0.1
    done
    echo "tarnix-devsim did not get ready:"
    cat "$state/devsim.out"
    stop
    exit 1
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: $0 start STATE_DIR DEVSIM CONFIG | stop STATE_DIR" >&2
    exit 2
    ;;
esac
