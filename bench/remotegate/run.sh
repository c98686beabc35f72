#!/usr/bin/env bash
# Load test of Remotegate beside nginx on the same machine, in the same run.
#
# 1. Idle connections: a listener's "status", one request after another,
#    while 1,000 connections from 50 loopback addresses (127.0.0.2 to .51,
#    20 each, what one address may hold) are open and send nothing: its
#    median, p99 and the replies; and the server's resident memory per idle
#    connection (resident memory with them held less before, over the
#    connections it took; then over 4,000 more, for a figure with more
#    weight; the kernel's socket objects are not in it).
#    With a second build folder, the same for that build beside it (e.g. the
#    code as it was before a change).
# 2. Like with like: Remotegate's static file against nginx's static file
#    (the same file of the same folder, nginx with one worker as Remotegate
#    has one thread, sendfile on as Debian's own configuration has it), with
#    a keep-alive client and with one connection per request ("Connection:
#    close", nginx with keep-alive off) for the style sheet, and with one
#    connection per request for a file of 6 KB and one of 1 MiB. Remotegate
#    closes after every reply whatever the client asks, so its keep-alive
#    client reconnects for each request. Interleaved rounds, every figure
#    printed (with the server's CPU time per request), then the medians
#    and their ratios. NGINX_SENDFILE=off gives nginx its own default
#    (reading files into its buffers) instead. nginx keeps no access log
#    (Remotegate logs every file request into its window's list);
#    NGINX_ACCESS_LOG=on gives it the one Debian's configuration has, a line
#    written to a file for every request.
# 3. The rest, once: the JSON "status" rate; memory after the first 1,000
#    requests and after all of them; "status" with 200 clients against 100;
#    a listener's "status" while four connections guess passwords; memory
#    while 95 clients ask for an 8 MB picture and never read it; the "suche"
#    medians on 100,000 tracks (bench_webserver_data).
# 4. Under attack (bench/remotegate/attacks.py), this build and the other
#    one in interleaved rounds, each run on a fresh copy of the same data
#    folder with the default limits, a listener polling its status beside
#    every attack: slow readers of an 8 MB picture in waves, a steady slow
#    reader of an 80 MB picture, guesses from 200 addresses while the admin
#    logs in, 1,000 large unfinished bodies, a status flood from addresses
#    beyond the admission (the server's CPU time per refused and per
#    admitted request); and the CPU time of a search ("suche"). Then:
#    clients that drop a large download (does the server live?), a flood of
#    guesses from fresh addresses that each leave after 50 ms while the
#    admin logs in, the time to refuse an existing and a missing name,
#    10,000 slow readers beyond the descriptors, and four attacks at once
#    (waves, guesses, bodies, the refused-address flood). Then: five guest
#    searches from one IPv6 /64 (does it take one place of the admission?),
#    first logins of six users during a flood of guesses from fresh IPv4
#    addresses and /64s, the CPU per refusal over 53,000 fresh /64s, and one
#    guest sending objects of 76,000 members or commands echoed as 3 MB
#    to itself while it reads nothing. Last, 20 slow readers of the 8 MB
#    picture, or 20 slowly sent requests, from the listener's own address
#    (a NAT), each opened again when closed, while users log in there for
#    the first time. The users user1 to user6 are added to the data folder
#    for these.
#
#   bench/remotegate/run.sh [build] [seconds per run] [rounds] [other build]
#
# ATTACKS in the environment names the attacks of part 4 to run (all
# twenty-three unless set, e.g. ATTACKS="guesses flood"; "none" is the
# listener without an attack, for its figures beside the others'). PARTS
# names the parts to run (default "1 2 3 4"). KINDS names the runs of part 2
# (default "rg-keep ng-keep rg-close ng-close rg-6k ng-6k rg-1m ng-1m", and
# with another build og-keep og-close og-6k og-1m), e.g. KINDS="rg-6k ng-6k".
#
# The attacks "net64", "slots64", "firstlogins" and "refusals" send from
# many addresses of 2001:db8::/32, which loopback takes only with a local
# route for them: for them the script runs in a network namespace of its
# own (as root, with unshare and ip), where the route changes nothing
# outside; without those they are left out.
#
# Needs `make bench` (for the "suche" figures) and the Debian packages wrk and
# nginx (nginx-light is enough). Everything runs on loopback in a temporary
# folder and is removed at the end.
set -euo pipefail
all_attacks="none waves steady guesses bodies flood suche drops fresh names budget all net64 pictures echo anonjson
  slots64 firstlogins refusals members echo3 sharedreaders sharedsenders"
