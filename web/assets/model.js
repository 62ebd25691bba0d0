// The AI model from the desktop app, accepted only when it is exactly the
// build the page was made for.
import { callShell } from "./shell.js";
import { modelSha256 } from "./model-digest.js";

export const modelByteLength = 61_628_844;
const damaged = "Morvane's AI model is missing or damaged: install Morvane again.";

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, "0")).join("");
}

export async function loadShellModel(digest = modelSha256) {
  const bytes = await callShell("model").catch(() => null);
  if (!(bytes instanceof ArrayBuffer) || bytes.byteLength !== modelByteLength || !digest) {
    throw new Error(damaged);
  }
  if (hex(await crypto.subtle.digest("SHA-256", bytes)) !== digest) throw new Error(damaged);
  return bytes;
}
