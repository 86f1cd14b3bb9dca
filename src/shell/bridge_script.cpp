#include "shell/bridge_script.h"

namespace kelmora::shell {

std::string_view bridge_script() {
  // Replies are {"ok": value} or {"error": text}; a rejection always carries
  // the plain error text.
  static constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__KELMORA_SHELL__) return;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kelmora;
  if (!port) return;

  const send = (message) =>
    Promise.resolve()
      .then(() => port.postMessage(message))
      .then((text) => {
        const reply = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(reply, 'error')) throw String(reply.error);
        return reply.ok;
      }, (error) => { throw String(error && error.message !== undefined ? error.message : error); });

  const listeners = new Map();
  Object.defineProperty(window, '__kelmoraShellDeliver__', {
    value: (event, payload) => {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const handler of [...handlers]) {
        try { handler(payload); } catch (error) { console.error(error); }
      }
    },
  });

  const windowOperation = (name, args) =>
    send({ kind: 'window', name, args: args || {} }).then(() => undefined);

  const shell = Object.freeze({
    invoke(name, args = {}) {
      return send({ kind: 'command', name: String(name), args: args === null ? {} : args });
    },
    listen(event, handler) {
      const name = String(event);
      return send({ kind: 'listen', name }).then(() => {
        const entry = (payload) => handler(payload);
        if (!listeners.has(name)) listeners.set(name, new Set());
        listeners.get(name).add(entry);
        let active = true;
        return () => {
          if (!active) return;
          active = false;
          listeners.get(name).delete(entry);
          send({ kind: 'unlisten', name }).catch(() => {});
        };
      });
    },
    window: Object.freeze({
      setSize: (width, height) => windowOperation('set_size', { width, height }),
      center: () => windowOperation('center'),
      minimize: () => windowOperation('minimize'),
      toggleMaximize: () => windowOperation('toggle_maximize'),
      startDragging: () => windowOperation('start_dragging'),
      close: () => windowOperation('close'),
    }),
  });
  Object.defineProperty(window, '__KELMORA_SHELL__', { value: shell, enumerable: true });

  // Presses directly on a marked element (not on a child) move the window;
  // a double press toggles maximise.
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute('data-kelmora-drag-region')) return;
    event.preventDefault();
    const action = event.detail === 2 ? 'toggle_maximize' : event.detail === 1 ? 'start_dragging' : null;
    if (action) windowOperation(action).catch((error) => console.error(error));
  }, true);
})();
)js";
  return kScript;
}

}  // namespace kelmora::shell
