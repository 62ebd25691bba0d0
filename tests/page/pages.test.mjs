import { afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";

import { renderStartPage } from "../../web/assets/start-page.js";
import { renderPatientsPage } from "../../web/assets/patients-page.js";

const realFetch = globalThis.fetch;

// Just enough of the DOM for the two pages: a tree of nodes with text,
// attributes and click listeners.
class FakeNode {
  constructor(tag) {
    this.tag = tag;
    this.children = [];
    this.textContent = "";
    this.attributes = {};
    this.listeners = [];
    this.disabled = false;
  }
  append(...nodes) { this.children.push(...nodes); }
  replaceChildren(...nodes) { this.children = nodes; }
  setAttribute(name, value) { this.attributes[name] = value; }
  addEventListener(type, listener) { if (type === "click") this.listeners.push(listener); }
  click() { return Promise.all(this.listeners.map((listener) => listener())); }
  *walk() {
    yield this;
    for (const child of this.children) yield* child.walk();
  }
  texts() { return [...this.walk()].map((node) => node.textContent).filter(Boolean); }
  button(text) { return [...this.walk()].find((node) => node.tag === "button" && node.textContent === text); }
}

// A page at `address`, inside the shell when `shell` answers its calls.
function setUp(address, { shell, respond = () => Promise.resolve({ ok: true, status: 200 }) } = {}) {
  const url = new URL(address);
  const calls = [];
  const fetches = [];
  const replaced = [];
  globalThis.document = { createElement: (tag) => new FakeNode(tag) };
  globalThis.location = { pathname: url.pathname, search: url.search, hash: url.hash };
  globalThis.history = {
    state: null,
    replaceState(state, unused, next) {
      replaced.push({ next, fetchesBefore: fetches.length });
      const moved = new URL(next, url);
      Object.assign(globalThis.location, { pathname: moved.pathname, search: moved.search, hash: moved.hash });
    },
  };
  globalThis.sessionStorage = { getItem: () => null, setItem() {}, removeItem() {} };
  globalThis.fetch = (path, init) => {
    fetches.push(path);
    return respond(path, init);
  };
  if (shell) {
    globalThis.window = {
      __morvaneShell: {
        invoke(name, args) {
          calls.push({ name, args });
          return shell(name, args);
        },
      },
    };
  }
  return { root: new FakeNode("div"), calls, fetches, replaced };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));

afterEach(() => {
  for (const name of ["document", "location", "history", "sessionStorage", "window"]) delete globalThis[name];
  globalThis.fetch = realFetch;
});

describe("local start page", () => {
  test("Your patients leaves for the patients; a rejection's text is the error message", async () => {
    const answers = [Promise.reject("no such place: patients"), Promise.resolve(null)];
    const { root, calls } = setUp("morvane-app://localhost/", { shell: () => answers.shift() });
    renderStartPage(root);
    assert.ok(root.texts().includes("Morvane"));
    const button = root.button("Your patients");
    await button.click();
    assert.ok(root.texts().includes("no such place: patients"));
    assert.equal(button.disabled, false);
    await button.click();
    assert.ok(!root.texts().includes("no such place: patients"));
    assert.deepEqual(calls, [
      { name: "leave", args: { target: "patients" } },
      { name: "leave", args: { target: "patients" } },
    ]);
  });

  test("outside the desktop app the button says so", async () => {
    const { root } = setUp("https://eu.service.test/");
    renderStartPage(root);
    await root.button("Your patients").click();
    assert.ok(root.texts().includes("Only in Morvane's desktop app."));
  });
});

