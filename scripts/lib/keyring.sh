# Sourced by scripts that need the Secret Service: starts a throw-away, unlocked gnome-keyring in the
# current session bus (the caller runs inside `dbus-run-session`). Sets XDG_DATA_HOME to the keyring's
# folder, which the caller removes (KEYRING_HOME).

# Waits until the session's Secret Service owns its bus name (asked of the bus itself, since a
# request to the service would start another instance) and its default collection is unlocked.
secret_service_ready() {
  local reply
  for _ in $(seq 100); do
    reply="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null || true)"
    case "$reply" in *"boolean true"*) break ;; esac
    sleep 0.1
  done
  reply="$(dbus-send --session --print-reply --dest=org.freedesktop.secrets \
    /org/freedesktop/secrets/aliases/default org.freedesktop.DBus.Properties.Get \
    string:org.freedesktop.Secret.Collection string:Locked 2>/dev/null || true)"
  case "$reply" in *"boolean false"*) return 0 ;; *) return 1 ;; esac
}

# Starts the keyring; returns 1 when it does not come up unlocked.
start_throwaway_keyring() {
  KEYRING_HOME="$(mktemp -d)"
  export XDG_DATA_HOME="$KEYRING_HOME"
  # The password only unlocks this run's throw-away login keyring. The daemon claims its bus name
  # only after it has printed its environment: a request sent earlier would start a second, locked
  # instance through bus activation.
  eval "$(printf 'test-session\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
  secret_service_ready
}

# Starts a session bus of its own, with an unlocked throw-away keyring on it, for one person of a demo
# or a test (two designers on one machine keep their sign-ins apart, as two users' sessions would).
# $1: a folder for the keyring's files. Sets PRIVATE_BUS (the bus address) and PRIVATE_BUS_PID.
start_private_keyring_session() {
  local folder="$1" pidfile
  mkdir -p "$folder"
  pidfile="$folder/dbus.pid"
  # The bus's socket lives in the folder, so a bus that is killed leaves nothing in the system's
  # temporary folder.
  PRIVATE_BUS="$(dbus-daemon --session --address="unix:dir=$folder" --fork --print-address=1 --print-pid=3 \
    3>"$pidfile" 2>/dev/null)"
  PRIVATE_BUS_PID="$(cat "$pidfile")"
  (
    export DBUS_SESSION_BUS_ADDRESS="$PRIVATE_BUS" XDG_DATA_HOME="$folder"
    eval "$(printf 'private-session\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
    secret_service_ready
  )
}
