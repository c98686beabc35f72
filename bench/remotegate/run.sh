#!/usr/bin/env bash
# Load test of Remotegate beside nginx on the same machine, in the same run:
# requests per second and p99 latency with 100 concurrent clients (wrk) for
# the JSON "status" command and for a small static file, and the server's
# resident memory after the first 1,000 requests and after 100,000 or more.
# Then the attacks: "status" with 200 clients against the rate with 100; a
# listener's "status" p99 while four connections guess passwords from another
# address; memory while 95 clients (each from its own loopback address) ask
# for an 8 MB picture and never read it; and the "suche" medians on 100,000
# tracks (bench_webserver_data).
#
#   bench/remotegate/run.sh [build] [seconds per run]
#
# Needs `make bench` (for the "suche" figures) and the Debian packages wrk and
# nginx (nginx-light is enough). Everything runs on loopback in a temporary
# folder and is removed at the end.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
secs=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] || { echo "$tool is missing" >&2; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

tmp=$(mktemp -d)
rg_pid=""; ng_pid=""
cleanup() {
  [ -n "$rg_pid" ] && kill "$rg_pid" 2>/dev/null || true
  [ -n "$ng_pid" ] && kill "$ng_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
rg_port=$(free_port); ng_port=$(free_port)

# Remotegate on a data folder of its own.
mkdir -p "$tmp/etc" "$tmp/data/Tavolier" "$tmp/run"
chmod 700 "$tmp/run"
printf '[Software\\gorvex\\Tavolier4]\nAppPathConfig=user.normal\n' > "$tmp/etc/registry.ini"
cp "$build/bin/tavolier.ini" "$tmp/data/Tavolier/tavolier4.ini"
sed -i "s/^\[Value\]\$/[Value]\nserver.port=$rg_port/" "$tmp/data/Tavolier/tavolier4.ini"
# wrk's clients all come from 127.0.0.1: that one address may hold every slot
# here (the default of 20 per address would refuse the rest).
sed -i "s/^\[Global\]\$/[Global]\nRemotegate.SlotsPerAddress=1000/" "$tmp/data/Tavolier/tavolier4.ini"
QT_QPA_PLATFORM=offscreen TAVOLIER_SYSCONFDIR="$tmp/etc" XDG_DATA_HOME="$tmp/data" \
  XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" \
  "$build/bin/Remotegate" > "$tmp/remotegate.out" 2>&1 &
rg_pid=$!
for _ in $(seq 100); do grep -q "listens on" "$tmp/remotegate.out" 2>/dev/null && break; sleep 0.1; done
grep -q "listens on" "$tmp/remotegate.out" || { cat "$tmp/remotegate.out"; exit 1; }
webroot="$tmp/data/Tavolier/Webserver"
chmod -R a+rX "$tmp"  # nginx's worker reads the files as another user
file=tavolier.css
mkdir -p "$tmp/data/Tavolier/Image"
head -c $((8 * 1024 * 1024)) /dev/urandom > "$tmp/data/Tavolier/Image/big.jpg"

# nginx serving the same folder: one worker, as Remotegate has one thread.
mkdir -p "$tmp/nginx"
cat > "$tmp/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $tmp/nginx; proxy_temp_path $tmp/nginx; fastcgi_temp_path $tmp/nginx;
  uwsgi_temp_path $tmp/nginx; scgi_temp_path $tmp/nginx;
  types { text/css css; text/html html; }
  server { listen 127.0.0.1:$ng_port; root $webroot; keepalive_timeout \$KEEPALIVE; }
}
CONF
start_nginx() { # $1: keep-alive seconds (0: one request per connection, as Remotegate)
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
measure() { # $1 label, then wrk arguments
  local label=$1; shift
  local out
  out=$(wrk -t2 -c100 -d"${secs}s" --latency "$@")
  local rps p99 n errs
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  n=$(awk '/requests in/ {print $1}' <<<"$out")
  errs=$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' <<<"$out")
  printf '%-38s %10s req/s   p99 %8s   (%s requests) %s\n' "$label" "$rps" "$p99" "$n" "$errs" >&2
  echo "$n"
}
rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$rg_pid/status"; }

# The first 1,000 requests (half status, half the file) from 100 clients at
# once, as in the measured runs, then the memory.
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
echo "Remotegate after the first 1,000 requests: $first"

n=$(measure "Remotegate status (JSON)" -H "$auth" -s "$tmp/status.lua" "http://127.0.0.1:$rg_port/api" | tail -1); total=$((total + n))
n=$(measure "Remotegate static $file" -H "$auth" "http://127.0.0.1:$rg_port/$file" | tail -1); total=$((total + n))
start_nginx 0
measure "nginx static $file (no keep-alive)" "http://127.0.0.1:$ng_port/$file" >/dev/null
stop_nginx
start_nginx 65
measure "nginx static $file (keep-alive)" "http://127.0.0.1:$ng_port/$file" >/dev/null
stop_nginx
echo "Remotegate after $((total + 1000)) requests: $(rss) (after the first 1,000: $first)"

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
