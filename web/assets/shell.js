// The page's only way to the desktop shell, and the page's half of the leave
// check. Outside the desktop app there is no bridge and every call is refused.
import { hasUnsavedWork } from "./unsaved.js";

// The shell answers these and nothing else; the window shell's own commands
// are never ours to send.
const shellCommands = new Set(["leave", "leave_answer", "model", "sign_in"]);

function bridge() {
  return globalThis.window?.__morvaneShell;
}

// Whether the page runs inside Morvane's desktop app.
export function insideShell() {
  return Boolean(bridge());
}

export function callShell(name, args = {}) {
  const shell = bridge();
  if (!shell) {
    return Promise.reject(new Error("Only in Morvane's desktop app."));
  }
  if (!shellCommands.has(name)) {
    return Promise.reject(new Error(`Not a command of the desktop app: ${name}`));
  }
  return shell.invoke(name, args);
}

// The shell calls this with a request number and waits a moment for the
// answer; without one it asks the user, so a lost answer is never unsafe.
function answerLeaveCheck(request) {
  let answer;
  try {
    answer = callShell("leave_answer", { request, unsaved: hasUnsavedWork() });
  } catch {
    return;
  }
  Promise.resolve(answer).catch(() => {});
}

// Runs once, before the first render, so the shell can ask from the start.
export function installLeaveCheck() {
  if (!bridge()) return;
  globalThis.window.__morvaneLeaveCheck = (request) => {
    answerLeaveCheck(request);
  };
}

// Asks the shell to leave for `target`; the shell checks for unsaved work first.
export function leaveTo(target) {
  return callShell("leave", { target });
}
