// Saves on the harness's keys, each address revoked right after its click, as
// a page that tidies up at once does:
//   "m": three files of one name in one task;
//   "b": one large file, slow enough for the harness to pull its folder away.
function saveNow(name, contents) {
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([contents], { type: "application/octet-stream" }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(link.href);
}

document.addEventListener("keydown", (event) => {
  if (event.key === "m") {
    for (const part of [1, 2, 3]) saveNow("batch.json", JSON.stringify({ part }));
  }
  if (event.key === "b") {
    saveNow("large.bin", new Uint8Array(256 * 1024 * 1024));
  }
});
