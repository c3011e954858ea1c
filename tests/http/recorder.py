"""A recording HTTP server for the client's tests, on 127.0.0.1 only.

Three servers share one handler: "plain" and "second" speak HTTP, "tls" speaks HTTPS with the
test CA's certificate. Each request that carries an X-Rec header is recorded under that tag with
the connection it came on; GET /_log?tag=T on any of them answers the records of T as JSON. The
path chooses the reply (see Handler.reply). The servers write their ports to ports.json in the
given directory once all listen, and stop on SIGTERM or after an hour, whichever comes first.
"""

import gzip
import http.server
import json
import os
import signal
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
RECORDS = {}
CONNECTIONS = [0]
PORTS = {}
STOP = threading.Event()
LIFETIME_S = 3600


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_name = "plain"

    def setup(self):
        super().setup()
        with LOCK:
            CONNECTIONS[0] += 1
            self.conn_id = CONNECTIONS[0]

    def log_message(self, *args):
        pass

    def __getattr__(self, name):
        if name.startswith("do_"):
            return self.serve
        raise AttributeError(name)

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return out, True
                out += self.rfile.read(size)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(n), False

    def send(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def serve(self):
        body, chunked = self.read_body()
        tag = self.headers.get("X-Rec")
        if tag:
            record = {
                "server": self.server_name,
                "conn": self.conn_id,
                "method": self.command,
                "target": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("latin-1"),
                "chunked": chunked,
            }
            with LOCK:
                RECORDS.setdefault(tag, []).append(record)
        self.reply()

    def reply(self):
        url = urllib.parse.urlsplit(self.path)
        parts = [p for p in url.path.split("/") if p]
        head = parts[0] if parts else ""
        arg = parts[1] if len(parts) > 1 else ""
        if head == "_log":
            tag = urllib.parse.parse_qs(url.query).get("tag", [""])[0]
            with LOCK:
                data = json.dumps(RECORDS.get(tag, [])).encode()
            self.send(200, data, [("Content-Type", "application/json")])
        elif head == "status":
            self.send(int(arg), ("status " + arg).encode())
        elif head == "gzip":
            plain = b"hello, gzip"
            if "gzip" in self.headers.get("Accept-Encoding", ""):
                self.send(200, gzip.compress(plain), [("Content-Encoding", "gzip")])
            else:
                self.send(200, plain)
        elif head == "redirect":
            n = int(arg)
            if n > 0:
                self.send(302, b"", [("Location", "/redirect/%d" % (n - 1))])
            else:
                self.send(200, b"landed")
        elif head == "cross":
            where = "http://127.0.0.1:%d/landed" % PORTS["second"]
            self.send(302, b"", [("Location", where)])
        elif head == "slow":
            STOP.wait(float(arg))
            self.send(200, b"slow")
        elif head == "huge":
            # Announces more than a client keeps, and sends none of it.
            self.send_response(200)
            self.send_header("Content-Length", str(300 << 20))
            self.end_headers()
            self.close_connection = True
        elif head == "hang":
            STOP.wait(LIFETIME_S)
            self.close_connection = True
        else:
            self.send(200, b"ok")


def serve(name, context=None):
    handler = type(name, (Handler,), {"server_name": name})
    server = Server(("127.0.0.1", 0), handler)
    if context is not None:
        server.socket = context.wrap_socket(
            server.socket, server_side=True, do_handshake_on_connect=False)
    PORTS[name] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    folder = sys.argv[1]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    servers = [serve("plain"), serve("second"), serve("tls", context)]
    signal.signal(signal.SIGTERM, lambda *_: STOP.set())
    tmp = os.path.join(folder, "ports.json.tmp")
    with open(tmp, "w") as f:
        json.dump(PORTS, f)
    os.rename(tmp, os.path.join(folder, "ports.json"))
    STOP.wait(LIFETIME_S)
    STOP.set()
    for s in servers:
        s.shutdown()


if __name__ == "__main__":
    main()
