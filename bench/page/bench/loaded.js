// Tells the launch benchmark that the page is up: once the load event has
// fired, saves "loaded.json" as a download. The script watches the Downloads
// folder for it; the page's own clocks ride along for a cross-check. A classic
// script, because a file:// page may not load module scripts.
(() => {
  function save(name, text) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([text], { type: "application/json" }));
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
  }

  function report() {
    save("loaded.json", JSON.stringify({
      performanceNow: performance.now(),
      timeOrigin: performance.timeOrigin,
      timestamp: Date.now(),
    }));
    document.getElementById("status").textContent = "Loaded.";
  }

  if (document.readyState === "complete") {
    report();
  } else {
    addEventListener("load", report, { once: true });
  }
})();
