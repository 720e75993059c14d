import { expect, test } from 'vitest';
import { logMessage } from '../src/lib/console';

test('console arguments as the log shows them', () => {
  const error = new Error('bad thing');
  error.stack = 'Error: bad thing\n    at here';
  const noStack = new Error('plain');
  noStack.stack = undefined;
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  expect(logMessage(['Failed to load sessions:', 'Database error: locked'])).toBe('Failed to load sessions: Database error: locked');
  expect(logMessage(['x', error])).toBe('x bad thing\nError: bad thing\n    at here');
  expect(logMessage([noStack])).toBe('plain\n');
  expect(logMessage([{ a: 1 }, [1, 'b'], null, undefined, 3])).toBe('{"a":1} [1,"b"] null undefined 3');
  expect(logMessage([cyclic])).toBe('[object Object]');
});
