#!/usr/bin/env python3
"""interleaved.py BUILD_DIR: kv-backend on a private folder, with 64 slow clients (a header sent a byte
at a time) and 8 bodies near the size bound in flight, while one client makes ordinary requests.
Prints the ordinary requests' p50/p95 and the back end's peak resident memory (goals: p95 <= 200 ms,
peak <= 300 MB)."""
import http.client, os, socket, subprocess, sys, tempfile, threading, time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
data = tempfile.mkdtemp(prefix="kv-bench-")
proc = subprocess.Popen([os.path.join(build, "backend", "kv-backend"), "--data", data],
                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
base = proc.stdout.readline().split("listening on http://")[1].strip()
host, port = base.rsplit(":", 1)
port = int(port)
token = open(os.path.join(data, "backend-token")).read().strip()
stop = threading.Event()

def slow_client():
    while not stop.is_set():
        try:
            s = socket.create_connection((host, port))
            for byte in f"GET /v1/health HTTP/1.1\r\nHost: {base}\r\nX-Slow: ".encode() + b"a" * 10000:
                if stop.is_set():
                    break
                s.send(bytes([byte]))
                time.sleep(0.05)
        except OSError:
            pass
        finally:
            s.close()

def big_body():
    # One long string, as a screenshot in base64 is, on a route that takes bodies up to the server's
    # bound (the annotation upload), reads it whole and refuses it for its content.
    body = b'{"docId":"' + b"x" * (60 << 20) + b'"}'
    while not stop.is_set():
        try:
            c = http.client.HTTPConnection(host, port, timeout=60)
            c.request("POST", "/staging/s3_annotator_service", body, {"Authorization": "Bearer " + token,
                                                  "Content-Type": "application/json"})
            c.getresponse().read()
            c.close()
        except OSError:
            pass

threads = [threading.Thread(target=slow_client, daemon=True) for _ in range(64)]
threads += [threading.Thread(target=big_body, daemon=True) for _ in range(8)]
for t in threads:
    t.start()
time.sleep(3)
times, failures = [], 0
end = time.time() + 20
while time.time() < end:
    start = time.perf_counter()
    try:
        c = http.client.HTTPConnection(host, port, timeout=30)
        c.request("GET", "/v1/health", headers={"Authorization": "Bearer " + token})
        status = c.getresponse().status
        c.close()
        failures += status != 200
    except OSError:
        failures += 1
    times.append(time.perf_counter() - start)
    time.sleep(0.05)
peak = 0
for line in open(f"/proc/{proc.pid}/status"):
    if line.startswith("VmHWM:"):
        peak = int(line.split()[1]) // 1024
stop.set()
proc.terminate()
proc.wait()
times.sort()
p50, p95 = times[len(times) // 2] * 1000, times[int(len(times) * 0.95)] * 1000
p99, slowest = times[int(len(times) * 0.99)] * 1000, times[-1] * 1000
print(f"ordinary requests: {len(times)}, failed {failures}, p50 {p50:.1f} ms, p95 {p95:.1f} ms "
      f"({'ok' if p95 <= 200 else 'MISSED'}), p99 {p99:.1f} ms, slowest {slowest:.1f} ms")
print(f"kv-backend peak resident memory: {peak} MB ({'ok' if peak <= 300 else 'MISSED'})")
