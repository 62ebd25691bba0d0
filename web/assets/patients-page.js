// The patients page ("?patients"): finishes a desktop sign-in handed over in
// the address, signs out when asked to ("&signout=1"), and inside the desktop
// app offers the way back to this computer's files.
import { completeDeskSignIn, signOut, startSignIn } from "./session.js";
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

  if (query.get("signout") === "1") {
    const attempt = async () => {
      show("Signing out of Tessary…");
      try {
        await signOut({ insideShell: insideShell() });
      } catch (reason) {
        show(`Couldn't sign out of Tessary: ${errorText(reason)}`, button("Try again", attempt));
      }
    };
    return attempt();
  }

  const outcome = await completeDeskSignIn();
  if (outcome === "failed") {
    return show("Sign-in didn't finish.", button("Try again", () => startSignIn()));
  }
  show("");
  if (insideShell()) actions.append(localFiles());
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
