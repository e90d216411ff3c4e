// The window's page-side runtime: window.zuvo for the pages, injected by the GTK window
// at document start, before the page's own scripts. Messages to the native side are JSON
// texts on the "zuvo" message handler; the native side answers through
// window.__zuvoNative (resolve a call, deliver an event).
(() => {
  'use strict';
  if (window.zuvo) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
    window.webkit.messageHandlers.zuvo;
  if (!channel) return;

  const { asText, on, deliver: dispatch } = window.__zuvoShared;

  const pending = new Map();  // call id -> {resolve, reject}
  let lastId = 0;

  function send(message) {
    return new Promise((resolve, reject) => {
      const id = ++lastId;
      let text;
      try {
        text = JSON.stringify({ ...message, id });
      } catch (failure) {
        reject('bad arguments: ' + asText(failure));
        return;
      }
      pending.set(id, { resolve, reject });
      channel.postMessage(text);
    });
  }

  function call(method, args) {
    return send({ kind: 'call', method: String(method), args: args === undefined ? [] : args });
  }

  function setClipboard(text) {
    return send({ kind: 'clipboard', text: String(text) });
  }

  function resolve(id, ok, value) {
    const waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    if (ok) waiting.resolve(value);
    else waiting.reject(asText(value));
  }

  // Window dragging: a primary-button press on an element whose computed --zuvo-drag is
  // "drag" asks the window to start moving. Controls inside such a region keep their clicks.
  const controls = 'button, a, input, select, textarea, label, [contenteditable]';
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    const target = event.target instanceof Element ? event.target : null;
    if (!target || target.closest(controls)) return;
    if (getComputedStyle(target).getPropertyValue('--zuvo-drag').trim() !== 'drag') return;
    event.preventDefault();
    channel.postMessage(JSON.stringify({ kind: 'drag' }));
  }, true);

  Object.defineProperty(window, 'zuvo', {
    value: Object.freeze({ call, on, setClipboard }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
  Object.defineProperty(window, '__zuvoNative', {
    value: Object.freeze({ resolve, dispatch }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
