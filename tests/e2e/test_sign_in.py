"""Browser sign-in end to end: the real program, a recorder in place of the
browser, and the service played by a loopback HTTPS server of this test whose
certificate only the end-to-end program trusts."""
import hashlib
import json
import os
import queue
import re
import ssl
import subprocess
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from harness import Session, opened_urls, wait_until

PORT = int(os.environ.get("MORVANE_E2E_SERVICE_PORT", "39443"))
EU_ORIGIN = f"https://127.0.0.1:{PORT}"
SIGN_IN_ORIGIN = "https://127.0.0.1:39446"
WEB_DIR = Path(os.environ.get("MORVANE_E2E_WEB_DIR", Path(__file__).parents[2] / "web"))
OUTSIDE = "https://127.0.0.2:39447/outside"
FRAME = "https://127.0.0.2:39447/frame"
POPUP = "https://127.0.0.2:39447/popup"
BLANK = "https://127.0.0.2:39447/blank"
IDENTIFIER = "com.morvane.morvane"

# Runs in the service's page before the page's own module and does what the
# test asks through /e2e/next, reporting to /e2e/report.
DRIVER = """
const report = (data) => fetch("/e2e/report", { method: "POST", body: JSON.stringify(data) });
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function invoke(name, args) {
  try { return { ok: await window.__morvaneShell.invoke(name, args) }; }
  catch (error) { return { error: typeof error === "string" ? error : String(error?.message ?? error) }; }
}
const commands = {
  async outside() {
    const link = document.createElement("a");
    link.href = "%OUTSIDE%";
    document.body.append(link);
    link.click();
    await pause(1500);
    return { href: location.href };
  },
  async frame() {
    const frame = document.createElement("iframe");
    frame.src = "%FRAME%";
    document.body.append(frame);
    await pause(1500);
    return { href: location.href };
  },
  // Pages may open windows only from a user's action: the test presses "w".
  windows() {
    return new Promise((resolve) => {
      document.addEventListener("keydown", async function opener(event) {
        if (event.key !== "w") return;
        document.removeEventListener("keydown", opener);
        const opened = window.open("%POPUP%");
        window.open("http://127.0.0.2:39447/plain");
        const link = document.createElement("a");
        link.href = "%BLANK%";
        link.target = "_blank";
        document.body.append(link);
        link.click();
        await pause(1500);
        resolve({ href: location.href, opened: opened === null ? "null" : typeof opened });
      });
      report({ command: "windows-ready" });
    });
  },
  "leave-bad": () => invoke("leave", { target: "Patients" }),
  "leave-local": () => invoke("leave", { target: "local" }),
};
report({ command: "loaded", href: location.href, bridge: typeof window.__morvaneShell?.invoke });
(async () => {
  for (;;) {
    const next = await fetch("/e2e/next").catch(() => null);
    if (!next || next.status !== 200) { await pause(100); continue; }
    const { command } = await next.json();
    await report({ command, ...(await commands[command]()) });
  }
})();
""".replace("%OUTSIDE%", OUTSIDE).replace("%FRAME%", FRAME).replace("%POPUP%", POPUP).replace("%BLANK%", BLANK)


class Service:
    """The EU service on loopback: the page under /guide/, the two auth endpoints."""

    def __init__(self, folder):
        self.pages = []      # paths of /guide/ page loads
        self.verified = []   # bodies of desk-ott/verify
        self.reports = []    # what the driver reported
        self.commands = queue.Queue()
        self.lock = threading.Lock()
        certificate, key = folder / "service.pem", folder / "service.key"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(key), "-out", str(certificate)],
                       check=True, capture_output=True, timeout=60)
        self.certificate = certificate
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.server = ThreadingHTTPServer(("127.0.0.1", PORT), self._handler())
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()

    def reports_of(self, command):
        with self.lock:
            return [r for r in self.reports if r.get("command") == command]

    def ask(self, command, timeout=20):
        before = len(self.reports_of(command))
        self.commands.put(command)
        return wait_until(lambda: self.reports_of(command)[before:], timeout, what=command)[0]

    def _handler(self):
        service = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body=b"", content_type="application/json"):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def _body(self):
                return self.rfile.read(int(self.headers.get("Content-Length", "0")))

            def do_GET(self):
                path, _, _ = self.path.partition("?")
                if path == "/guide/":
                    with service.lock:
                        service.pages.append(self.path)
                    html = (WEB_DIR / "index.html").read_text()
                    # First in the document, so it sees the address before the page's module.
                    html = html.replace("<head>", '<head>\n<script type="module" src="/e2e-driver.js"></script>', 1)
                    return self._send(200, html.encode(), "text/html; charset=utf-8")
                if path == "/e2e-driver.js":
                    return self._send(200, DRIVER.encode(), "text/javascript")
                if path == "/e2e/next":
                    try:
                        command = service.commands.get(timeout=1)
                    except queue.Empty:
                        return self._send(204)
                    return self._send(200, json.dumps({"command": command}).encode())
                if path.startswith("/guide/assets/") and ".." not in path:
                    file = WEB_DIR / path[len("/guide/"):]
                    if file.is_file():
                        kind = "text/css" if file.suffix == ".css" else "text/javascript"
                        return self._send(200, file.read_bytes(), kind)
                return self._send(404)

            def do_POST(self):
                body = self._body()
                if self.path == "/api/auth/desk-ott/verify":
                    with service.lock:
                        service.verified.append(json.loads(body))
                    return self._send(200, b"{}")
                if self.path == "/e2e/report":
                    with service.lock:
                        service.reports.append(json.loads(body))
                    return self._send(204)
                return self._send(404)

        return Handler


class SignInTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()
        cls.service = Service(cls.session.root)
        cls.session.env["MORVANE_E2E_CERTIFICATE"] = str(cls.service.certificate)
        cls.program = cls.session.launch()
        cls.report = cls.session.wait_for_download("report.json", timeout=90)
        cls.region_file = cls.session.home / ".local" / "share" / IDENTIFIER / "region"

    @classmethod
    def tearDownClass(cls):
        cls.session.close()
        cls.service.close()

    def second_launch(self, *args):
        process = self.session.launch(*args, name="second")
        self.assertEqual(process.wait(timeout=30), 0)

    def nothing_moves(self, pages, verified, seconds=3):
        time.sleep(seconds)
        self.assertEqual(len(self.service.pages), pages)
        self.assertEqual(len(self.service.verified), verified)
        self.assertIsNone(self.program.poll(), self.session.stderr_of())

    def test_sign_in_round_trip(self):
        # The page's sign_in answers null and the browser gets the start page.
        self.assertEqual(self.report["commands"]["sign_in"], {"ok": "null", "value": None})
        opened = wait_until(lambda: opened_urls(self.session), 15, what="the sign-in start page")
        match = re.fullmatch(re.escape(SIGN_IN_ORIGIN) + r"/morvane/oauth-start\?challenge=([0-9a-f]{64})",
                             opened[0])
        self.assertIsNotNone(match, opened)
        challenge = match.group(1)
        self.assertFalse(self.region_file.exists())

        # An invalid link (another challenge) changes nothing.
        self.second_launch(f"morvane://auth?ott=tok_1&region=eu&challenge={'0' * 64}")
        self.nothing_moves(pages=0, verified=0)
        self.assertFalse(self.region_file.exists())

        # The valid link: region remembered, window on the EU patients page,
        # the page finishes the sign-in with exactly the token and the verifier.
        link = f"morvane://auth?ott=tok_1-Z&region=eu&challenge={challenge}"
        self.second_launch(link)
        verified = wait_until(lambda: self.service.verified, 30, what="the verify request")[0]
        self.assertEqual(verified["token"], "tok_1-Z")
        self.assertRegex(verified["verifier"], r"^[0-9a-f]{64}$")
        self.assertEqual(hashlib.sha256(verified["verifier"].encode()).hexdigest(), challenge)
        self.assertEqual(self.region_file.read_bytes(), b"eu")
        loaded = wait_until(lambda: self.service.reports_of("loaded"), 10, what="the page's report")[0]
        self.assertEqual(loaded["href"],
                         f"{EU_ORIGIN}/guide/?patients#ott=tok_1-Z&verifier={verified['verifier']}")
        self.assertEqual(loaded["bridge"], "function")
        self.assertEqual(self.service.pages, ["/guide/?patients"])

        # The same link again only raises the window.
        self.second_launch(link)
        self.nothing_moves(pages=1, verified=1)

        # A link to an outside https address goes to the browser; the window stays.
        outside = self.service.ask("outside")
        self.assertEqual(outside["href"], f"{EU_ORIGIN}/guide/?patients")
        self.assertEqual(opened_urls(self.session), [opened[0], OUTSIDE])

        # A frame of the page is fenced by the same rules.
        self.assertEqual(self.service.ask("frame")["href"], f"{EU_ORIGIN}/guide/?patients")
        self.assertEqual(opened_urls(self.session)[2:], [FRAME])

        # New windows, by window.open and by target=_blank: https goes to the
        # browser, plain http nowhere, and no second window ever opens.
        self.service.commands.put("windows")
        wait_until(lambda: self.service.reports_of("windows-ready"), 20, what="the page's key handler")
        self.session.type_keys(self.session.main_window(), "w")
        windows = wait_until(lambda: self.service.reports_of("windows"), 20, what="the new windows")[0]
        self.assertEqual(windows["href"], f"{EU_ORIGIN}/guide/?patients")
        self.assertEqual(windows["opened"], "null")
        self.assertEqual(sorted(opened_urls(self.session)[3:]), sorted([POPUP, BLANK]))
        self.assertEqual(len(self.session.windows()), 1)

        self.assertEqual(self.service.ask("leave-bad"), {"command": "leave-bad", "error": "no such place: Patients"})

        # Leaving for "local" returns to the local start page (the probe page
        # there reports again). The page is gone before it could report the answer.
        self.service.commands.put("leave-local")
        again = self.session.wait_for_download("report (1).json", timeout=60)
        self.assertEqual(again["href"], "morvane-app://localhost/")
        self.assertEqual(self.region_file.read_bytes(), b"eu")
        # The probe page asked for a sign-in again as it loaded: a new challenge.
        now = wait_until(lambda: opened_urls(self.session)[5:], 15, what="the second sign-in")
        self.assertRegex(now[0], re.escape(SIGN_IN_ORIGIN) + r"/morvane/oauth-start\?challenge=[0-9a-f]{64}$")
        self.assertNotEqual(now[0], opened[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
