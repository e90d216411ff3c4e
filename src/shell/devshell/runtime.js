// The devshell's page-side runtime: window.zuvo for pages served to an ordinary browser.
// Calls are POST requests to the devshell on the same origin; events arrive on one
// server-sent event stream. Loaded as a classic script before the page's own scripts.
(() => {
  'use strict';

  const { asText, on, deliver } = window.__zuvoShared;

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

  function receive(message) {
    let event;
    try {
      event = JSON.parse(message.data);
    } catch {
      return;
    }
    deliver(event.name, event.value);
  }

  // EventSource reconnects on its own when the stream breaks.
  const stream = new EventSource('/__zuvo/events');
  stream.addEventListener('message', receive);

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
