# Sourced by scripts that need the Secret Service: starts a throw-away, unlocked gnome-keyring in the
# current session bus (the caller runs inside `dbus-run-session`). Sets XDG_DATA_HOME to the keyring's
# folder, which the caller removes (KEYRING_HOME).

# Waits until the session's Secret Service owns its bus name (asked of the bus itself, since a
# request to the service would start another instance) and its default collection is unlocked. When
# it is not, says why on standard error.
secret_service_ready() {
  local reply owned=""
  for _ in $(seq 100); do
    reply="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>&1 || true)"
    case "$reply" in *"boolean true"*) owned=1 && break ;; esac
    sleep 0.1
  done
  if [ -z "$owned" ]; then
    echo "the Secret Service did not take its name on the session bus within 10 s; the bus answered: $(keyring_bounded "$reply")" >&2
    return 1
  fi
  reply="$(dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>&1 || true)"
  case "$reply" in *"boolean false"*) return 0 ;; esac
  echo "the keyring's default collection is not unlocked; the Secret Service answered: $(keyring_bounded "$reply")" >&2
  return 1
}

# The end of a tool's output, at most 2000 bytes, for an error message.
keyring_bounded() {
  printf '%s' "$1" | tail -c 2000
}

# Says on standard error that the keyring did not come up ($1), followed by the end of what the bus
# and gnome-keyring wrote meanwhile (the file $2), which says why.
keyring_failure() {
  echo "$1" >&2
  if [ -s "$2" ]; then
    echo "--- the bus's and gnome-keyring's output (its end):" >&2
    tail -c 2000 "$2" >&2
  fi
}

# Starts the keyring; returns 1, saying why, when it does not come up unlocked.
start_throwaway_keyring() {
  local started log
  KEYRING_HOME="$(mktemp -d)"
  export XDG_DATA_HOME="$KEYRING_HOME"
  log="$KEYRING_HOME/start.log"
  # The password only unlocks this run's throw-away login keyring. The daemon claims its bus name
  # only after it has printed its environment: a request sent earlier would start a second, locked
  # instance through bus activation.
  if ! started="$(printf 'test-session\n' | gnome-keyring-daemon --unlock --components=secrets 2>"$log")"; then
    keyring_failure "gnome-keyring-daemon failed" "$log"
    return 1
  fi
  eval "$started"
  secret_service_ready 2>>"$log" || {
    keyring_failure "gnome-keyring did not come up unlocked" "$log"
    return 1
  }
}

# Starts a session bus of its own, with an unlocked throw-away keyring on it, for one person of a demo
# or a test (two designers on one machine keep their sign-ins apart, as two users' sessions would).
# $1: a folder for the keyring's files; $2, when given, the bus's socket file (a bus started again
# on it has the same address, as a session that comes back does). Sets PRIVATE_BUS (the bus address)
# and PRIVATE_BUS_PID.
start_private_keyring_session() {
  # gnome-keyring now and then leaves its bus while it unlocks on a loaded machine ("Message recipient
  # disconnected"): a second session is tried before the failure is told.
  start_private_keyring_session_once "$@" 2>/dev/null || start_private_keyring_session_once "$@"
}

start_private_keyring_session_once() {
  local folder="$1" listen="unix:dir=$1" pidfile log
  if [ -n "${2:-}" ]; then
    rm -f "$2"
    listen="unix:path=$2"
  fi
  mkdir -p "$folder" || return 1
  pidfile="$folder/dbus.pid"
  log="$folder/start.log"
  PRIVATE_BUS_PID=""
  # The bus's socket lives in the folder, so a bus that is killed leaves nothing in the system's
  # temporary folder.
  if ! PRIVATE_BUS="$(dbus-daemon --session --address="$listen" --fork --print-address=1 --print-pid=3 \
    3>"$pidfile" 2>"$log")" || [ -z "$PRIVATE_BUS" ]; then
    keyring_failure "the session bus did not start" "$log"
    return 1
  fi
  PRIVATE_BUS_PID="$(cat "$pidfile")"
  if ! (
    export DBUS_SESSION_BUS_ADDRESS="$PRIVATE_BUS" XDG_DATA_HOME="$folder"
    started="$(printf 'private-session\n' | gnome-keyring-daemon --unlock --components=secrets 2>>"$log")" || {
      echo "gnome-keyring-daemon failed with status $?" >>"$log"
      exit 1
    }
    eval "$started"
    secret_service_ready 2>>"$log"
  ); then
    # The keyring, if it started, ends with its bus.
    kill "$PRIVATE_BUS_PID" 2>/dev/null || true
    keyring_failure "gnome-keyring did not come up unlocked on the session bus $PRIVATE_BUS" "$log"
    return 1
  fi
}

# Ends every program that serves on the current session bus (the services the bus started on request,
# such as the GVfs daemons, and the keyring), by the process id the bus gives for each of its names,
# and waits until they are gone (at most 30 s, for a loaded machine): ended while their bus is still
# there, they leave quietly, where one that outlives its bus says on the terminal that it can no
# longer reach it.
end_session_services() {
  local bus=(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus)
  local names name pid alive pids=()
  names="$("${bus[@]}" org.freedesktop.DBus.ListNames 2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p')" || return 0
  for name in $names; do
    [ "$name" = org.freedesktop.DBus ] && continue
    pid="$("${bus[@]}" org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null |
      sed -n 's/^ *uint32 \([0-9]*\)$/\1/p')" || true
    if [ -n "$pid" ] && [ "$pid" != "$$" ] && [[ " ${pids[*]} " != *" $pid "* ]]; then pids+=("$pid"); fi
  done
  [ "${#pids[@]}" -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 300); do
    alive=""
    # A program that ended but was not yet reaped by its parent (a zombie) is gone.
    for pid in "${pids[@]}"; do
      case "$(ps -o stat= -p "$pid" 2>/dev/null || true)" in "" | Z*) ;; *) alive=1 ;; esac
    done
    [ -z "$alive" ] && return 0
    sleep 0.1
  done
}

# For a test script that runs itself inside a session of its own (it exports TESSEL_SESSION_STARTER=$$
# before `exec dbus-run-session -- "$0"`, so the session's first process is its parent): on exit, the
# session's services end before the bus does, then the throw-away keyring's folder (KEYRING_HOME) goes.
# A script inside a session that is not its own leaves the session's services alone.
end_test_session_on_exit() {
  TEST_SESSION_OWN=""
  if [ "${TESSEL_SESSION_STARTER:-}" = "$PPID" ]; then TEST_SESSION_OWN=1; fi
  unset TESSEL_SESSION_STARTER
  trap end_test_session EXIT
}
end_test_session() {
  if [ -n "${TEST_SESSION_OWN:-}" ]; then end_session_services; fi
  if [ -n "${KEYRING_HOME:-}" ]; then rm -rf "$KEYRING_HOME"; fi
}
