"""The program in a real window: what it serves, answers and saves, a second
launch, and a close request with nothing unsaved."""
import os
import time
import unittest

from harness import Session

MODEL = bytes((i * 7 + (i >> 13)) & 0xFF for i in range(1 << 16)) * 400  # 26,214,400 bytes

ISOLATION = {
    "cross-origin-embedder-policy": "require-corp",
    "cross-origin-opener-policy": "same-origin",
}


class ProgramTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session(model_bytes=MODEL)
        # Runs even when the set-up below fails, unlike tearDownClass.
        cls.addClassCleanup(cls.session.close)
        cls.program = cls.session.launch()
        cls.report = cls.session.wait_for_download("report.json", timeout=90)
        cls.window = cls.session.main_window()

    def test_page_loaded_with_bridge_and_leave_check(self):
        self.assertNotIn("fatal", self.report)
        self.assertEqual(self.report["href"], "morvane-app://localhost/index.html")
        self.assertEqual(self.report["bridge"], "function")
        self.assertEqual(self.report["leaveCheck"], "function")
        self.assertTrue(self.report["isSecureContext"])
        # WebKitGTK does not isolate a custom-scheme page even with both headers:
        # record what the engine reports rather than asserting a wish.
        print("crossOriginIsolated:", self.report["crossOriginIsolated"],
              "SharedArrayBuffer:", self.report["sharedArrayBuffer"])

    def test_window_title_and_inner_size(self):
        self.assertEqual(len(self.session.windows()), 1)
        # The page gets the whole inner size; the menu bar adds to the window.
        self.assertEqual((self.report["innerWidth"], self.report["innerHeight"]), (1280, 840))
        width, height = self.session.inner_size(self.window)
        self.assertEqual(width, 1280)
        self.assertGreater(height, 840)

    def test_served_headers_and_content_types(self):
        expected_types = {
            "/": "text/html",
            "/index.html": "text/html",
            "/probe/tiny.wasm": "application/wasm",
            "/probe/script.js": "text/javascript",
            "/probe/font.woff2": "application/font-woff",
            "/missing/path": "text/html",
            "/picture.svg": "image/svg+xml",
            "/index": "text/html",
            "/index.html?x=1#y": "text/html",
        }
        for path, content_type in expected_types.items():
            with self.subTest(path=path):
                seen = self.report["fetches"][path]
                self.assertEqual(seen.get("status"), 200, seen)
                headers = seen["headers"]
                self.assertEqual(headers["content-type"], content_type)
                for name, value in ISOLATION.items():
                    self.assertEqual(headers[name], value)
                self.assertEqual(headers["access-control-allow-origin"], "morvane-app://localhost")
                self.assertIsNone(headers["content-security-policy"])
        index_length = self.report["fetches"]["/index.html"]["length"]
        self.assertEqual(self.report["fetches"]["/picture.svg"]["length"], index_length)

    def test_command_answers(self):
        commands = self.report["commands"]
        self.assertEqual(commands["leave_answer"], {"ok": "null", "value": None})
        self.assertIn("invalid args `request` for command `leave_answer`",
                      commands["leave_answer_bad"]["error"])
        self.assertEqual(
            commands["leave_answer_bytes"]["error"],
            "invalid args `request` for command `leave_answer`: command leave_answer expected a "
            "value for key request but the IPC call used a bytes payload")
        self.assertEqual(commands["leave_bad_target"], {"error": "no such place: Patients"})
        self.assertEqual(
            commands["leave_missing_target"],
            {"error": "invalid args `target` for command `leave`: command leave missing required key target"})
        # Browser sign-in comes with a later build: the page is told so plainly.
        # The sign-in answers once the opener was asked; the recorder saw the start page.
        self.assertEqual(commands["sign_in"], {"ok": "null", "value": None})
        for key, name in [("capital_leave", "Leave"), ("sign_in_camel", "signIn"),
                          ("window_close", "plugin:window|close"), ("unknown", "no_such_command")]:
            with self.subTest(name=name):
                self.assertEqual(commands[key], {"error": f"Command {name} not allowed by ACL"})
        self.assertIn("error", commands["call_shell_unknown"])

    def test_names_no_grant_admits_and_oversized_arguments(self):
        commands = self.report["commands"]
        self.assertEqual(commands["empty_name"], {"error": "Command  not allowed by ACL"})
        self.assertEqual(commands["nul_in_name"], {"error": "Command leave_answer\ufffdx not allowed by ACL"})
        self.assertEqual(commands["long_name"], {"error": f"Command {'x' * 5000} not allowed by ACL"})
        # A Blob, a File or a FormData is neither JSON nor bytes to the bridge:
        # it travels as the empty object JSON makes of it, and the command
        # says what is missing.
        for key in ["blob_args", "file_args", "form_data_args"]:
            with self.subTest(args=key):
                self.assertEqual(commands[key], {
                    "error": "invalid args `request` for command `leave_answer`: command leave_answer missing "
                             "required key request"})
        self.assertEqual(commands["large_args"], {
            "error": "invalid args for command `leave_answer`: the arguments are larger than 65536 bytes"})

    def test_model_arrives_as_array_buffer(self):
        model = self.report["commands"]["model"]
        self.assertEqual(model.get("ok"), "ArrayBuffer", model)
        self.assertEqual(model["length"], len(MODEL))
        self.assertEqual(model["sha256"], self.session.model_sha256)

    def test_model_is_read_to_its_end_or_refused_at_once(self):
        model_dir = self.session.app / "share" / "morvane" / "model"
        model = model_dir / "segmentation.onnx"
        self.addCleanup(lambda: (model.unlink(missing_ok=True), model.write_bytes(MODEL)))

        def sparse(size):
            with model.open("wb") as file:
                file.truncate(size)

        # Sparse files cost no disk. 2 GiB is more than one read() returns.
        cases = [
            ("sparse, 2 GiB", lambda: sparse(2 << 30), {"ok": "ArrayBuffer", "length": 2 << 30}),
            ("sparse, 15 TiB", lambda: sparse(15 << 40), {"error": f"{model}: File too large"}),
            ("link to /dev/zero", lambda: model.symlink_to("/dev/zero"), {"error": f"{model}: Invalid argument"}),
            ("link to /dev/urandom", lambda: model.symlink_to("/dev/urandom"),
             {"error": f"{model}: Invalid argument"}),
        ]
        for number, (label, prepare, expected) in enumerate(cases, start=1):
            with self.subTest(model=label):
                model.unlink(missing_ok=True)
                prepare()
                self.session.type_keys(self.window, "m")
                found = self.session.wait_for_download(f"model-{number}.json", timeout=30)
                self.assertEqual(found, expected)
                self.assertIsNone(self.program.poll())

    def test_calls_from_detached_frames_are_answered(self):
        self.session.type_keys(self.window, "d")
        found = self.session.wait_for_download("detached.json", timeout=20)
        # Blank frames, so refused; what matters is that both are answered
        # and the page's process lives on to save the findings.
        refused = {"error": "Command leave_answer not allowed by ACL"}
        self.assertEqual(found, {"before": refused, "during": refused})
        self.assertIsNone(self.program.poll())

    def test_a_bridge_kept_from_an_earlier_document_stays_refused(self):
        self.session.type_keys(self.window, "k")
        found = self.session.wait_for_download("kept.json", timeout=20)
        refused = {"error": "Command leave_answer not allowed by ACL"}
        for first in ["blob", "about-blank"]:
            with self.subTest(first=first):
                self.assertEqual(found[first], {"first": refused, "current": {"ok": "null", "value": None},
                                                "kept": refused})

    def test_only_the_local_page_itself_is_admitted_among_child_frames(self):
        frames = self.report["frames"]
        self.assertEqual(frames["local"], {"ok": "null"})
        refused = {"error": "Command leave_answer not allowed by ACL"}
        for kind in ["sandboxed-local", "blob", "data", "about-blank"]:
            with self.subTest(frame=kind):
                self.assertEqual(frames[kind], refused)
        # The navigation fence refuses an inline frame's about:srcdoc document,
        # so such a frame never runs a script that could call.
        for kind in ["srcdoc", "sandboxed-srcdoc"]:
            with self.subTest(frame=kind):
                self.assertEqual(frames[kind], {"error": "no report"})

    def test_two_saves_of_one_name_both_land(self):
        first = self.session.wait_for_download("plan.json")
        second = self.session.wait_for_download("plan (1).json")
        self.assertEqual({first["plan"], second["plan"]}, {1, 2})

    def test_z1_second_launch_hands_over_and_exits(self):
        started = time.monotonic()
        second = self.session.launch("morvane://auth?ott=x", name="second")
        self.assertEqual(second.wait(timeout=20), 0, self.session.stderr_of("second"))
        print(f"second launch ended after {time.monotonic() - started:.2f} s")
        time.sleep(0.5)
        self.assertEqual(len(self.session.windows()), 1)
        self.assertIsNone(self.program.poll())

    def test_z2_close_request_quits_with_nothing_unsaved(self):
        self.session.request_close(self.window)
        self.assertEqual(self.program.wait(timeout=20), 0, self.session.stderr_of())


