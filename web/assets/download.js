// Every file the page saves leaves it as a browser download; inside the
// desktop app the shell files it in the Downloads folder.
const revokeAfterMs = 60_000;

export function download(blob, fileName) {
  const address = URL.createObjectURL(blob);
  const link = document.createElement("a");
  link.href = address;
  link.download = fileName;
  // In the document while it is clicked, so the click reaches the window,
  // where the desktop app gives each save a frame of its own: saves started
  // in one task then all land instead of the last replacing the others.
  document.body.append(link);
  link.click();
  link.remove();
  // The download may still be reading the blob; let it finish first.
  setTimeout(() => URL.revokeObjectURL(address), revokeAfterMs);
}
