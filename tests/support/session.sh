# Sourced by the shell tests that run a JACK server and its clients: a scratch
# folder ($work), the processes started ($pids, stopped on exit clients first
# and the server last, each by its own id), their logs and a bounded wait for
# a port. Set session_name before sourcing; a script that must let a client
# end by itself first defines before_cleanup.
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-${session_name:-test}.XXXXXX")
pids=()

session_cleanup() {
  if declare -F before_cleanup >/dev/null; then before_cleanup; fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null
  done
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
    kill -9 "${pids[i]}" 2>/dev/null
    wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap session_cleanup EXIT
trap 'exit 1' INT TERM

# Prints each client's log, for a failure's diagnosis.
logs() {
  for f in "$work"/*.log; do
    [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; }
  done >&2
}

# Waits (at most $1 seconds) until jack_lsp lists port $2.
wait_port() {
  local seconds=$1 port=$2
  for _ in $(seq $((seconds * 10))); do
    jack_lsp 2>/dev/null | grep -qxF "$port" && return 0
    sleep 0.1
  done
  return 1
}
