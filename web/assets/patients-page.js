// The patients page ("?patients"): finishes a desktop sign-in handed over in
// the address, signs out when asked to ("&signout=1"), and inside the desktop
// app offers the way back to this computer's files.
import { LeaveRefused, completeDeskSignIn, leaveSignedOut, signOut, startSignIn } from "./session.js";
import { insideShell, leaveTo } from "./shell.js";
import { button, element, errorText } from "./view.js";

export async function renderPatientsPage(root) {
  const query = new URLSearchParams(location.search);
  const page = element("main", "start");
  const title = element("h1", "start-title", "Your patients");
  const status = element("p", "start-line");
  status.setAttribute("role", "status");
  const actions = element("div", "start-actions");
  page.append(title, status, actions);
  root.replaceChildren(page);

  const show = (text, ...buttons) => {
    status.textContent = text;
    actions.replaceChildren(...buttons);
  };

  const signingOut = query.get("signout") === "1";
  if (signingOut) show("Signing out of Tessary…");
  // A hand-off in the address is finished first, whatever else the query
  // asks, so the token and the verifier never stay in the address or the
  // history. A sign-out waits for it: a verify answered after the sign-out
  // would sign the user in again.
  const outcome = await completeDeskSignIn();
  if (signingOut) return signOutOfTessary(show);
  if (outcome === "failed") {
    return show("Sign-in didn't finish.", button("Try again", () => startSignIn()));
  }
  show("");
  if (insideShell()) actions.append(localFiles());
}

// Signs out at the service and then leaves for this computer's files. A
// failed post says so and retries the whole sign-out; a refused leave after
// a sign-out that went through retries only the leave.
function signOutOfTessary(show) {
  const leaveAgain = async () => {
    show("Signing out of Tessary…");
    try {
      await leaveSignedOut();
    } catch (reason) {
      stayedAfterSignOut(reason);
    }
  };
  const stayedAfterSignOut = (refusal) =>
    show(
      `You're signed out of Tessary, but Morvane couldn't go back to this computer's files: ` +
        `${refusal.message}. Try again, or choose "Open files from this computer" in the File menu.`,
      button("Try again", leaveAgain),
    );
  const attempt = async () => {
    show("Signing out of Tessary…");
    try {
      await signOut({ insideShell: insideShell() });
    } catch (reason) {
      if (reason instanceof LeaveRefused) return stayedAfterSignOut(reason);
      show(`Couldn't sign out of Tessary: ${errorText(reason)}`, button("Try again", attempt));
    }
  };
  return attempt();
}

// Back to the local start page; a refusal shows its text with a retry.
function localFiles() {
  const holder = element("div", "local-files");
  const go = async () => {
    holder.replaceChildren(leaveButton);
    try {
      await leaveTo("local");
    } catch (reason) {
      holder.replaceChildren(element("p", "start-error", errorText(reason)), button("Try again", go));
    }
  };
  const leaveButton = button("This computer's files", go);
  holder.append(leaveButton);
  return holder;
}
