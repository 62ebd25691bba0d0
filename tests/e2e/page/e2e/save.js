// Saves `contents` as a download named `name`, as a page does: a link to an
// object URL, clicked. With `revokeNow` the address is revoked right after the
// click, as a page that tidies up at once does; otherwise a minute later.
export function save(name, contents, { revokeNow = false } = {}) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([contents], { type: "application/octet-stream" }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  if (revokeNow) URL.revokeObjectURL(link.href);
  else setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
}
