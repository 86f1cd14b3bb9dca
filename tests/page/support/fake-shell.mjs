// The bridge that the launcher's window shell injects, faked: it records every
// call, and the test answers commands and sends events when it wants to.
// Runs inside the page (page.addInitScript), before any page script.
export function installFakeShell(options) {
  const calls = [];
  const pending = new Map();
  const listeners = new Map();
  const autoAnswers = options.autoAnswers ?? {};
  const windowFailures = options.windowFailures ?? {};

  const settle = (answer) =>
    "error" in answer
      ? Promise.reject(answer.errorObject ? new Error(answer.error) : answer.error)
      : Promise.resolve(answer.ok);

  window.__fakeShell = {
    calls,
    invoked: () => calls.filter((c) => c.kind === "invoke").map((c) => c.name),
    windowOps: () => calls.filter((c) => c.kind === "window").map((c) => c.name),
    pendingCount: (name) => (pending.get(name) ?? []).length,
    listenerCount: (event) => (listeners.get(event) ?? new Set()).size,
    answer(name, value) {
      pending.get(name).shift().resolve(value);
    },
    fail(name, error, asErrorObject = false) {
      pending.get(name).shift().reject(asErrorObject ? new Error(error) : error);
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
  };

  window.__KELMORA_SHELL__ = {
    invoke(name, args = {}) {
      calls.push({ kind: "invoke", name, args });
      if (Object.hasOwn(autoAnswers, name)) return settle(autoAnswers[name]);
      return new Promise((resolve, reject) => {
        if (!pending.has(name)) pending.set(name, []);
        pending.get(name).push({ resolve, reject });
      });
    },
    listen(event, handler) {
      calls.push({ kind: "listen", name: event });
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => {
        calls.push({ kind: "unlisten", name: event });
        listeners.get(event).delete(handler);
      });
    },
    window: Object.fromEntries(
      ["setSize", "center", "minimize", "toggleMaximize", "startDragging", "close"].map((name) => [
        name,
        (...args) => {
          calls.push({ kind: "window", name, args });
          return Object.hasOwn(windowFailures, name)
            ? Promise.reject(windowFailures[name])
            : Promise.resolve(undefined);
        },
      ]),
    ),
  };
}

// Lets a test drive the intro video without real media: the duration the page
// reads and whether the browser refuses to play are the test's.
export function installFakeVideo(options) {
  Object.defineProperty(HTMLMediaElement.prototype, "duration", {
    configurable: true,
    get() {
      return window.__introDuration ?? Number.NaN;
    },
  });
  HTMLMediaElement.prototype.play = function play() {
    return options.refusePlay
      ? Promise.reject(new DOMException("play() needs a user gesture", "NotAllowedError"))
      : Promise.resolve();
  };
}
