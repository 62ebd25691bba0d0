// Measures what the shell serves and answers, then saves the findings as a
// download ("report.json") that the harness reads from the Downloads folder.
import { callShell, installLeaveCheck } from "/assets/shell.js";
import { markPending, clearPending } from "/assets/unsaved.js";
import { save } from "/e2e/save.js";

installLeaveCheck();

// The harness types "u" to leave unsaved work behind and "s" to store it;
// "b" turns the top window into a blob document that calls the shell; "m"
// asks for the model and saves what came as "model-<n>.json"; "d" calls
// through the bridge of a frame taken out of the page ("detached.json"); "k"
// calls through bridges kept from a frame's earlier documents ("kept.json").
//
// Every key and click the page takes is noted; "n" saves the notes so far as
// "input-<n>.json", which shows what reached the page while a dialog was open.
let modelProbes = 0;
let inputReports = 0;
const taken = [];
document.addEventListener("mousedown", (event) => {
  taken.push(`click at ${Math.round(event.clientX)},${Math.round(event.clientY)}`);
});
document.addEventListener("keydown", (event) => {
  taken.push(`key ${event.key}`);
  if (event.key === "n") save(`input-${++inputReports}.json`, JSON.stringify(taken));
  if (event.key === "u") markPending("e2e");
  if (event.key === "s") clearPending("e2e");
  if (event.key === "b") becomeBlobDocument();
  if (event.key === "m") probeModel(++modelProbes);
  if (event.key === "d") probeDetachedFrames();
  if (event.key === "k") probeKeptBridges();
  document.getElementById("status").textContent = `key ${event.key}`;
});

const probedPaths = [
  "/", "/index.html", "/probe/tiny.wasm", "/probe/script.js", "/probe/font.woff2",
  "/missing/path", "/picture.svg", "/index", "/index.html?x=1#y",
];
const watchedHeaders = [
  "content-type", "cross-origin-embedder-policy", "cross-origin-opener-policy",
  "access-control-allow-origin", "content-security-policy",
];

async function probeFetch(path) {
  try {
    const response = await fetch(path);
    const headers = {};
    for (const name of watchedHeaders) headers[name] = response.headers.get(name);
    const body = new Uint8Array(await response.arrayBuffer());
    return { status: response.status, headers, length: body.length };
  } catch (error) {
    return { error: String(error?.message ?? error) };
  }
}

