import { expect, test } from 'vitest';
import { activityOps as ops, createActivityStore } from '../src/lib/activity';

test('start replaces a card of the same id by a fresh running one at the end', () => {
  let cards = ops.start([], 'transcribe-1', 'Transcribing audio...', 10);
  cards = ops.start(cards, 'summary-1', 'Generating summary...', 11);
  cards = ops.appendDetail(cards, 'transcribe-1', 'old detail');
  cards = ops.fail(cards, 'transcribe-1', 'boom', 12);
  cards = ops.start(cards, 'transcribe-1', 'Again', 13);
  expect(cards.map((c) => [c.id, c.label, c.status, c.detail, c.startedAt, c.endedAt])).toEqual([
    ['summary-1', 'Generating summary...', 'running', '', 11, null],
    ['transcribe-1', 'Again', 'running', '', 13, null],
  ]);
});

test('detail, estimate, completion, failure and removal touch only their card', () => {
  let cards = ops.start(ops.start([], 'a', 'A', 1), 'b', 'B', 2);
  cards = ops.appendDetail(cards, 'a', '# Ti');
  cards = ops.appendDetail(cards, 'a', 'tle');
  cards = ops.setEstimate(cards, 'b', 'Estimated less than a minute');
  expect(cards[0]).toMatchObject({ detail: '# Title', estimate: null });
  expect(cards[1]).toMatchObject({ detail: '', estimate: 'Estimated less than a minute' });
  cards = ops.complete(cards, 'a', 5);
  cards = ops.fail(cards, 'b', 'Summary generation failed: x', 6);
  expect(cards.map((c) => [c.status, c.detail, c.endedAt])).toEqual([
    ['complete', '# Title', 5],
    ['error', 'Summary generation failed: x', 6],
  ]);
  // An unknown id changes nothing.
  expect(ops.complete(cards, 'zzz', 9)).toEqual(cards);
  expect(ops.remove(cards, 'a').map((c) => c.id)).toEqual(['b']);
});

test('the store reports whether a card runs', () => {
  let now = 100;
  const store = createActivityStore(() => now++);
  store.start('summary-3', 'Generating summary...');
  expect(store.isRunning('summary-3')).toBe(true);
  store.complete('summary-3');
  expect(store.isRunning('summary-3')).toBe(false);
  expect(store.cards.value[0]).toMatchObject({ startedAt: 100, endedAt: 101 });
});
