// A child frame at the local page's own address: calls the shell and tells
// its parent what it got. The query names the frame.
const kind = new URLSearchParams(location.search).get("kind") ?? "local";
const report = (result) => parent.postMessage({ frameProbe: kind, result }, "*");
if (!window.__morvaneShell) {
  report({ error: "no bridge" });
} else {
  window.__morvaneShell.invoke("leave_answer", { request: 4000000000, unsaved: false }).then(
    (value) => report({ ok: value === null ? "null" : typeof value }),
    (error) => report({ error: String(error) }),
  );
}
