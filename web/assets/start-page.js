// The local start page: the product and the way to the patients.
import { leaveTo } from "./shell.js";
import { button, element, errorText } from "./view.js";

export function renderStartPage(root) {
  const page = element("main", "start");
  const title = element("h1", "start-title", "Morvane");
  const line = element("p", "start-line", "This is the local start page on this computer.");
  const error = element("p", "start-error");
  error.setAttribute("role", "alert");
  const patients = button("Your patients", async () => {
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
