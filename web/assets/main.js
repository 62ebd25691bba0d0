import { installLeaveCheck, leaveTo } from "./shell.js";

installLeaveCheck();
renderStartPage(document.getElementById("root"));

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text) node.textContent = text;
  return node;
}

// A shell error arrives as its text; anything else thrown carries a message.
function errorText(reason) {
  if (typeof reason === "string") return reason;
  return reason?.message ?? String(reason);
}

function renderStartPage(root) {
  const page = element("main", "start");
  const title = element("h1", "start-title", "Morvane");
  const line = element("p", "start-line", "This is the local start page on this computer.");
  const patients = element("button", "start-button", "Your patients");
  patients.type = "button";
  const error = element("p", "start-error");
  error.setAttribute("role", "alert");

  patients.addEventListener("click", async () => {
    error.textContent = "";
    patients.disabled = true;
    try {
      await leaveTo("patients");
    } catch (reason) {
      error.textContent = errorText(reason);
    } finally {
      patients.disabled = false;
    }
  });

  page.append(title, line, patients, error);
  root.replaceChildren(page);
}