attacks=$(echo ${ATTACKS:-$all_attacks})
v6_attacks="net64 slots64 firstlogins refusals"
needs_v6=""
for a in $v6_attacks; do [[ " $attacks " == *" $a "* ]] && needs_v6=1; done
if [ -n "$needs_v6" ] && [ -z "${REMOTEGATE_NETNS:-}" ]; then
  if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
    exec unshare -n env REMOTEGATE_NETNS=1 bash -c \
      'ip link set lo up && ip -6 route add local 2001:db8::/32 dev lo && exec "$0" "$@"' "$0" "$@"
  fi
  echo "$v6_attacks need root, unshare and ip: left out" >&2
  for a in $v6_attacks; do attacks=$(echo " $attacks " | sed "s/ $a / /"); done
fi
build=$(cd "${1:-build}" && pwd)
secs=${2:-10}
rounds=${3:-3}
other=${4:+$(cd "$4" && pwd)}
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool is missing" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
NGINX_SENDFILE=${NGINX_SENDFILE:-on}
NGINX_ACCESS_LOG=${NGINX_ACCESS_LOG:-off}

tmp=$(mktemp -d)
rg_pid=""; ng_pid=""; data_home="$tmp/data"
cleanup() {
  [ -n "$rg_pid" ] && kill "$rg_pid" 2>/dev/null || true
  [ -n "$ng_pid" ] && kill "$ng_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rg_port=$(free_port); ng_port=$(free_port)

# Remotegate on a data folder of its own (made once, used by each build).
mkdir -p "$tmp/etc" "$tmp/data/Tavolier/Image" "$tmp/run"
chmod 700 "$tmp/run"
printf '[Software\\gorvex\\Tavolier4]\nAppPathConfig=user.normal\n' > "$tmp/etc/registry.ini"
cp "$build/bin/tavolier.ini" "$tmp/data/Tavolier/tavolier4.ini"
sed -i "s/^\[Value\]\$/[Value]\nserver.port=$rg_port/" "$tmp/data/Tavolier/tavolier4.ini"
# wrk's clients all come from 127.0.0.1: that one address may hold every
# connection here (the default of 20 per address would refuse the rest). The
# idle connections of part 1 come from 50 addresses and keep to 20 each.
sed -i "s/^\[Global\]\$/[Global]\nRemotegate.SlotsPerAddress=1000/" "$tmp/data/Tavolier/tavolier4.ini"
head -c $((8 * 1024 * 1024)) /dev/urandom > "$tmp/data/Tavolier/Image/big.jpg"

start_remotegate() { # $1: build folder
  QT_QPA_PLATFORM=offscreen TAVOLIER_SYSCONFDIR="$tmp/etc" XDG_DATA_HOME="$data_home" \
    XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" \
    "$1/bin/Remotegate" > "$tmp/remotegate.out" 2>&1 &
  rg_pid=$!
  # (A loaded machine may take a while to start it.)
  for _ in $(seq 600); do grep -q "listens on" "$tmp/remotegate.out" 2>/dev/null && break; sleep 0.1; done
  grep -q "listens on" "$tmp/remotegate.out" || {
    echo "Remotegate ($1) did not start within 60 s: $(kill -0 "$rg_pid" 2>/dev/null && echo running || echo ended)" >&2
    cat "$tmp/remotegate.out"; exit 1; }
}
# (An attack may have ended the server already.)
stop_remotegate() { kill "$rg_pid" 2>/dev/null || true; wait "$rg_pid" 2>/dev/null || true; rg_pid=""; }
rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$rg_pid/status"; }

# Part 1, for one build: the listener polls for the run's seconds (at least
# 50 polls, each given up after 5 s) while the idle connections are held.
idle_figures() { # $1: label
  python3 - "$rg_port" "$rg_pid" "$secs" "$1" <<'PY'
import base64, http.client, os, socket, sys, time
port, pid, secs, label = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), sys.argv[4]
def rss():
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmRSS"):
            return int(line.split()[1])
def descriptors():
    return len(os.listdir("/proc/%s/fd" % pid))
def hold(count, network, addresses, wait):
    """count idle connections, from addresses network.2 and on; how many the
    server took within wait seconds (a server may leave them waiting in the
    kernel's queue)."""
    fds = descriptors()
    held = []
    for k in range(count):
        s = socket.socket()
        s.bind(("%s.%d" % (network, 2 + k % addresses), 0))
        s.settimeout(5)
        s.connect(("127.0.0.1", port))
        held.append(s)
    end = time.time() + wait
    while descriptors() < fds + count and time.time() < end:
        time.sleep(0.05)
    return held, descriptors() - fds
before_rss = rss()
held, taken = hold(1000, "127.0.0", 50, 5)
held_rss = rss()
auth = {"Authorization": "Basic " + base64.b64encode(b"guest:lobby").decode(), "Content-Type": "application/json"}
times, answers = [], {}
end = time.perf_counter() + secs
while time.perf_counter() < end or len(times) < 50:
    t0 = time.perf_counter()
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        c.request("POST", "/api", body='{"command":"status"}', headers=auth)
        status = c.getresponse().status
        c.close()
    except OSError:
        status = "none"
    times.append((time.perf_counter() - t0) * 1000)
    answers[status] = answers.get(status, 0) + 1
open_now = 0
for s in held:
    s.setblocking(False)
    try:
        open_now += s.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        open_now += 1
    except OSError:
        pass
    s.close()
times.sort()
print("%-8s status while 1,000 idle connections from 50 addresses are held: median %.2f ms, p99 %.2f ms, "
      "%d polls, answers %s" % (label, times[len(times) // 2], times[int(len(times) * 0.99)], len(times), answers))
print("%-8s memory: %d kB before, %d kB with them held: %.2f kB per connection the server took "
      "(it took %d of the 1,000; %d still open after the polls)"
      % (label, before_rss, held_rss, (held_rss - before_rss) / max(1, taken), taken, open_now))
# A thousand records are a few hundred kB, within what the allocator may
# reuse of memory freed before: 4,000 more (from 200 further addresses) give
# the figure more weight. Only where the server took the first 1,000.
if taken >= 1000:
    base_rss = rss()
    more, more_taken = hold(4000, "127.0.1", 200, 10)
    print("%-8s memory: %d kB more for %d more idle connections: %.2f kB per idle connection"
          % (label, rss() - base_rss, more_taken, (rss() - base_rss) / max(1, more_taken)))
    for s in more:
        s.close()
PY
}

parts=" ${PARTS:-1 2 3 4} "
want() { [[ $parts == *" $1 "* ]]; }

want 1 && echo "== 1. A listener's status while 1,000 idle connections are held (target p99 20 ms)"
start_remotegate "$build"
admin_password=$(sed -n 's/.*"admin" created with the password: //p' "$tmp/remotegate.out")
want 1 && idle_figures "this"
stop_remotegate
# The data folder as the first start left it, for the runs of part 4: with
# the default share of connections per address and an 80 MB picture.
cp -a "$tmp/data" "$tmp/template"
sed -i '/^Remotegate.SlotsPerAddress=/d' "$tmp/template/Tavolier/tavolier4.ini"
head -c $((80 * 1024 * 1024)) /dev/zero > "$tmp/template/Tavolier/Image/huge.jpg"
# Six more users with the permission "login", for first logins (the server
# hashes a password it finds in the clear when it loads the users).
python3 - "$tmp/template/Tavolier/tavolier.mdb" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
# The station's text order (without regard to case), for the index on the
# names: these names are plain ASCII.
db.create_collation("JETTEXT", lambda a, b: (a.lower() > b.lower()) - (a.lower() < b.lower()))
for n in range(1, 7):
    db.execute("insert into WebUsers (UserName, UserPasswort, PermLogin, PermAll, PermMix, PermPlay, "
               "PermTalkover, PermShowPlaylist, SystemUser) values (?, ?, -1, 0, 0, 0, 0, 0, 0)",
               ("user%d" % n, "pw-user%d" % n))
db.commit()
PY
if [ -n "$other" ] && want 1; then
  start_remotegate "$other"
  idle_figures "other"
  stop_remotegate
fi

start_remotegate "$build"
webroot="$tmp/data/Tavolier/Webserver"
file=tavolier.css
# Files of 6 KB and of 1 MiB beside it.
head -c 4608 /dev/urandom | base64 -w 0 > "$webroot/static6k.html"
head -c $((786432)) /dev/urandom | base64 -w 0 > "$webroot/static1m.html"
chmod -R a+rX "$tmp"  # nginx's worker reads the files as another user

# nginx serving the same folder: one worker, as Remotegate has one thread.
mkdir -p "$tmp/nginx"
cat > "$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $( [ "$NGINX_ACCESS_LOG" = on ] && echo "$tmp/nginx/access.log" || echo off );
  client_body_temp_path $tmp/nginx; proxy_temp_path $tmp/nginx; fastcgi_temp_path $tmp/nginx;
  uwsgi_temp_path $tmp/nginx; scgi_temp_path $tmp/nginx;
  types { text/css css; text/html html; }
  sendfile $NGINX_SENDFILE; tcp_nopush on;
  server { listen 127.0.0.1:$ng_port; root $webroot; keepalive_timeout \$KEEPALIVE; }
}
CONF
start_nginx() { # $1: keep-alive seconds (0: one request per connection)
  sed "s/\\\$KEEPALIVE/$1/" "$tmp/nginx/nginx.conf" > "$tmp/nginx/run.conf"
  "$nginx_bin" -c "$tmp/nginx/run.conf" -g 'daemon off;' &
  ng_pid=$!
  for _ in $(seq 50); do (echo > "/dev/tcp/127.0.0.1/$ng_port") 2>/dev/null && break; sleep 0.1; done
}
stop_nginx() { kill "$ng_pid"; wait "$ng_pid" 2>/dev/null || true; ng_pid=""; }

auth="Authorization: Basic $(printf 'guest:lobby' | base64)"
cat > "$tmp/status.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"command":"status"}'
wrk.headers["Content-Type"] = "application/json"
LUA
total=0
# CPU time (user and system, clock ticks) a process has used.
ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
# One wrk run: prints "label rps p99 requests errors" and, with cpu_pid set
# to the serving process, its CPU time per request; hands "label|rps|n|us"
# back.
cpu_pid=""
measure() { # $1 label, then wrk arguments
  local label=$1; shift
  local out rps p99 n errs before us=""
  before=$( [ -n "$cpu_pid" ] && ticks "$cpu_pid" || echo 0)
  out=$(wrk -t2 -c100 -d"${secs}s" --latency "$@")
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  n=$(awk '/requests in/ {print $1}' <<<"$out")
  errs=$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' <<<"$out")
  [ -n "$cpu_pid" ] && us=$(awk -v t="$(( $(ticks "$cpu_pid") - before ))" -v hz="$(getconf CLK_TCK)" -v n="$n" \
    'BEGIN {printf "%.1f", t / hz * 1e6 / (n > 0 ? n : 1)}')
  printf '%-44s %10s req/s   p99 %8s   (%s requests) %s%s\n' "$label" "$rps" "$p99" "$n" \
    "${us:+$us us of server CPU each }" "$errs" >&2
  echo "$label|$rps|$n|$us"
}

# The first 1,000 requests (half status, half the file) from 100 clients at
# once, then the memory.
python3 - "$rg_port" "$file" <<'PY'
import base64, http.client, sys, threading
port, name = int(sys.argv[1]), sys.argv[2]
auth = {"Authorization": "Basic " + base64.b64encode(b"guest:lobby").decode()}
def client(k):
    for i in range(10):
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        if (k + i) % 2:
            c.request("GET", "/" + name, headers=auth)
        else:
            c.request("POST", "/api", body='{"command":"status"}', headers={**auth, "Content-Type": "application/json"})
        c.getresponse().read()
        c.close()
threads = [threading.Thread(target=client, args=(k,)) for k in range(100)]
for t in threads: t.start()
for t in threads: t.join()
PY
first=$(rss)

if want 2; then
echo
echo "== 2. Static files ($file; 6 KB and 1 MiB with one request per connection), Remotegate against nginx,"
echo "   $rounds interleaved rounds of ${secs}s, 100 clients; nginx: sendfile $NGINX_SENDFILE, access log $NGINX_ACCESS_LOG"
echo "   ($(df -T "$tmp" | awk 'NR==2 {print $2}') file system)"
results="$tmp/results"
: > "$results"
close=(-H "Connection: close")
# Each build is started afresh on the same folder before it is measured, and
# warmed up for a second (its first login's password check, the file's
# first read), in this shell, not in a command substitution, so that its
# process is this shell's.
serve_with() { # $1 build folder
  stop_remotegate; start_remotegate "$1"
  python3 - "$rg_port" "$file" <<'PY'
import base64, http.client, sys
c = http.client.HTTPConnection("127.0.0.1", int(sys.argv[1]), timeout=60)
c.request("GET", "/" + sys.argv[2], headers={"Authorization": "Basic " + base64.b64encode(b"guest:lobby").decode()})
assert c.getresponse().status == 200
PY
  wrk -t2 -c100 -d1s -H "$auth" "http://127.0.0.1:$rg_port/$file" >/dev/null
}
kinds=(${KINDS:-rg-keep ng-keep rg-close ng-close rg-6k ng-6k rg-1m ng-1m})
[ -n "$other" ] && [ -z "${KINDS:-}" ] && kinds+=(og-keep og-close og-6k og-1m)
for r in $(seq "$rounds"); do
  # Each round in another order, so no server always runs first.
  shift_by=$(( (r - 1) % ${#kinds[@]} ))
  order=("${kinds[@]:$shift_by}" "${kinds[@]:0:$shift_by}")
  echo "-- round $r: load $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  for what in "${order[@]}"; do
    case $what in
      rg-keep) serve_with "$build"; cpu_pid=$rg_pid
               line=$(measure "round $r Remotegate static, keep-alive client" -H "$auth" "http://127.0.0.1:$rg_port/$file") ;;
      rg-close) serve_with "$build"; cpu_pid=$rg_pid
                line=$(measure "round $r Remotegate static, Connection: close" -H "$auth" "${close[@]}" "http://127.0.0.1:$rg_port/$file") ;;
      og-keep) serve_with "$other"; cpu_pid=$rg_pid
               line=$(measure "round $r other build static, keep-alive client" -H "$auth" "http://127.0.0.1:$rg_port/$file") ;;
      og-close) serve_with "$other"; cpu_pid=$rg_pid
                line=$(measure "round $r other build static, Connection: close" -H "$auth" "${close[@]}" "http://127.0.0.1:$rg_port/$file") ;;
      ng-keep) start_nginx 65; cpu_pid=$(pgrep -P "$ng_pid" | head -1)
               line=$(measure "round $r nginx static, keep-alive" "http://127.0.0.1:$ng_port/$file"); stop_nginx ;;
      ng-close) start_nginx 0; cpu_pid=$(pgrep -P "$ng_pid" | head -1)
                line=$(measure "round $r nginx static, Connection: close" "${close[@]}" "http://127.0.0.1:$ng_port/$file"); stop_nginx ;;
      rg-6k|rg-1m|og-6k|og-1m)
               size=${what#*-}; [ "${what%%-*}" = og ] && serve_with "$other" || serve_with "$build"; cpu_pid=$rg_pid
               line=$(measure "round $r $( [ "${what%%-*}" = og ] && echo "other build" || echo Remotegate) $size file, Connection: close" \
                 -H "$auth" "${close[@]}" "http://127.0.0.1:$rg_port/static$size.html") ;;
      ng-6k|ng-1m)
               size=${what#*-}; start_nginx 0; cpu_pid=$(pgrep -P "$ng_pid" | head -1)
               line=$(measure "round $r nginx $size file, Connection: close" "${close[@]}" "http://127.0.0.1:$ng_port/static$size.html"); stop_nginx ;;
    esac
    echo "$what|$line" >> "$results"
    case $what in rg-*) total=$((total + $(cut -d'|' -f3 <<<"$line"))) ;; esac
  done
