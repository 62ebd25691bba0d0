import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";

import { callShell, installLeaveCheck, leaveTo } from "../../web/assets/shell.js";
import { clearPending, hasUnsavedWork, markPending } from "../../web/assets/unsaved.js";

const outsideText = "Only in Morvane's desktop app.";

// A bridge like the one the shell injects: records every call and answers
// with whatever the test chose.
function fakeBridge(answer = () => Promise.resolve(null)) {
  const calls = [];
  return {
    calls,
    invoke(name, args) {
      calls.push({ name, args });
      return answer(name, args);
    },
  };
}

// Lets every pending promise job and rejection tracking run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

afterEach(() => {
  delete globalThis.window;
  clearPending("case");
  clearPending("upload");
});

describe("outside the shell", () => {
  const pages = [
    ["no window at all", () => {}],
    ["a window without a bridge", () => (globalThis.window = {})],
  ];
  for (const [name, setUp] of pages) {
    test(`${name}: every call is refused, the leave check stays unset`, async () => {
      setUp();
      for (const command of ["leave", "leave_answer", "model", "sign_in", "Leave"]) {
        await assert.rejects(callShell(command), (error) => {
          assert.ok(error instanceof Error);
          assert.equal(error.message, outsideText);
          return true;
        });
      }
      await assert.rejects(leaveTo("patients"), { message: outsideText });
      installLeaveCheck();
      assert.equal(globalThis.window?.__morvaneLeaveCheck, undefined);
    });
  }
});

describe("inside the shell", () => {
  let bridge;
  beforeEach(() => {
    bridge = fakeBridge();
    globalThis.window = { __morvaneShell: bridge };
  });

  test("callShell hands the bridge's promise back unchanged", () => {
    const answer = Promise.resolve(new ArrayBuffer(4));
    bridge = fakeBridge(() => answer);
    globalThis.window.__morvaneShell = bridge;
    assert.equal(callShell("model"), answer);
  });

  test("arguments default to an empty object and are passed as given", async () => {
    const args = { target: "local", extra: 1 };
    await callShell("sign_in");
    await callShell("leave", args);
    assert.deepEqual(bridge.calls[0], { name: "sign_in", args: {} });
    assert.equal(bridge.calls[1].args, args);
  });

  test("a shell error reaches the caller as the rejection", async () => {
    bridge = fakeBridge(() => Promise.reject("no such place: Patients"));
    globalThis.window.__morvaneShell = bridge;
    await assert.rejects(leaveTo("Patients"), (reason) => reason === "no such place: Patients");
    assert.deepEqual(bridge.calls, [{ name: "leave", args: { target: "Patients" } }]);
  });

  test("names other than the four shell commands never reach the bridge", async () => {
    for (const name of ["Leave", "signIn", "leave ", "", "plugin:window|close", "open", undefined]) {
      await assert.rejects(callShell(name), Error, `name ${JSON.stringify(name)}`);
    }
    assert.deepEqual(bridge.calls, []);
  });

  test("leaveTo asks the shell to leave for the target", async () => {
    for (const target of ["patients", "signed-out", "local"]) {
      await leaveTo(target);
    }
    assert.deepEqual(
      bridge.calls.map((call) => [call.name, call.args]),
      [
        ["leave", { target: "patients" }],
        ["leave", { target: "signed-out" }],
        ["leave", { target: "local" }],
      ],
    );
  });
});

describe("leave check", () => {
  let bridge;
  beforeEach(() => {
    bridge = fakeBridge();
    globalThis.window = { __morvaneShell: bridge };
    installLeaveCheck();
  });

  test("answers every call with the number as received and the unsaved state of that moment", () => {
    const check = globalThis.window.__morvaneLeaveCheck;
    const cases = [
      [1, () => {}, false],
      [1, () => markPending("case"), true],
      [4294967295, () => markPending("upload"), true],
      [0, () => clearPending("case"), true],
      [7, () => clearPending("upload"), false],
    ];
    for (const [request, change, unsaved] of cases) {
      change();
      assert.equal(check(request), undefined);
      assert.deepEqual(bridge.calls.at(-1), { name: "leave_answer", args: { request, unsaved } });
    }
    assert.equal(bridge.calls.length, cases.length);
  });

  test("does not wait for the shell's answer", () => {
    bridge = fakeBridge(() => new Promise(() => {}));
    globalThis.window.__morvaneShell = bridge;
    assert.equal(globalThis.window.__morvaneLeaveCheck(3), undefined);
    assert.equal(bridge.calls.length, 1);
  });

  test("a refused or failing answer is swallowed", async () => {
    const unhandled = [];
    const note = (reason) => unhandled.push(reason);
    process.on("unhandledRejection", note);
    try {
      const failures = [
        () => Promise.reject("Command leave_answer not allowed by ACL"),
        () => Promise.reject(new Error("bridge gone")),
        () => {
          throw new Error("bridge threw");
        },
      ];
      for (const failure of failures) {
        globalThis.window.__morvaneShell = fakeBridge(failure);
        assert.equal(globalThis.window.__morvaneLeaveCheck(5), undefined);
      }
      // The bridge may disappear after the check was installed.
      delete globalThis.window.__morvaneShell;
      assert.equal(globalThis.window.__morvaneLeaveCheck(6), undefined);
      await settle();
    } finally {
      process.off("unhandledRejection", note);
    }
    assert.deepEqual(unhandled, []);
  });
});

describe("unsaved work", () => {
  test("is pending while any key is marked and not yet cleared", () => {
    assert.equal(hasUnsavedWork(), false);
    markPending("case");
    markPending("case");
    markPending("upload");
    clearPending("case");
    assert.equal(hasUnsavedWork(), true);
    clearPending("upload");
    assert.equal(hasUnsavedWork(), false);
    clearPending("never marked");
    assert.equal(hasUnsavedWork(), false);
  });
});
