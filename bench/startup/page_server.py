#!/usr/bin/env python3
"""Loopback server for the start-up benchmark.

Serves one small page. The page calls back at its `load` event, and the time
the call-back arrives here is the "page loaded" moment: it is taken outside
both measured programs, so neither is trusted to report its own progress.
Events are appended to --log as "KIND RUN EPOCH" lines, KIND being "page"
(the document was requested) or "load" (the load event fired).

With --cert and --key it serves https, as a real site is served, so that
every side pays for the TLS handshake and the certificate check.

Binds 127.0.0.1 only and ends by itself after --lifetime seconds, or as soon as
the process that started it is gone.
"""
import argparse
import http.server
import os
import ssl
import threading
import time
import urllib.parse

PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Start-up benchmark page</title>
<style>
  body { font: 16px/1.5 sans-serif; margin: 2rem auto; max-width: 40rem; color: #222; }
  h1 { font-size: 1.6rem; }
  .card { border: 1px solid #ccc; border-radius: 8px; padding: 1rem; margin: 1rem 0; }
  button { padding: .4rem 1rem; }
</style>
</head>
<body>
<h1>Start-up benchmark</h1>
<p>A small page that is the same for every program measured: a little text,
some style, an inline picture and a few lines of script.</p>
<div class="card">
  <svg width="96" height="48" viewBox="0 0 96 48" role="img" aria-label="shapes">
    <rect x="4" y="4" width="40" height="40" rx="6" fill="#4a7"/>
    <circle cx="72" cy="24" r="20" fill="#47a"/>
  </svg>
  <p id="status">Loading&hellip;</p>
  <button type="button">Button</button>
</div>
<script>
  "use strict";
  const run = new URLSearchParams(location.search).get("run") || "";
  addEventListener("load", () => {
    document.getElementById("status").textContent = "Loaded.";
    // An image request goes out in any embedding, whatever it does to fetch().
    const beacon = new Image();
    beacon.src = "/loaded?run=" + encodeURIComponent(run) + "&t=" + Date.now();
  });
</script>
</body>
</html>
""".encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_file = None
    lock = threading.Lock()

    def record(self, kind, run):
        stamp = time.time()
        with self.lock:
            self.log_file.write("%s %s %.6f\n" % (kind, run or "-", stamp))
            self.log_file.flush()

    def reply(self, status, body=b"", content_type="text/plain"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        run = urllib.parse.parse_qs(url.query).get("run", [""])[0]
        if url.path == "/loaded":
            self.record("load", run)
            self.reply(204)
        elif url.path in ("/", "/index.html"):
            self.record("page", run)
            self.reply(200, PAGE, "text/html; charset=utf-8")
        else:
            self.reply(404, b"not found\n")

    def log_message(self, *args):
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=1800.0)
    parser.add_argument("--cert", help="PEM certificate; serves https with --key")
    parser.add_argument("--key", help="PEM private key of --cert")
    args = parser.parse_args()

    Handler.log_file = open(args.log, "a", buffering=1)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake happens on the connection's own thread at its first
        # read, so one slow client never holds up the accept loop.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.rename(temporary, args.port_file)

    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime

    def watchdog():
        while time.monotonic() < deadline and os.getppid() == parent:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watchdog, daemon=True).start()
    server.serve_forever(poll_interval=0.2)
    server.server_close()


if __name__ == "__main__":
    main()
