// What every page does first: console forwarding, then its component tree.
import { render, type ComponentChild } from 'preact';
import { invoke } from './bridge';
import { installConsoleForwarding } from './console';

export function startPage(root: ComponentChild) {
  installConsoleForwarding((level, message) => invoke('log_from_frontend', { level, message }));
  window.addEventListener('error', (e) => console.error(e.error ?? e.message));
  window.addEventListener('unhandledrejection', (e) => console.error('Unhandled rejection:', e.reason));
  const mount = document.getElementById('root');
  if (mount) render(root, mount);
}
