// The devshell's page-side runtime: window.zuvo for pages served to an ordinary browser.
// Calls are POST requests to the devshell on the same origin; events arrive on one
// server-sent event stream. Loaded as a classic script before the page's own scripts.
(() => {
  'use strict';

  // Failures reach the page as plain text, never as Error objects.
  const asText = (failure) => {
    if (typeof failure === 'string') return failure;
    if (failure && typeof failure.message === 'string') return failure.message;
    return String(failure);
  };

  async function call(method, args) {
    let body;
    try {
      body = JSON.stringify({ method: String(method), args: args === undefined ? [] : args });
    } catch (failure) {
      throw 'bad arguments: ' + asText(failure);
    }
    let response;
    let text;
    try {
      response = await fetch('/__zuvo/call', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body,
        credentials: 'same-origin',
        cache: 'no-store',
      });
      text = await response.text();
    } catch (failure) {
      throw 'devshell unreachable: ' + asText(failure);
    }
    if (!response.ok) throw text || 'devshell answered ' + response.status;
    let answer;
    try {
      answer = JSON.parse(text);
    } catch {
      throw 'bad answer from devshell';
    }
    if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw asText(answer.error);
    return answer.result;
  }

  // name -> Set of {handler}; one entry per on() call, so the same handler may be added
  // twice and each unsubscribe removes exactly its own entry.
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

  function deliver(message) {
    let event;
    try {
      event = JSON.parse(message.data);
    } catch {
      return;
    }
    const entries = listeners.get(event.name);
    if (!entries) return;
    for (const entry of [...entries]) {
      try {
        entry.handler(event.value);
      } catch (failure) {
        console.error(failure);  // one broken handler must not starve the others
      }
    }
  }

  // EventSource reconnects on its own when the stream breaks.
  const stream = new EventSource('/__zuvo/events');
  stream.addEventListener('message', deliver);

  function setClipboard(text) {
    const clipboard = navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== 'function') return Promise.resolve();
    return clipboard.writeText(String(text)).catch((failure) => {
      throw asText(failure);
    });
  }

  Object.defineProperty(window, 'zuvo', {
    value: Object.freeze({ call, on, setClipboard }),
    writable: false,
    configurable: false,
    enumerable: true,
  });
})();
