// Saves on the harness's keys, none of them a key the probe page listens to,
// each address revoked right after its click, as a page that tidies up at
// once does:
//   "t": three files of one name in one task;
//   "r": one address saved five times, then three fresh ones of the same
//        name, all in one task;
//   "c": files whose names hold control characters;
//   "l": one large file, slow enough for the harness to pull its folder away.
import { save, saveAddress } from "/e2e/save.js";

document.addEventListener("keydown", (event) => {
  if (event.key === "t") {
    for (const part of [1, 2, 3]) save("batch.json", JSON.stringify({ part }), { revokeNow: true });
  }
  if (event.key === "r") {
    const shared = URL.createObjectURL(new Blob([JSON.stringify({ copy: "shared" })]));
    for (let i = 0; i < 5; ++i) saveAddress(shared, "repeat.json");
    URL.revokeObjectURL(shared);
    for (const copy of [1, 2, 3]) save("repeat.json", JSON.stringify({ copy }), { revokeNow: true });
  }
  if (event.key === "c") {
    const names = ["line\nfeed.json", "carriage\rreturn.json", "tab\tstop.json", "nul\0byte.json",
      "escape\u001bkey.json", "delete\u007fkey.json", "\r\nboth.json"];
    names.forEach((name, index) => save(name, JSON.stringify({ control: index }), { revokeNow: true }));
  }
  if (event.key === "l") {
    save("large.bin", new Uint8Array(256 * 1024 * 1024), { revokeNow: true });
  }
});