done
cpu_pid=""
serve_with "$build"
median() { # $1 field
  cut -d'|' -f"$1" | sort -g | awk '{v[NR]=$1} END {print (NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2)}'
}
for what in "${kinds[@]}"; do
  printf '%s %s\n' "$what" "$(grep "^$what|" "$results" | median 3)"
done > "$tmp/medians"
for what in "${kinds[@]}"; do
  printf '%s: median %s us of server CPU per request\n' "$what" "$(grep "^$what|" "$results" | median 5)"
done
m() { awk -v k="$1" '$1==k {print $2}' "$tmp/medians"; }
ran() { grep -q "^$1|" "$results" && grep -q "^$2|" "$results"; }
ratio() { awk -v a="$(m "$1")" -v b="$(m "$2")" 'BEGIN {print (b > 0 ? a / b : 0)}'; }
ran rg-keep ng-keep &&
  printf 'medians: Remotegate %s / nginx %s req/s with a keep-alive client (%.2f of nginx)\n' \
    "$(m rg-keep)" "$(m ng-keep)" "$(ratio rg-keep ng-keep)"
ran rg-close ng-close &&
  printf 'medians: Remotegate %s / nginx %s req/s with Connection: close (%.2f of nginx)\n' \
    "$(m rg-close)" "$(m ng-close)" "$(ratio rg-close ng-close)"
