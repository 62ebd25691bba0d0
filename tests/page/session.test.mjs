import { afterEach, beforeEach, describe, mock, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";

import { LeaveRefused, completeDeskSignIn, signOut, startSignIn } from "../../web/assets/session.js";
import { loadShellModel, modelByteLength } from "../../web/assets/model.js";
import { download } from "../../web/assets/download.js";

const realFetch = globalThis.fetch;

// The parts of a browser page the services use, each recording what it is asked.
function fakePage(address) {
  const url = new URL(address);
  const storage = new Map();
  const page = {
    replaced: [],
    calls: [],
    fetches: [],
    location: {
      get pathname() { return url.pathname; },
      get search() { return url.search; },
      get hash() { return url.hash; },
    },
    history: {
      state: null,
      replaceState(state, unused, next) {
        page.replaced.push(next);
        const moved = new URL(next, url);
        url.pathname = moved.pathname;
        url.search = moved.search;
        url.hash = moved.hash;
      },
    },
    sessionStorage: {
      getItem: (key) => (storage.has(key) ? storage.get(key) : null),
      setItem: (key, value) => storage.set(key, String(value)),
      removeItem: (key) => storage.delete(key),
    },
    storage,
    answer: () => Promise.resolve(null),
    respond: () => Promise.resolve({ ok: true, status: 200 }),
  };
  globalThis.location = page.location;
  globalThis.history = page.history;
  globalThis.sessionStorage = page.sessionStorage;
  globalThis.fetch = (path, init) => {
    page.fetches.push({ path, init, body: init?.body === undefined ? undefined : JSON.parse(init.body) });
    return page.respond(path, init);
  };
  globalThis.window = {
    __morvaneShell: {
      invoke(name, args) {
        page.calls.push({ name, args });
        return page.answer(name, args);
      },
    },
  };
  return page;
}

afterEach(() => {
  for (const name of ["location", "history", "sessionStorage", "window"]) delete globalThis[name];
  globalThis.fetch = realFetch;
  mock.timers.reset();
});

const settle = () => new Promise((resolve) => setImmediate(resolve));

describe("startSignIn", () => {
  test("keeps the return address, or removes it, then asks the shell", async () => {
    const page = fakePage("https://eu.service.test/guide/?patients");
    startSignIn("?patient=42");
    assert.equal(page.storage.get("morvane-sign-in-back"), "?patient=42");
    startSignIn();
    assert.equal(page.storage.has("morvane-sign-in-back"), false);
    assert.deepEqual(page.calls, [{ name: "sign_in", args: {} }, { name: "sign_in", args: {} }]);
    assert.deepEqual(page.replaced, []);
  });

  test("ignores the shell's refusal and works outside the shell", async () => {
    const page = fakePage("https://eu.service.test/guide/?patients");
    page.answer = () => Promise.reject("the system's random source failed");
    const unhandled = [];
    const note = (reason) => unhandled.push(reason);
    process.on("unhandledRejection", note);
    startSignIn();
    delete globalThis.window;
    startSignIn("?patient=1");
    await settle();
    process.off("unhandledRejection", note);
    assert.deepEqual(unhandled, []);
    assert.equal(page.storage.get("morvane-sign-in-back"), "?patient=1");
    assert.deepEqual(page.calls, [{ name: "sign_in", args: {} }]);
  });
});

describe("completeDeskSignIn", () => {
  const path = "/guide/";
  const handOver = "https://eu.service.test/guide/?patients#ott=tok_1-A&verifier=" + "ab".repeat(32);

  test("an address without the hand-off changes nothing", async () => {
    for (const address of ["https://eu.service.test/guide/?patients", "https://eu.service.test/guide/?patients#x=1"]) {
      const page = fakePage(address);
      assert.equal(await completeDeskSignIn(), "none");
      assert.deepEqual(page.replaced, []);
      assert.deepEqual(page.fetches, []);
    }
  });

  test("posts exactly the token and the verifier, same-origin, after the fragment left", async () => {
    const page = fakePage(handOver);
    page.respond = () => {
      assert.equal(page.location.hash, "", "the fragment is gone before the request");
      return Promise.resolve({ ok: true, status: 200 });
    };
    assert.equal(await completeDeskSignIn(), "ok");
    assert.equal(page.replaced[0], path + "?patients");
    assert.equal(page.fetches.length, 1);
    const { path: target, init, body } = page.fetches[0];
    assert.equal(target, "/api/auth/desk-ott/verify");
    assert.equal(init.method, "POST");
    assert.equal(init.credentials, "same-origin");
    assert.equal(init.headers["Content-Type"], "application/json");
    assert.deepEqual(body, { token: "tok_1-A", verifier: "ab".repeat(32) });
    assert.deepEqual(page.calls, []);
  });

  test("fragment pairs are form-decoded", async () => {
    const page = fakePage("https://eu.service.test/guide/?patients#verifier=v%31&x=1&ott=a+b");
    assert.equal(await completeDeskSignIn(), "ok");
    assert.deepEqual(page.fetches[0].body, { token: "a b", verifier: "v1" });
  });

  test("returns to a record address kept before the sign-in, and to nothing hostile", async () => {
    const cases = [
      ["?patient=42", path + "?patient=42"],
      ["?patient=a.b_c-d&tab=1", path + "?patient=a.b_c-d&tab=1"],
      [null, undefined],
      ["?patient=", undefined],
      ["?patients", undefined],
      ["//evil.example/", undefined],
      ["https://evil.example/?patient=1", undefined],
      ["?patient=1#ott=x", undefined],
      ["?patient=1/../../x", undefined],
      ["?patient=1\n", undefined],
      ["?patient=<script>", undefined],
      ["?patient=1%0a", undefined],
      [" ?patient=1", undefined],
    ];
    for (const [kept, expected] of cases) {
      const page = fakePage(handOver);
      if (kept !== null) page.storage.set("morvane-sign-in-back", kept);
      assert.equal(await completeDeskSignIn(), "ok", String(kept));
      assert.equal(page.replaced[1], expected, String(kept));
      assert.equal(page.replaced.length, expected ? 2 : 1, String(kept));
      assert.equal(page.storage.has("morvane-sign-in-back"), false, String(kept));
    }
  });

  test("fails without posting when a value is empty", async () => {
    for (const fragment of ["#ott=&verifier=v", "#ott=t&verifier=", "#ott=t", "#verifier=v"]) {
      const page = fakePage("https://eu.service.test/guide/?patients" + fragment);
      assert.equal(await completeDeskSignIn(), "failed", fragment);
      assert.deepEqual(page.replaced, [path + "?patients"], fragment);
      assert.deepEqual(page.fetches, [], fragment);
    }
  });

  test("fails on a refusal or a network error and keeps the return address", async () => {
    const answers = [
      () => Promise.resolve({ ok: false, status: 401 }),
      () => Promise.resolve({ ok: false, status: 500 }),
      () => Promise.reject(new TypeError("Load failed")),
    ];
    for (const respond of answers) {
      const page = fakePage(handOver);
      page.storage.set("morvane-sign-in-back", "?patient=7");
      page.respond = respond;
      assert.equal(await completeDeskSignIn(), "failed");
      assert.deepEqual(page.replaced, [path + "?patients"]);
      assert.equal(page.storage.get("morvane-sign-in-back"), "?patient=7");
    }
  });

  test("gives up after 10 seconds", async () => {
    mock.timers.enable({ apis: ["setTimeout"] });
    const page = fakePage(handOver);
    page.respond = (unused, init) =>
      new Promise((resolve, reject) => init.signal.addEventListener("abort", () => reject(init.signal.reason)));
    let outcome;
    completeDeskSignIn().then((value) => (outcome = value));
    await settle();
    mock.timers.tick(9_999);
    await settle();
    assert.equal(outcome, undefined);
    mock.timers.tick(1);
    await settle();
    assert.equal(outcome, "failed");
  });
});

describe("signOut", () => {
  test("posts an empty object, then inside the shell leaves for signed-out", async () => {
    for (const insideShell of [true, false]) {
      const page = fakePage("https://eu.service.test/guide/?patients&signout=1");
      await signOut({ insideShell });
      assert.equal(page.fetches[0].path, "/api/auth/sign-out");
      assert.equal(page.fetches[0].init.method, "POST");
      assert.equal(page.fetches[0].init.credentials, "same-origin");
      assert.deepEqual(page.fetches[0].body, {});
      assert.deepEqual(page.calls, insideShell ? [{ name: "leave", args: { target: "signed-out" } }] : []);
    }
  });

  test("a failed post throws with its message and the shell is not called", async () => {
    const cases = [
      [() => Promise.reject(new TypeError("Load failed")), "Load failed"],
      [() => Promise.resolve({ ok: false, status: 503 }), "the service answered 503"],
    ];
    for (const [respond, message] of cases) {
      const page = fakePage("https://eu.service.test/guide/?patients&signout=1");
      page.respond = respond;
      await assert.rejects(signOut({ insideShell: true }), { message });
      assert.deepEqual(page.calls, []);
    }
  });

  test("a leave that the shell refuses after the post throws LeaveRefused with the shell's text", async () => {
    const page = fakePage("https://eu.service.test/guide/?patients&signout=1");
    page.answer = () => Promise.reject("Command leave not allowed by ACL");
    await assert.rejects(signOut({ insideShell: true }), (error) => {
      assert.ok(error instanceof LeaveRefused);
      assert.equal(error.message, "Command leave not allowed by ACL");
      return true;
    });
    assert.equal(page.fetches.length, 1);
  });
});

describe("loadShellModel", () => {
  const damaged = { message: "Morvane's AI model is missing or damaged: install Morvane again." };
  const model = new Uint8Array(modelByteLength);
  model[12345] = 7;
  const digest = createHash("sha256").update(model).digest("hex");

  test("accepts exactly the model of this build", async () => {
    const page = fakePage("morvane-app://localhost/");
    page.answer = () => Promise.resolve(model.buffer);
    assert.equal(await loadShellModel(digest), model.buffer);
    assert.deepEqual(page.calls, [{ name: "model", args: {} }]);
  });

  test("anything else is missing or damaged", async () => {
    const other = new Uint8Array(modelByteLength);
    const cases = [
      ["a refusal", () => Promise.reject("Command model not allowed by ACL"), digest],
      ["a short file", () => Promise.resolve(new ArrayBuffer(modelByteLength - 1)), digest],
      ["a long file", () => Promise.resolve(new ArrayBuffer(modelByteLength + 1)), digest],
      ["other bytes", () => Promise.resolve(other.buffer), digest],
      ["not bytes", () => Promise.resolve(null), digest],
      ["a typed array", () => Promise.resolve(model), digest],
      ["an upper-case digest", () => Promise.resolve(model.buffer), digest.toUpperCase()],
      ["no digest in this build", () => Promise.resolve(model.buffer), ""],
    ];
    for (const [name, answer, expected] of cases) {
      const page = fakePage("morvane-app://localhost/");
      page.answer = answer;
      await assert.rejects(loadShellModel(expected), damaged, name);
    }
    delete globalThis.window;
    await assert.rejects(loadShellModel(digest), damaged, "outside the shell");
  });
});

describe("download", () => {
  test("clicks a link in the document to an object URL named by the download attribute, revoked 60 s later", () => {
    mock.timers.enable({ apis: ["setTimeout"] });
    const links = [];
    const revoked = [];
    const attached = new Set();
    globalThis.document = {
      body: { append: (node) => attached.add(node) },
      createElement(tag) {
        const link = {
          tag,
          clicks: 0,
          attachedAtClick: false,
          click() {
            this.clicks += 1;
            this.attachedAtClick = attached.has(this);
          },
          remove() { attached.delete(this); },
        };
        links.push(link);
        return link;
      },
    };
    const created = mock.method(URL, "createObjectURL", () => "blob:morvane-app://localhost/1");
    const revoke = mock.method(URL, "revokeObjectURL", (address) => revoked.push(address));
    try {
      download(new Blob(["{}"]), "plan (1).json");
      assert.equal(links.length, 1);
      assert.deepEqual(
        { tag: links[0].tag, href: links[0].href, download: links[0].download, clicks: links[0].clicks },
        { tag: "a", href: "blob:morvane-app://localhost/1", download: "plan (1).json", clicks: 1 },
      );
      assert.ok(links[0].attachedAtClick, "the link is in the document when clicked");
      assert.equal(attached.size, 0, "and taken out again");
      mock.timers.tick(59_999);
      assert.deepEqual(revoked, []);
      mock.timers.tick(1);
      assert.deepEqual(revoked, ["blob:morvane-app://localhost/1"]);
    } finally {
      created.mock.restore();
      revoke.mock.restore();
      delete globalThis.document;
    }
  });
});
