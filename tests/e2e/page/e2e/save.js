// Saves `contents` as a download named `name`, as a page does: a link to an
// object URL, clicked. With `revokeNow` the address is revoked right after the
// click, as a page that tidies up at once does; otherwise a minute later.
export function save(name, contents, { revokeNow = false } = {}) {
  const address = URL.createObjectURL(new Blob([contents], { type: "application/octet-stream" }));
  saveAddress(address, name);
  if (revokeNow) URL.revokeObjectURL(address);
  else setTimeout(() => URL.revokeObjectURL(address), 60_000);
}

// Clicks a link to `address` that saves under `name`, placed in the document
// for the click, as the page's own download helper does.
export function saveAddress(address, name) {
  const link = document.createElement("a");
  link.href = address;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
}
