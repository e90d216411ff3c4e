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

  // Failures reach the page as plain text, never as Error objects.
  const asText = (failure) => {
    if (typeof failure === 'string') return failure;
    if (failure && typeof failure.message === 'string') return failure.message;
    return String(failure);
  };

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

  // name -> Set of {handler}; one entry per on() call, so each unsubscribe removes
  // exactly its own entry.
  const listeners = new Map();

  function on(name, handler) {
    const key = String(name);
    const entry = { handler };
    if (!listeners.has(key)) listeners.set(key, new Set());
    listeners.get(key).add(entry);
    return () => {
      const entries = listeners.get(key);
      if (!entries) return;
      entries.delete(entry);
      if (entries.size === 0) listeners.delete(key);
    };
  }

  function dispatch(name, value) {
    const entries = listeners.get(name);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry.handler(value);
      } catch (failure) {
        console.error(failure);  // one broken handler must not starve the others
      }
    }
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