describe("patients page", () => {
  test("inside the shell it offers this computer's files; a refusal shows a retry", async () => {
    const answers = [Promise.reject("Command leave not allowed by ACL"), Promise.resolve(null)];
    const { root, calls } = setUp("https://eu.service.test/guide/?patients", { shell: () => answers.shift() });
    await renderPatientsPage(root);
    await root.button("This computer's files").click();
    assert.ok(root.texts().includes("Command leave not allowed by ACL"));
    await root.button("Try again").click();
    assert.equal(root.button("Try again"), undefined);
    assert.deepEqual(calls.map((call) => call.args), [{ target: "local" }, { target: "local" }]);
  });

  test("outside the shell there is no way to this computer's files", async () => {
    const { root } = setUp("https://eu.service.test/guide/?patients");
    await renderPatientsPage(root);
    assert.equal(root.button("This computer's files"), undefined);
  });

  test("a sign-in that did not finish offers a new one", async () => {
    const { root, calls } = setUp("https://eu.service.test/guide/?patients#ott=t&verifier=v", {
      shell: () => Promise.resolve(null),
      respond: () => Promise.resolve({ ok: false, status: 401 }),
    });
    await renderPatientsPage(root);
    assert.ok(root.texts().includes("Sign-in didn't finish."));
    assert.equal(root.button("This computer's files"), undefined);
    await root.button("Try again").click();
    assert.deepEqual(calls, [{ name: "sign_in", args: {} }]);
  });

  test("signout signs out at the service, then lets the shell forget the region", async () => {
    let finish;
    const { root, calls, fetches } = setUp("https://eu.service.test/guide/?patients&signout=1", {
      shell: () => Promise.resolve(null),
      respond: () => new Promise((resolve) => (finish = resolve)),
    });
    const rendered = renderPatientsPage(root);
    await settle();
    assert.ok(root.texts().includes("Signing out of Tessary…"));
    assert.deepEqual(calls, []);
    finish({ ok: true, status: 200 });
    await rendered;
    assert.deepEqual(fetches, ["/api/auth/sign-out"]);
    assert.deepEqual(calls, [{ name: "leave", args: { target: "signed-out" } }]);
  });

  test("a sign-out that went through but that the shell does not follow says so and retries only the leave", async () => {
    const answers = [Promise.reject("Command leave not allowed by ACL"), Promise.resolve(null)];
    const { root, calls, fetches } = setUp("https://eu.service.test/guide/?patients&signout=1", {
      shell: () => answers.shift(),
    });
    await renderPatientsPage(root);
    assert.deepEqual(root.texts().filter((text) => text.startsWith("Couldn't sign out")), []);
    assert.ok(
      root.texts().includes(
        "You're signed out of Tessary, but Morvane couldn't go back to this computer's files: " +
          'Command leave not allowed by ACL. Try again, or choose "Open files from this computer" in the File menu.',
      ),
      root.texts().join(" | "),
    );
    await root.button("Try again").click();
    assert.deepEqual(fetches, ["/api/auth/sign-out"], "the service is not asked again");
    assert.deepEqual(calls, [
      { name: "leave", args: { target: "signed-out" } },
      { name: "leave", args: { target: "signed-out" } },
    ]);
    assert.ok(root.texts().includes("Signing out of Tessary…"));
    assert.equal(root.button("Try again"), undefined);
  });

  test("a hand-off in a sign-out address leaves the address first and is finished before the sign-out", async () => {
    let verified;
    const { root, calls, fetches, replaced } = setUp(
      "https://eu.service.test/guide/?patients&signout=1#ott=t&verifier=v",
      {
        shell: () => Promise.resolve(null),
        respond: (path) =>
          path === "/api/auth/desk-ott/verify"
            ? new Promise((resolve) => (verified = resolve))
            : Promise.resolve({ ok: true, status: 200 }),
      },
    );
    const rendered = renderPatientsPage(root);
    await settle();
    assert.deepEqual(replaced, [{ next: "/guide/?patients&signout=1", fetchesBefore: 0 }]);
    assert.equal(location.hash, "");
    assert.ok(root.texts().includes("Signing out of Tessary…"));
    assert.deepEqual(fetches, ["/api/auth/desk-ott/verify"], "no sign-out before the verify is answered");
    verified({ ok: true, status: 200 });
    await rendered;
    assert.deepEqual(fetches, ["/api/auth/desk-ott/verify", "/api/auth/sign-out"]);
    assert.deepEqual(calls, [{ name: "leave", args: { target: "signed-out" } }]);
  });

  test("a failed sign-out says why, retries on request, and never calls the shell", async () => {
    const answers = [Promise.reject(new TypeError("Load failed")), Promise.resolve({ ok: false, status: 502 })];
    const { root, calls, fetches } = setUp("https://eu.service.test/guide/?patients&signout=1", {
      shell: () => Promise.resolve(null),
      respond: () => answers.shift(),
    });
    await renderPatientsPage(root);
    assert.ok(root.texts().includes("Couldn't sign out of Tessary: Load failed"));
    await root.button("Try again").click();
    assert.ok(root.texts().includes("Couldn't sign out of Tessary: the service answered 502"));
    assert.equal(fetches.length, 2);
    assert.deepEqual(calls, []);
  });
});
