// The local API's port field as a number: a decimal whole number, else the
// default port (also for 0 and for numbers no port can have).
export const DEFAULT_API_PORT = 9876;

export function portFromField(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isInteger(n) && n > 0 && n <= 65535 ? n : DEFAULT_API_PORT;
}
