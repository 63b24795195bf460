#!/usr/bin/env bash
# Starts a throwaway SSH server on this machine (127.0.0.1 only) with a demo
# login, and prints what to type into SFTP Prellix's connection dialog.
# Press Ctrl+C to stop it; everything it created is removed again.
#
#   scripts/demo_server.sh            # as root: a demo account with a password
#   scripts/demo_server.sh            # as a normal user: your own account, by key
#   DEMO_PORT=2222 scripts/demo_server.sh
set -euo pipefail

SSHD=/usr/sbin/sshd
if [ ! -x "$SSHD" ] || ! command -v ssh-keygen >/dev/null; then
  echo "The OpenSSH server is not installed. Install it with:" >&2
  echo "  sudo apt-get install --no-install-recommends openssh-server" >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/prellix-demo-XXXXXX")
chmod 755 "$dir"
sshd_pid=""
created_user=""

# Runs once on every way out (Ctrl+C, TERM, a closed terminal, an error, the
# server ending), whether or not anyone ever logged in. Each step is tried
# even when the one before fails, so nothing is left behind.
cleanup() {
  set +e
  trap '' INT TERM HUP
  if [ -n "$sshd_pid" ]; then
    # The sessions first (children of this server), then the server itself.
    pkill -TERM -P "$sshd_pid" 2>/dev/null
    kill "$sshd_pid" 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
  fi
  if [ -n "$created_user" ]; then
    # A session may take a moment to end; the account goes once it has.
    for _ in $(seq 20); do
      userdel -r "$created_user" >/dev/null 2>&1 && break
      sleep 0.25
    done
    id "$created_user" >/dev/null 2>&1 && echo "Could not remove the account $created_user" >&2
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
# Asked to stop is a normal end.
trap 'exit 0' INT TERM HUP

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

ssh-keygen -q -t ed25519 -N "" -f "$dir/host_ed25519"
: >"$dir/authorized_keys"
chmod 644 "$dir/authorized_keys"

if [ "$(id -u)" -eq 0 ]; then
  # A demo account of its own, with a fresh random password.
  user=prellixdemo
  password=$(head -c 12 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 14)
  if ! id "$user" >/dev/null 2>&1; then
    useradd -m -s /bin/sh "$user"
    created_user=$user
  fi
  echo "$user:$password" | chpasswd
  mkdir -p /run/sshd
  auth_lines="PasswordAuthentication yes"
else
  # sshd run by a normal user can only log that user in, and only by key.
  user=$(id -un)
  ssh-keygen -q -t ed25519 -N "" -C "prellix-demo" -f "$dir/demo_key"
  cat "$dir/demo_key.pub" >>"$dir/authorized_keys"
  auth_lines="PasswordAuthentication no"
fi

start_on() {
  cat >"$dir/sshd_config" <<CONFIG
Port $1
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
UsePAM no
StrictModes no
PermitRootLogin no
PubkeyAuthentication yes
$auth_lines
KbdInteractiveAuthentication no
Subsystem sftp internal-sftp
CONFIG
  "$SSHD" -D -e -f "$dir/sshd_config" 2>"$dir/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 50); do
    port_free "$1" || return 0
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$sshd_pid" 2>/dev/null
  wait "$sshd_pid" 2>/dev/null || true
  sshd_pid=""
  return 1
}

port=${DEMO_PORT:-2222}
started=""
for candidate in $(seq "$port" $((port + 50))); do
  if port_free "$candidate" && start_on "$candidate"; then
    port=$candidate
    started=yes
    break
  fi
done
if [ -z "$started" ]; then
  echo "Could not start the demo server:" >&2
  cat "$dir/sshd.log" >&2
  exit 1
fi

cat <<INFO
A demo SSH server is running on this machine. In SFTP Prellix press "Connect"
and fill in the connection dialog:

  Host / IP : 127.0.0.1
  Port      : $port
  Username  : $user
INFO
if [ "$(id -u)" -eq 0 ]; then
  cat <<INFO
  Method    : Password
  Password  : $password

Same login on the command line: ssh -p $port $user@127.0.0.1
INFO
else
  cat <<INFO
  Method    : Private Key
  Key file  : $dir/demo_key   (Browse private key file…; no passphrase)

Same login on the command line: ssh -p $port -i "$dir/demo_key" $user@127.0.0.1
INFO
fi
cat <<INFO

Then press "Test Connection" and, once it succeeds, "Connect".
Press Ctrl+C here to stop the server; the demo login is removed with it.
INFO
wait "$sshd_pid"