async function outcome(promise) {
  try {
    const value = await promise;
    if (value instanceof ArrayBuffer) {
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", value));
      const hex = [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
      return { ok: "ArrayBuffer", length: value.byteLength, sha256: hex };
    }
    return { ok: value === null ? "null" : typeof value, value };
  } catch (error) {
    return { error: typeof error === "string" ? error : `non-string: ${error?.message ?? error}` };
  }
}

function invoke(name, args) {
  return outcome(window.__morvaneShell.invoke(name, args));
}

async function probeCommands() {
  return {
    leave_answer: await invoke("leave_answer", { request: 4000000000, unsaved: false }),
    leave_answer_bad: await invoke("leave_answer", { request: -1, unsaved: false }),
    leave_answer_bytes: await invoke("leave_answer", new Uint8Array([1, 2, 3])),
    leave_bad_target: await invoke("leave", { target: "Patients" }),
    leave_missing_target: await invoke("leave", {}),
    sign_in: await invoke("sign_in", {}),
    capital_leave: await invoke("Leave", {}),
    sign_in_camel: await invoke("signIn", {}),
    window_close: await invoke("plugin:window|close", {}),
    unknown: await invoke("no_such_command", {}),
    model: await invoke("model", {}),
    call_shell_unknown: await outcome(callShell("plugin:window|close")),
    empty_name: await invoke("", {}),
    nul_in_name: await invoke("leave_answer\u0000x", { request: 4000000000, unsaved: false }),
    long_name: await invoke("x".repeat(5000), {}),
    blob_args: await invoke("leave_answer", new Blob(['{"request":0,"unsaved":false}'])),
    file_args: await invoke("leave_answer", new File(['{"request":0,"unsaved":false}'], "args.json",
      { type: "application/json" })),
    form_data_args: await invoke("leave_answer", formDataWithBlob()),
    large_args: await invoke("leave_answer", { request: 4000000000, unsaved: false, pad: "x".repeat(70000) }),
  };
}

function formDataWithBlob() {
  const form = new FormData();
  form.append("request", new Blob(["0"]));
  form.append("unsaved", "false");
  return form;
}

// Only the length of a buffer: hashing one of gigabytes would take longer
// than the answer itself.
async function probeModel(number) {
  let result;
  try {
    const value = await window.__morvaneShell.invoke("model", {});
    result = value instanceof ArrayBuffer ? { ok: "ArrayBuffer", length: value.byteLength } : { ok: typeof value };
  } catch (error) {
    result = { error: String(error) };
  }
  save(`model-${number}.json`, JSON.stringify(result));
}

// Calls from a frame removed before the call, and from one that the
// arguments' own `toJSON` removes while the call is being made.
async function probeDetachedFrames() {
  const blankFrame = () => {
    const frame = document.createElement("iframe");
    document.body.append(frame);
    return frame;
  };
  const before = blankFrame();
  const beforeBridge = before.contentWindow.__morvaneShell;
  before.remove();
  const during = blankFrame();
  const duringArgs = { toJSON() { during.remove(); return { request: 4000000000, unsaved: false }; } };
  save("detached.json", JSON.stringify({
    before: await outcome(beforeBridge.invoke("leave_answer", { request: 4000000000, unsaved: false })),
    during: await outcome(during.contentWindow.__morvaneShell.invoke("leave_answer", duringArgs)),
  }));
}

// A frame's first document is refused; its `invoke`, kept, is called again
// once the frame shows the local page, which is admitted in its own right:
// the kept function still speaks for the document that made it.
async function probeKeptBridges() {
  const args = { request: 4000000000, unsaved: false };
  const keptFrom = async (firstSource) => {
    const frame = document.createElement("iframe");
    const loaded = () => new Promise((resolve) => frame.addEventListener("load", resolve, { once: true }));
    let shown = loaded();
    if (firstSource) frame.src = firstSource;
    document.body.append(frame);
    if (firstSource) await shown;
    const kept = frame.contentWindow.__morvaneShell;
    const first = await outcome(kept.invoke("leave_answer", args));
    shown = loaded();
    frame.src = "/e2e/frame.html?kind=kept";
    await shown;
    const current = await outcome(frame.contentWindow.__morvaneShell.invoke("leave_answer", args));
    const keptAgain = await outcome(kept.invoke("leave_answer", args));
    frame.remove();
    return { first, current, kept: keptAgain };
  };
  save("kept.json", JSON.stringify({
    blob: await keptFrom(URL.createObjectURL(new Blob(["<!doctype html><title>first</title>"], { type: "text/html" }))),
    "about-blank": await keptFrom(null),
  }));
}

// The same call as frame.js, inline, for documents made by the page itself.
function frameDocument(kind) {
  return `<!doctype html><meta charset="utf-8"><script>
const report = (result) => parent.postMessage({ frameProbe: ${JSON.stringify(kind)}, result }, "*");
if (!window.__morvaneShell) report({ error: "no bridge" });
else window.__morvaneShell.invoke("leave_answer", { request: 4000000000, unsaved: false }).then(
  (value) => report({ ok: value === null ? "null" : typeof value }),
  (error) => report({ error: String(error) }));
<\/script>`;
}

// Child frames of every kind call the shell; each reports back by message.
async function probeFrames() {
  const frames = {
    "local": { src: "/e2e/frame.html?kind=local" },
    "sandboxed-local": { src: "/e2e/frame.html?kind=sandboxed-local", sandbox: "allow-scripts" },
    "srcdoc": { srcdoc: frameDocument("srcdoc") },
    "sandboxed-srcdoc": { srcdoc: frameDocument("sandboxed-srcdoc"), sandbox: "allow-scripts" },
    "blob": { src: URL.createObjectURL(new Blob([frameDocument("blob")], { type: "text/html" })) },
    "data": { src: "data:text/html," + encodeURIComponent(frameDocument("data")) },
  };
  // The navigation fence refuses about:srcdoc, so those frames are not waited
  // for; any report they still send within the grace period below is kept.
  const awaited = Object.keys(frames).filter((kind) => !frames[kind].srcdoc);
  const results = {};
  const done = new Promise((resolve) => {
    addEventListener("message", (event) => {
      const { frameProbe, result } = event.data ?? {};
      if (!(frameProbe in frames) || frameProbe in results) return;
      results[frameProbe] = result;
      if (awaited.every((kind) => kind in results)) resolve();
    });
  });
  for (const [kind, attributes] of Object.entries(frames)) {
    const frame = document.createElement("iframe");
    if (attributes.sandbox) frame.setAttribute("sandbox", attributes.sandbox);
    if (attributes.srcdoc) frame.srcdoc = attributes.srcdoc;
    if (attributes.src) frame.src = attributes.src;
    document.body.append(frame);
  }
  // about:blank runs no script of its own: the page calls through its bridge.
  const blank = document.createElement("iframe");
  document.body.append(blank);
  results["about-blank"] = await outcome(blank.contentWindow.__morvaneShell.invoke(
    "leave_answer", { request: 4000000000, unsaved: false }));
  await Promise.race([done, new Promise((resolve) => setTimeout(resolve, 10_000))]);
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  for (const kind of Object.keys(frames)) results[kind] ??= { error: "no report" };
  return results;
}

// The top window itself becomes a blob document of the page's making.
function becomeBlobDocument() {
  const html = `<!doctype html><meta charset="utf-8"><title>Morvane</title><script>
function save(name, text) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "application/octet-stream" }));
  link.download = name;
  document.documentElement.append(link);
  link.click();
}
const settle = (result) => save("blob-top.json", JSON.stringify({ href: location.href, result }));
if (!window.__morvaneShell) settle({ error: "no bridge" });
else window.__morvaneShell.invoke("leave_answer", { request: 4000000000, unsaved: false }).then(
  (value) => settle({ ok: value === null ? "null" : typeof value }),
  (error) => settle({ error: String(error) }));
<\/script>`;
  location.href = URL.createObjectURL(new Blob([html], { type: "text/html" }));
}

async function main() {
  const report = {
    href: location.href,
    title: document.title,
    crossOriginIsolated: globalThis.crossOriginIsolated ?? null,
    isSecureContext: globalThis.isSecureContext ?? null,
    sharedArrayBuffer: typeof SharedArrayBuffer,
    bridge: typeof window.__morvaneShell?.invoke,
    leaveCheck: typeof window.__morvaneLeaveCheck,
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    fetches: {},
  };
  for (const path of probedPaths) report.fetches[path] = await probeFetch(path);
  report.commands = await probeCommands();
  report.frames = await probeFrames();
  // Two saves of one name in a row: the second must not overwrite the first.
  // Each save is a navigation to a blob: address, and a second navigation in
  // the same turn would supersede the first before it becomes a download.
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  save("plan.json", '{"plan": 1}');
  await pause(100);
  save("plan.json", '{"plan": 2}');
  await pause(300);
  save("report.json", JSON.stringify(report, null, 2));
  document.getElementById("status").textContent = "Reported.";
}

main().catch((error) => {
  save("report.json", JSON.stringify({ fatal: String(error?.stack ?? error) }));
});
