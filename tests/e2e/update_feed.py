"""A release feed on the loopback host for the update tests: signing keys and
signatures made with Debian's minisign, packages of the program's own tree,
and an HTTP server that answers, fails, truncates or stalls on request.
Only 127.0.0.1 is ever served or named."""
import base64
import io
import subprocess
import tarfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path


class SigningKey:
    def __init__(self, folder, name):
        self.public = Path(folder) / f"{name}.pub"
        self.secret = Path(folder) / f"{name}.key"
        subprocess.run(["minisign", "-G", "-W", "-p", str(self.public), "-s", str(self.secret)],
                       check=True, capture_output=True, timeout=30)

    def pubkey_base64(self):
        """The form the program's settings take: base64 of the two-line key file."""
        return base64.b64encode(self.public.read_bytes()).decode()

    def sign(self, data, trusted_comment, folder):
        """The .minisig text for `data`, prehashed as minisign signs by default."""
        message = Path(folder) / "to-sign"
        message.write_bytes(data)
        signature = Path(folder) / "to-sign.minisig"
        subprocess.run(["minisign", "-S", "-s", str(self.secret), "-m", str(message), "-x", str(signature),
                        "-t", trusted_comment], check=True, capture_output=True, timeout=60)
        return signature.read_text()


def tree_package(tree, marker):
    """A .tar.gz of an installed tree, as a maker packs a release
    (tar -C <prefix>/lib/morvane -czf ... .): everything in it, the marker file
    included, except that bin/morvane records that it ran, then runs the real
    program beside it (bin/morvane.real)."""
    tree = Path(tree)
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz", compresslevel=1) as tar:
        def add_bytes(name, data, mode=0o644):
            info = tarfile.TarInfo(name)
            info.size = len(data)
            info.mode = mode
            tar.addfile(info, io.BytesIO(data))

        # Started through <prefix>/bin/morvane, $0 is the link: the real program
        # sits beside the link's target.
        launcher = (b'#!/bin/sh\necho ran > "$HOME/new-tree-ran"\n'
                    b'exec "$(dirname "$(readlink -f "$0")")/morvane.real" "$@"\n')
        add_bytes("bin/morvane", launcher, 0o755)
        tar.add(tree / "bin" / "morvane", arcname="bin/morvane.real")
        for item in sorted(tree.iterdir()):
            if item.name != "bin":
                tar.add(item, arcname=item.name)
        add_bytes("share/morvane/release.txt", marker.encode())
    return buffer.getvalue()


class ReleaseServer:
    """Routes map a path to (status, body) or to a behaviour: ("truncate", body)
    sends the full length but half the body; ("stall", seconds) answers nothing
    for that long. Every request is logged with whether its answer completed."""

    def __init__(self):
        self.routes = {}
        self.served = []
        self.lock = threading.Lock()
        server = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                route = server.routes.get(self.path, (404, b"not found"))
                kind, value = route
                completed = False
                try:
                    if kind == "stall":
                        time.sleep(value)
                        return
                    body = value
                    self.send_response(200 if kind in ("truncate",) else kind)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body[: len(body) // 2] if kind == "truncate" else body)
                    self.wfile.flush()
                    completed = kind != "truncate"
                except (BrokenPipeError, ConnectionResetError):
                    pass
                finally:
                    with server.lock:
                        server.served.append((self.path, completed))

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def requests(self):
        with self.lock:
            return list(self.served)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