class BlobTopWindowTest(unittest.TestCase):
    """The page turns its own window into a blob: document, which inherits
    the page's origin but is not the page: its calls are refused."""

    def test_blob_document_in_the_top_window_is_refused(self):
        session = Session()
        self.addCleanup(session.close)
        session.launch()
        session.wait_for_download("report.json", timeout=90)
        session.type_keys(session.main_window(), "b")
        found = session.wait_for_download("blob-top.json", timeout=30)
        self.assertTrue(found["href"].startswith("blob:morvane-app://localhost/"), found)
        self.assertEqual(found["result"], {"error": "Command leave_answer not allowed by ACL"})


class ModelPathNotUtf8Test(unittest.TestCase):
    """An install folder or model named in another encoding than UTF-8: the
    page still reads the error's path and reason."""

    def test_model_error_keeps_its_words(self):
        session = Session()
        self.addCleanup(session.close)
        model_dir = os.path.realpath(session.app / "share" / "morvane" / "model")
        # A pipe named like a model is refused with a reason that names it.
        os.mkfifo(os.fsencode(model_dir) + b"/caf\xe9.onnx")
        session.launch()
        report = session.wait_for_download("report.json", timeout=90)
        expected = f"{model_dir}/caf\ufffd.onnx: Invalid argument"
        self.assertEqual(report["commands"]["model"], {"error": expected})


if __name__ == "__main__":
    unittest.main(verbosity=2)