for size in 6k 1m; do
  ran rg-$size ng-$size || continue
  printf 'medians, %s file, one request per connection: Remotegate %s / nginx %s req/s (%.2f of nginx); ' \
    "$size" "$(m rg-$size)" "$(m ng-$size)" "$(ratio rg-$size ng-$size)"
  printf 'server CPU per request %s / %s us\n' "$(grep "^rg-$size|" "$results" | median 5)" \
    "$(grep "^ng-$size|" "$results" | median 5)"
done
for size in 6k 1m; do
  ran og-$size ng-$size || continue
  printf 'other build, %s file: %s req/s (%.2f of nginx), server CPU per request %s us\n' "$size" "$(m og-$size)" \
    "$(ratio og-$size ng-$size)" "$(grep "^og-$size|" "$results" | median 5)"
done
if ran og-keep ng-keep && ran og-close ng-close; then
  printf 'other build: %s req/s keep-alive client (%.2f of nginx), %s req/s Connection: close (%.2f of nginx)\n' \
    "$(m og-keep)" "$(ratio og-keep ng-keep)" "$(m og-close)" "$(ratio og-close ng-close)"
fi
fi

if want 3; then
echo
echo "== 3. The rest"
line=$(measure "Remotegate status (JSON)" -H "$auth" -s "$tmp/status.lua" "http://127.0.0.1:$rg_port/api")
total=$((total + $(cut -d'|' -f3 <<<"$line")))
if want 2; then
  echo "Remotegate now: $(rss) (started afresh for each round of part 2)"
