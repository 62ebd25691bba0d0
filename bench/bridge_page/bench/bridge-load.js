// Loads the command bridge in one way per key that the benchmark script
// types, and saves what that way got as "<key>.json". "ready.json" says the
// page is listening.
const shell = window.__morvaneShell;
const flood = 100;
const leave = { request: 4000000000, unsaved: false };

function save(name, text) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
}

// What a call got and when, in ms after `start`; a buffer is reduced to its
// length so that the call's answer is not kept.
async function settle(promise, start) {
  try {
    const value = await promise;
    const ms = performance.now() - start;
    return value instanceof ArrayBuffer ? { ms, length: value.byteLength } : { ms, value };
  } catch (error) {
    return { ms: performance.now() - start, error: String(error) };
  }
}

function summary(results, start) {
  const lengths = [...new Set(results.filter((r) => "length" in r).map((r) => r.length))];
  const errors = [...new Set(results.filter((r) => "error" in r).map((r) => r.error))];
  return { calls: results.length, answered: results.length, lengths, errors, ms: performance.now() - start };
}

const ways = {
  // `flood` model calls at once; each answer is dropped as soon as it is measured.
  f: async () => {
    const start = performance.now();
    const calls = Array.from({ length: flood }, () => settle(shell.invoke("model", {}), start));
    return summary(await Promise.all(calls), start);
  },
  // The same calls, every answer kept until the last has come.
  k: async () => {
    const start = performance.now();
    const kept = [];
    const calls = Array.from({ length: flood }, () => shell.invoke("model", {}).then(
      (buffer) => { kept.push(buffer); return { length: buffer.byteLength }; },
      (error) => ({ error: String(error) })));
    const result = summary(await Promise.all(calls), start);
    result.keptBytes = kept.reduce((sum, buffer) => sum + buffer.byteLength, 0);
    return result;
  },
  // A 200 MB JSON argument, and a small call made right after it.
  j: async () => {
    const pad = "x".repeat(200_000_000);
    const start = performance.now();
    const huge = shell.invoke("leave_answer", { ...leave, pad });
    const returned = performance.now();
    const small = shell.invoke("leave_answer", leave);
    const [hugeResult, smallResult] = await Promise.all([settle(huge, start), settle(small, returned)]);
    return { invokeReturnedMs: returned - start, huge: hugeResult, small: smallResult };
  },
  // 1 GiB of bytes (every page touched, so the page really holds them), and
  // a small call made right after it.
  b: async () => {
    const bytes = new Uint8Array(1 << 30).fill(1);
    const start = performance.now();
    const huge = shell.invoke("leave_answer", bytes);
    const returned = performance.now();
    const small = shell.invoke("leave_answer", leave);
    const [hugeResult, smallResult] = await Promise.all([settle(huge, start), settle(small, returned)]);
    return { invokeReturnedMs: returned - start, huge: hugeResult, small: smallResult };
  },
  // One model call, whatever the script put in the model folder.
  m: async () => settle(shell.invoke("model", {}), performance.now()),
};

document.addEventListener("keydown", async (event) => {
  const way = ways[event.key];
  if (!way) return;
  document.getElementById("status").textContent = `running ${event.key}`;
  const result = await way().catch((error) => ({ fatal: String(error?.stack ?? error) }));
  save(`${event.key}.json`, JSON.stringify(result));
  document.getElementById("status").textContent = `done ${event.key}`;
});

save("ready.json", JSON.stringify({ ready: true }));
