// Small helpers the pages share.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text) node.textContent = text;
  return node;
}

export function button(text, onClick) {
  const node = element("button", "start-button", text);
  node.type = "button";
  node.addEventListener("click", onClick);
  return node;
}

// A shell error arrives as its text; anything else thrown carries a message.
export function errorText(reason) {
  if (typeof reason === "string") return reason;
  return reason?.message ?? String(reason);
}
