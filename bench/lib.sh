# shellcheck shell=bash
# What the benchmark scripts share; sourced by each of them first, never run
# on its own. It sets `here` (the sourcing script's directory) and `repo`.
export LC_ALL=C  # EPOCHREALTIME and awk must agree on the decimal point

# shellcheck disable=SC2034  # for the sourcing script
here=$(cd "$(dirname "${BASH_SOURCE[1]}")" && pwd)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Configures a build directory with the benchmarks; further cmake arguments
# may follow.
bench_configure() {
  cmake -S "$repo" -B "$1" -DMORVANE_BENCH=ON "${@:2}" >/dev/null
}

# A new build directory is a Release one; an existing one keeps its type.
bench_configure_release() {
  if [[ -f $1/CMakeCache.txt ]]; then
    bench_configure "$1"
  else
    bench_configure "$1" -DCMAKE_BUILD_TYPE=Release
  fi
}

# Figures of a Debug build say little about the program users get.
note_build_type() {
  local type
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$1/CMakeCache.txt" 2>/dev/null || true)
  if [[ $type != Release && $type != RelWithDebInfo ]]; then
    echo "note: $1 is a '${type:-default}' build; figures of an optimised build differ" >&2
  fi
}

as_root() { if ((EUID == 0)); then "$@"; else sudo "$@"; fi; }

# Sets nginx_bin, installing nginx and curl (which tells when nginx is up)
# when either is missing.
find_nginx() {
  nginx_bin=$(command -v nginx || true)
  [[ -z $nginx_bin && -x /usr/sbin/nginx ]] && nginx_bin=/usr/sbin/nginx
  if [[ -z $nginx_bin ]] || ! command -v curl >/dev/null; then
    echo "== installing nginx-light and curl"
    as_root apt-get update -qq
    as_root apt-get install -y -qq nginx-light curl >/dev/null ||
      as_root apt-get install -y -qq nginx curl >/dev/null
    nginx_bin=/usr/sbin/nginx
  fi
}

# Writes SIZE_MIB MiB of random bytes to WORK/www/NAME. nginx started as root
# hands its workers to an unprivileged user, which must be able to read it.
write_served_file() {
  local work=$1 name=$2 size_mib=$3
  chmod 755 "$work"
  mkdir -p "$work/www"
  head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/$name"
  chmod 644 "$work/www/$name"
}

# Serves WORK/www with nginx on a free loopback port and waits until NAME
# answers there. Sets nginx_pid (the caller stops it) and url. CONNECTIONS
# bounds the connections open at once; further arguments are lines added to
# the http block.
start_nginx() {
  local work=$1 name=$2 connections=$3 line extra=
  shift 3
  for line in "$@"; do extra+="  $line"$'\n'; done
  mkdir -p "$work/logs" "$work/tmp"
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections $connections; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp/body;
  proxy_temp_path $work/tmp/proxy;
  fastcgi_temp_path $work/tmp/fastcgi;
  uwsgi_temp_path $work/tmp/uwsgi;
  scgi_temp_path $work/tmp/scgi;
  default_type application/octet-stream;
${extra}  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
}
CONF
  "$nginx_bin" -p "$work" -e "$work/logs/error.log" -c "$work/nginx.conf" &
  # shellcheck disable=SC2034  # the caller stops it
  nginx_pid=$!
  url=http://127.0.0.1:$port/$name
  for _ in $(seq 100); do
    curl -s -o /dev/null -r 0-0 "$url" && break
    sleep 0.1
  done
  curl -s -f -o /dev/null -r 0-0 "$url" || { echo "nginx did not come up" >&2; cat "$work/logs/error.log" >&2; exit 1; }
}
