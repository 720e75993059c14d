// Injected by the shell into each of its windows before any page script runs.
// It gives pages of the app's own origin the bridge to the back end
// (window.__QUORVANE__) and hands links to the system's handler by the opener
// rules. The shell fills in the window's label and its per-run token.
(() => {
  'use strict';
  const ORIGIN = __QV_ORIGIN__;
  if (location.origin !== ORIGIN || window.__QUORVANE__) return;
  const LABEL = __QV_LABEL__;
  const TOKEN = __QV_TOKEN__;
  const BRIDGE_PATH = __QV_BRIDGE_PATH__;
  const TOKEN_HEADER = __QV_TOKEN_HEADER__;

  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);

  // Resolves with the command's JSON reply; rejects with its error text.
  async function invoke(cmd, args = {}) {
    const bytes = isBytes(args);
    let response;
    try {
      response = await fetch(BRIDGE_PATH + encodeURIComponent(String(cmd)), {
        method: 'POST',
        headers: {
          'Content-Type': bytes ? 'application/octet-stream' : 'application/json',
          [TOKEN_HEADER]: TOKEN,
        },
        body: bytes ? args : JSON.stringify(args === undefined ? null : args),
        cache: 'no-store',
      });
    } catch (e) {
      throw `bridge unreachable: ${e && e.message ? e.message : e}`;
    }
    const [ok, value] = await response.json();
    if (ok === 1) return value;
    throw value;
  }

  const listeners = new Map();
  let nextId = 1;

  // handler({ event, payload }) for every emission of `event`; resolves with
  // the function that stops listening.
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen: handler must be a function');
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => {
      const set = listeners.get(event);
      if (set) set.delete(id);
    });
  }

  async function once(event, handler) {
    const unlisten = await listen(event, (e) => {
      unlisten();
      handler(e);
    });
    return unlisten;
  }

  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set.values()]) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  const emit = (event, payload = null) => invoke('plugin:event|emit', { event, payload });
  const emitTo = (target, event, payload = null) => invoke('plugin:event|emit_to', { target, event, payload });

  const closeHandlers = new Map();

  async function closeRequested() {
    let prevented = false;
    const request = {
      preventDefault() { prevented = true; },
      get defaultPrevented() { return prevented; },
    };
    for (const handler of [...closeHandlers.values()]) {
      try {
        await handler(request);
      } catch (e) {
        console.error(e);
      }
    }
    if (!prevented) await invoke('plugin:window|destroy', { label: LABEL });
  }

  // Control of one window of the fixed set, by label.
  function windowApi(label) {
    const call = (op, extra = {}) => invoke(`plugin:window|${op}`, { label, ...extra });
    return Object.freeze({
      label,
      show: () => call('show'),
      hide: () => call('hide'),
      close: () => call('close'),
      destroy: () => call('destroy'),
      setFocus: () => call('set_focus'),
      isVisible: () => call('is_visible'),
      // setSize(width, height) or setSize({ width, height }), logical pixels.
      setSize: (w, h) => (typeof w === 'object' ? call('set_size', { width: w.width, height: w.height })
                                                : call('set_size', { width: w, height: h })),
      startDragging: () => call('start_dragging'),
      // handler(request) runs on a close request of this window; calling
      // request.preventDefault() keeps the window open. Only for the own window.
      onCloseRequested: async (handler) => {
        if (label !== LABEL) throw 'onCloseRequested: only for the own window';
        const id = nextId++;
        closeHandlers.set(id, handler);
        await call('intercept_close', { enabled: true });
        return () => {
          closeHandlers.delete(id);
          if (closeHandlers.size === 0) call('intercept_close', { enabled: false }).catch(() => {});
        };
      },
    });
  }

  const api = Object.freeze({
    invoke,
    listen,
    once,
    emit,
    emitTo,
    currentWindow: windowApi(LABEL),
    getWindow: windowApi,
    recreateWindow: (label) => invoke('plugin:window|recreate', { label: String(label) }),
    openUrl: (url) => invoke('plugin:opener|open_url', { url: String(url) }),
    revealItemInDir: (path) => invoke('plugin:opener|reveal_item_in_dir', { path: String(path) }),
    exit: (code = 0) => invoke('plugin:process|exit', { code }),
    relaunch: () => invoke('plugin:process|restart', {}),
    getVersion: () => invoke('plugin:app|version', {}),
    getName: () => invoke('plugin:app|name', {}),
    convertFileSrc: (path) => `${__QV_ASSET_ORIGIN__}/${encodeURIComponent(String(path))}`,
    // Called by the shell only.
    __deliver: deliver,
    __closeRequested: () => { closeRequested().catch((e) => console.error(e)); },
  });
  Object.defineProperty(window, '__QUORVANE__', { value: api, writable: false, configurable: false, enumerable: false });

  // Pages never open windows of their own (the shell refuses them as well).
  Object.defineProperty(window, 'open', {
    value: function open() {
      console.warn('Opening windows is not allowed');
      return null;
    },
    writable: false,
    configurable: false,
  });

  // Opener rules: a main-button click on a link with target "_blank", or on any
  // link while Ctrl or Shift is held, whose scheme is http(s), mailto or tel, goes
  // to the system's handler. Clicks the page handled, with Meta or Alt, and other
  // schemes are left to the page.
  const OPENED_SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((n) => n instanceof HTMLAnchorElement || n instanceof SVGAElement);
    if (!link) return;
    const href = link instanceof SVGAElement ? link.href.baseVal : link.href;
    const target = link instanceof SVGAElement ? link.target.baseVal : link.target;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch {
      return;
    }
    if (!OPENED_SCHEMES.has(url.protocol)) return;
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    invoke('plugin:opener|open_url', { url: url.href }).catch((err) => console.error(err));
  });
})();
