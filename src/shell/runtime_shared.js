// What both page runtimes (window and devshell) share: failures as plain text, and the
// event subscriptions behind window.zuvo.on. Each shell runs this script first, then its
// own runtime, which takes these from window.__zuvoShared.
(() => {
  'use strict';
  if (window.__zuvoShared) return;

  // Failures reach the page as plain text, never as Error objects.
  const asText = (failure) => {
    if (typeof failure === 'string') return failure;
    if (failure && typeof failure.message === 'string') return failure.message;
    return String(failure);
  };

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

  // Hands one event to every subscriber of its name.
  function deliver(name, value) {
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

  Object.defineProperty(window, '__zuvoShared', {
    value: Object.freeze({ asText, on, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
