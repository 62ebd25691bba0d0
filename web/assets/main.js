import { renderPatientsPage } from "./patients-page.js";
import { installLeaveCheck } from "./shell.js";
import { renderStartPage } from "./start-page.js";

installLeaveCheck();
const root = document.getElementById("root");
if (new URLSearchParams(location.search).has("patients")) renderPatientsPage(root);
else renderStartPage(root);
