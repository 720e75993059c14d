// Console forwarding: every page's errors, warnings and logs also reach the
// program's log through log_from_frontend.

// One console argument as the log shows it.
export function describeArg(arg: unknown): string {
  if (arg instanceof Error) return `${arg.message}\n${arg.stack ?? ''}`;
  if (arg !== null && typeof arg === 'object') {
    try {
      const json = JSON.stringify(arg);
      if (json !== undefined) return json;
    } catch {
      // a cycle or a throwing getter: fall back to the plain text form
    }
    return String(arg);
  }
  return String(arg);
}

export const logMessage = (args: readonly unknown[]) => args.map(describeArg).join(' ');

type Send = (level: string, message: string) => Promise<unknown>;

let installed = false;

export function installConsoleForwarding(send: Send) {
  if (installed) return;
  installed = true;
  const pairs = [['error', 'error'], ['warn', 'warn'], ['log', 'info']] as const;
  for (const [method, level] of pairs) {
    const original = console[method].bind(console);
    console[method] = (...args: unknown[]) => {
      original(...args);
      try {
        send(level, logMessage(args)).catch(() => {});
      } catch {
        // the log is best effort
      }
    };
  }
}