else
  echo "Remotegate after the first 1,000 requests: $first; after $((total + 1000)) requests: $(rss)"
fi

# Beyond the slots: "status" with 200 clients against 100.
out100=$(wrk -t2 -c100 -d"${secs}s" --latency -H "$auth" -s "$tmp/status.lua" "http://127.0.0.1:$rg_port/api")
out200=$(wrk -t2 -c200 -d"${secs}s" --latency -H "$auth" -s "$tmp/status.lua" "http://127.0.0.1:$rg_port/api")
r100=$(awk '/Requests\/sec/ {print $2}' <<<"$out100"); r200=$(awk '/Requests\/sec/ {print $2}' <<<"$out200")
e200=$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' <<<"$out200")
printf 'Remotegate status 100 clients %s req/s, 200 clients %s req/s (%s %%) %s\n' "$r100" "$r200" \
  "$(awk -v a="$r100" -v b="$r200" 'BEGIN {printf "%.0f", 100 * b / a}')" "$e200"

# A listener's "status", one request after another for the run's seconds,
# while four connections guess the admin password, each from an address of
# its own (127.0.0.2 to 127.0.0.5).
python3 - "$rg_port" "$secs" <<'PY'
import base64, http.client, random, socket, string, sys, threading, time
port, secs = int(sys.argv[1]), float(sys.argv[2])
stop = False
counts = {}
def guesser(k):
    rnd = random.Random(k)
    while not stop:
        pw = "".join(rnd.choice(string.ascii_lowercase) for _ in range(8))
        auth = "Basic " + base64.b64encode(("admin:" + pw).encode()).decode()
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=("127.0.0.%d" % (k + 2), 0))
            c.request("POST", "/api", body='{"command":"status"}', headers={"Authorization": auth, "Content-Type": "application/json"})
            s = c.getresponse().status
            c.close()
        except OSError:
            s = "error"
        counts[s] = counts.get(s, 0) + 1
