// The page bridge: the one module through which pages reach the back end
// (commands and events) and the shell (windows, opener, process).
const api = window.__QUORVANE__;
if (!api) throw new Error('Quorvane bridge missing: this page must run in a Quorvane window');

export const {
  invoke,
  listen,
  once,
  emit,
  emitTo,
  currentWindow,
  getWindow,
  recreateWindow,
  openUrl,
  revealItemInDir,
  exit,
  relaunch,
  getVersion,
  getName,
  convertFileSrc,
} = api;
