#!/usr/bin/env python3
"""A stand-in for the web service in tests: HTTPS on 127.0.0.1, on a port of its own choosing,
with a certificate made when it starts, so that nothing is trusted beyond the test that starts it.

Usage: https_service.py FOLDER CERT_DIR
  Writes CERT_DIR/cert.pem (a self-signed certificate for 127.0.0.1, valid for two days) and
  CERT_DIR/key.pem, then prints one line "Serving HTTPS on 127.0.0.1 port N" and serves FOLDER.
  The test trusts that certificate for 127.0.0.1 in its own process only.

Besides the files of FOLDER it answers:
  /attachment?name=N&size=S  S bytes (default 1000) as an attachment named N (UTF-8, sent as
                             RFC 5987 filename* with an ASCII filename fallback)
  /broken?size=S             announces S bytes, sends half of them and drops the connection
  /stalled?size=S            announces S bytes, sends the first 1000 and then waits (up to 60 s)
                             for the client to give up
  /cookie?name=N&value=V     sets a persistent cookie N=V (one year, Secure, SameSite=None)
The bodies are bytes "0123456789" repeated, so a test can check a saved file's content.
"""

import http.server
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse


def make_certificate(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", key, "-out", cert],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cert, key


def body(size):
    return (b"0123456789" * (size // 10 + 1))[:size]


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # the test's output stays readable
        pass

    def query(self):
        return {k: v[-1] for k, v in urllib.parse.parse_qs(
            urllib.parse.urlsplit(self.path).query, keep_blank_values=True).items()}

    def size(self, default=1000):
        try:
            return max(0, int(self.query().get("size", default)))
        except ValueError:
            return default

    def head(self, status, length, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()

    def do_GET(self):
        route = urllib.parse.urlsplit(self.path).path
        if route == "/attachment":
            name = self.query().get("name", "download.bin")
            fallback = name.encode("ascii", "replace").decode().replace('"', "_")
            disposition = "attachment; filename=\"%s\"; filename*=UTF-8''%s" % (
                fallback, urllib.parse.quote(name, safe=""))
            data = body(self.size())
            self.head(200, len(data), [("Content-Disposition", disposition)])
            self.wfile.write(data)
        elif route == "/broken":
            size = self.size(200000)
            self.head(200, size, [("Content-Disposition", "attachment; filename=\"broken.bin\"")])
            self.wfile.write(body(size // 2))
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
        elif route == "/stalled":
            size = self.size(1000000)
            self.head(200, size, [("Content-Disposition", "attachment; filename=\"stalled.bin\"")])
            self.wfile.write(body(1000))
            self.wfile.flush()
            deadline = time.monotonic() + 60
            self.connection.settimeout(0.2)
            while time.monotonic() < deadline:
                try:
                    if not self.connection.recv(1):
                        break
                except (TimeoutError, ssl.SSLWantReadError):
                    continue
                except OSError:
                    break
            self.close_connection = True
        elif route == "/cookie":
            q = self.query()
            text = b"cookie set"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(text)))
            self.send_header("Set-Cookie", "%s=%s; Max-Age=31536000; Path=/; Secure; SameSite=None"
                             % (q.get("name", "c"), q.get("value", "1")))
            self.end_headers()
            self.wfile.write(text)
        else:
            super().do_GET()


def main():
    folder, cert_dir = sys.argv[1], sys.argv[2]
    cert, key = make_certificate(cert_dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

        def finish_request(self, request, client_address):
            Handler(request, client_address, self, directory=folder)

    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("Serving HTTPS on 127.0.0.1 port %d" % server.server_address[1], flush=True)
    # Ends with its parent: a test that dies leaves no server behind.
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
