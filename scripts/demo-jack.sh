# The JACK server of `scripts/demo --native`, sourced by scripts/demo.
#
# demo_jack_start: when a server answers (JACK_DEFAULT_SERVER's, else the default one, which may
# be PipeWire's), the demo uses it and touches nothing of it. Otherwise it starts jackd with its
# dummy back-end at 48 kHz under a name of its own (tarn-demo-0 .. tarn-demo-3, each held by a
# lock so that two demos never share one), points JACK_DEFAULT_SERVER at it and waits until it
# answers. demo_jack_stop stops a server it started by its process id and removes the shared
# objects that server left; a user's server is left alone.

demo_jack_pid=""
demo_jack_name=""
demo_jack_lock=""

demo_jack_answers() {
  jack_wait -c ${1:+-s "$1"} 2>/dev/null | grep -qx running
}

demo_jack_start() {
  if demo_jack_answers "${JACK_DEFAULT_SERVER:-}"; then
    echo "demo: using the running JACK server \"${JACK_DEFAULT_SERVER:-default}\""
    return 0
  fi
  local i fd lock
  for i in 0 1 2 3; do
    # Lock files any user may take: the names are the machine's, not one user's.
    lock="/tmp/tarn-demo-jack-$i.lock"
    if [ ! -e "$lock" ]; then (umask 0 && : >>"$lock") 2>/dev/null || true; fi
    { exec {fd}<"$lock"; } 2>/dev/null || continue
    if flock -n "$fd"; then
      demo_jack_name="tarn-demo-$i"
      demo_jack_lock="$fd"
      break
    fi
    exec {fd}>&-
  done
  if [ -z "$demo_jack_name" ]; then
    echo "demo: no JACK server runs, and the demo's own server names are all in use" >&2
    return 1
  fi
  # Ended with the script even if the script is killed.
  JACK_NO_AUDIO_RESERVATION=1 setpriv --pdeathsig TERM \
    jackd --no-realtime -n "$demo_jack_name" -d dummy -r 48000 -p 256 \
    >"${1:-/dev/null}" 2>&1 &
  demo_jack_pid=$!
  export JACK_DEFAULT_SERVER="$demo_jack_name"
  local tries=0
  until demo_jack_answers "$demo_jack_name"; do
    if ! kill -0 "$demo_jack_pid" 2>/dev/null || ((++tries > 100)); then
      echo "demo: jackd (dummy back-end) did not start${1:+; see $1}" >&2
      demo_jack_stop
      return 1
    fi
    sleep 0.1
  done
  echo "demo: started jackd with its dummy back-end as JACK server \"$demo_jack_name\" (pid $demo_jack_pid)"
}

demo_jack_stop() {
  [ -n "$demo_jack_pid" ] || return 0
  kill -TERM "$demo_jack_pid" 2>/dev/null || true
  local tries=0
  while kill -0 "$demo_jack_pid" 2>/dev/null && ((++tries <= 50)); do sleep 0.1; done
  kill -KILL "$demo_jack_pid" 2>/dev/null || true
  wait "$demo_jack_pid" 2>/dev/null || true
  # What this server alone left: its segments and its clients' semaphores; and the user's JACK
  # metadata folder when no other server of the user runs.
  rm -f /dev/shm/"jack_${demo_jack_name}_"* /dev/shm/jack_sem.*_"${demo_jack_name}"_* 2>/dev/null || true
  if ! pgrep -u "$(id -u)" -x jackd >/dev/null 2>&1 && ! pgrep -u "$(id -u)" -x pipewire >/dev/null 2>&1; then
    rm -rf "/dev/shm/jack_db-$(id -u)" 2>/dev/null || true
  fi
  demo_jack_pid=""
  if [ -n "$demo_jack_lock" ]; then exec {demo_jack_lock}>&-; fi
  demo_jack_lock=""
}