threads = [threading.Thread(target=guesser, args=(k,)) for k in range(4)]
for t in threads: t.start()
time.sleep(1)
auth = {"Authorization": "Basic " + base64.b64encode(b"guest:lobby").decode(), "Content-Type": "application/json"}
times = []
end = time.perf_counter() + secs
while time.perf_counter() < end:
    t0 = time.perf_counter()
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    c.request("POST", "/api", body='{"command":"status"}', headers=auth)
    assert c.getresponse().status == 200
    c.close()
    times.append((time.perf_counter() - t0) * 1000)
stop = True
for t in threads: t.join()
times.sort()
print("Listener status while 4 connections guess passwords: median %.2f ms, p99 %.2f ms (guess replies: %s)"
      % (times[len(times) // 2], times[int(len(times) * 0.99)], counts))
PY

# 95 clients, each from its own loopback address, ask for an 8 MB picture and
# never read it: the server's memory meanwhile.
before=$(rss)
python3 - "$rg_port" "$rg_pid" <<'PY'
import socket, sys, time
port, pid = int(sys.argv[1]), sys.argv[2]
socks = []
for k in range(95):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind(("127.0.0.%d" % (k + 10), 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /vimages/big.jpg HTTP/1.0\r\n\r\n")
    socks.append(s)
peak = 0
for _ in range(30):
    time.sleep(0.1)
    for line in open("/proc/%s/status" % pid):
        if line.startswith("VmRSS"):
            peak = max(peak, int(line.split()[1]))
print("Remotegate with 95 clients not reading an 8 MB picture: peak %d kB" % peak)
for s in socks: s.close()
PY
echo "(before: $before, after: $(rss))"

# "suche" on 100,000 tracks.
if [ -x "$build/bench/bin/bench_webserver_data" ]; then
  QT_QPA_PLATFORM=offscreen "$build/bench/bin/bench_webserver_data" --benchmark_filter='Suche' 2>/dev/null |
    awk '/median|BM_SucheMix|BM_SucheFirstAfterChange/'
fi
echo "Machine load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
fi
stop_remotegate

want 4 || exit 0
echo
echo "== 4. Under attack, $rounds interleaved rounds (targets: listener p99 20 ms without 503, admin login"
echo "   under 1 s, memory under the body flood 200 MB, refused/admitted CPU per request 1.5)"
attack_run() { # $1 label, $2 build folder, $3 attack
  rm -rf "$tmp/attack"
  cp -a "$tmp/template" "$tmp/attack"
  data_home="$tmp/attack"
  start_remotegate "$2"
  ADMIN_PASSWORD="$admin_password" IMAGE_FOLDER="$tmp/attack/Tavolier/Image" \
    python3 "$(dirname "$0")/attacks.py" "$3" "$rg_port" "$rg_pid" "$1"
  stop_remotegate
  data_home="$tmp/data"
}
for attack in $attacks; do
  for r in $(seq "$rounds"); do
    echo "-- $attack, round $r: $(df -T "$tmp" | awk 'NR==2 {print $2}') file system, load $(cut -d' ' -f1-3 /proc/loadavg)"
    if [ -z "$other" ]; then
      attack_run this "$build" "$attack"
    elif [ $((r % 2)) -eq 1 ]; then
      attack_run this "$build" "$attack"; attack_run other "$other" "$attack"
    else
      attack_run other "$other" "$attack"; attack_run this "$build" "$attack"
    fi
  done
done
