// Times the shell's `model` answer against fetch() of an embedded asset of
// the same size, in alternating order so that neither always goes first, and
// saves the times as "model.json" for the benchmark script.
const rounds = 5;
const assetPath = "/bench/model.bin";

function save(name, text) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([text], { type: "application/json" }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
}

async function viaCommand() {
  return window.__morvaneShell.invoke("model", {});
}

async function viaFetch() {
  const response = await fetch(assetPath);
  if (!response.ok) throw new Error(`${assetPath}: HTTP ${response.status}`);
  return response.arrayBuffer();
}

async function timed(load) {
  const start = performance.now();
  const buffer = await load();
  return { ms: performance.now() - start, buffer };
}

function sameBytes(a, b) {
  if (a.byteLength !== b.byteLength) return false;
  const x = new Uint8Array(a);
  const y = new Uint8Array(b);
  for (let i = 0; i < x.length; i += 1) if (x[i] !== y[i]) return false;
  return true;
}

async function main() {
  const report = { rounds: [], lengths: [] };
  for (let round = 0; round < rounds; round += 1) {
    const commandFirst = round % 2 === 0;
    const first = await timed(commandFirst ? viaCommand : viaFetch);
    const second = await timed(commandFirst ? viaFetch : viaCommand);
    const [command, fetched] = commandFirst ? [first, second] : [second, first];
    report.rounds.push({ commandFirst, commandMs: command.ms, fetchMs: fetched.ms });
    report.lengths.push({ command: command.buffer.byteLength, fetch: fetched.buffer.byteLength });
    // Once is enough to know both ways deliver the same file.
    if (round === 0) report.identical = sameBytes(command.buffer, fetched.buffer);
  }
  save("model.json", JSON.stringify(report));
  document.getElementById("status").textContent = "Done.";
}

main().catch((error) => {
  save("model.json", JSON.stringify({ fatal: String(error?.stack ?? error) }));
});
