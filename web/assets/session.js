// The desktop sign-in hand-off and sign-out, as the patients page runs them.
// The shell opens the browser for the sign-in and brings the window back to
// "?patients#ott=…&verifier=…"; the page finishes it against the service.
import { callShell, leaveTo } from "./shell.js";
import { errorText } from "./view.js";

const returnKey = "morvane-sign-in-back";
const verifyTimeoutMs = 10_000;
// Only a record address of this page may come back: nothing that could carry
// a script, another path or another origin.
const returnAddress = /^\?patient=[A-Za-z0-9_.=&-]+$/;

// Starts a browser sign-in; `back` is where to return afterwards
// (a "?patient=…" query). The window stays where it is.
export function startSignIn(back) {
  try {
    if (back) sessionStorage.setItem(returnKey, back);
    else sessionStorage.removeItem(returnKey);
  } catch {
    // Storage may be refused; the sign-in still works, only the return is lost.
  }
  callShell("sign_in").catch(() => {});
}

function withoutFragment() {
  return location.pathname + location.search;
}

async function postJson(path, body, timeoutMs) {
  const controller = new AbortController();
  const timer = timeoutMs ? setTimeout(() => controller.abort(), timeoutMs) : undefined;
  try {
    const response = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      credentials: "same-origin",
      signal: controller.signal,
    });
    return response;
  } finally {
    clearTimeout(timer);
  }
}

// Finishes the hand-off: "none" when the address carries none, else "ok" or
// "failed". The token and the verifier leave the address before anything else.
export async function completeDeskSignIn() {
  const pairs = new URLSearchParams(location.hash.slice(1));
  if (!pairs.has("ott") && !pairs.has("verifier")) return "none";
  history.replaceState(history.state, "", withoutFragment());

  const token = pairs.get("ott") ?? "";
  const verifier = pairs.get("verifier") ?? "";
  if (!token || !verifier) return "failed";
  let ok = false;
  try {
    const response = await postJson("/api/auth/desk-ott/verify", { token, verifier }, verifyTimeoutMs);
    ok = response.ok;
  } catch {
    ok = false;
  }
  if (!ok) return "failed";

  let back = null;
  try {
    back = sessionStorage.getItem(returnKey);
    sessionStorage.removeItem(returnKey);
  } catch {
    back = null;
  }
  if (typeof back === "string" && returnAddress.test(back)) {
    history.replaceState(history.state, "", location.pathname + back);
  }
  return "ok";
}

// The service has signed the user out, but the shell refused to go on to
// this computer's files; the message is the shell's refusal.
export class LeaveRefused extends Error {
  constructor(reason) {
    super(errorText(reason));
    this.name = "LeaveRefused";
  }
}

// Lets the shell forget the region and go back to this computer's files,
// once the service has signed the user out. A refusal throws LeaveRefused.
export async function leaveSignedOut() {
  try {
    await leaveTo("signed-out");
  } catch (reason) {
    throw new LeaveRefused(reason);
  }
}

// Signs out at the service, then, inside the desktop app, lets the shell
// forget the region. A failed post throws and the shell is not called.
export async function signOut({ insideShell }) {
  const response = await postJson("/api/auth/sign-out", {});
  if (!response.ok) throw new Error(`the service answered ${response.status}`);
  if (insideShell) await leaveSignedOut();
}
