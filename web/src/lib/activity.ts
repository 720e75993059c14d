// Activity cards: long jobs (transcriptions, summaries) shown at the top right.
import { signal } from '@preact/signals';

export type ActivityStatus = 'running' | 'complete' | 'error';

export interface Activity {
  id: string;
  label: string;
  status: ActivityStatus;
  detail: string;
  estimate: string | null;
  startedAt: number;
  endedAt: number | null;
}

type Cards = readonly Activity[];

// The operations as pure functions over the card list, so they can be checked alone.
export const activityOps = {
  start(cards: Cards, id: string, label: string, now: number): Activity[] {
    const card: Activity = { id, label, status: 'running', detail: '', estimate: null, startedAt: now, endedAt: null };
    return [...cards.filter((c) => c.id !== id), card];
  },
  appendDetail(cards: Cards, id: string, text: string): Activity[] {
    return cards.map((c) => (c.id === id ? { ...c, detail: c.detail + text } : c));
  },
  complete(cards: Cards, id: string, now: number): Activity[] {
    return cards.map((c) => (c.id === id ? { ...c, status: 'complete' as const, endedAt: now } : c));
  },
  fail(cards: Cards, id: string, error: string, now: number): Activity[] {
    return cards.map((c) => (c.id === id ? { ...c, status: 'error' as const, detail: error, endedAt: now } : c));
  },
  setEstimate(cards: Cards, id: string, estimate: string): Activity[] {
    return cards.map((c) => (c.id === id ? { ...c, estimate } : c));
  },
  remove(cards: Cards, id: string): Activity[] {
    return cards.filter((c) => c.id !== id);
  },
};

export const transcribeCardId = (sessionId: number) => `transcribe-${sessionId}`;
export const summaryCardId = (sessionId: number) => `summary-${sessionId}`;

// The page's one activity store.
export function createActivityStore(clock: () => number = Date.now) {
  const cards = signal<Activity[]>([]);
  return {
    cards,
    start: (id: string, label: string) => { cards.value = activityOps.start(cards.value, id, label, clock()); },
    appendDetail: (id: string, text: string) => { cards.value = activityOps.appendDetail(cards.value, id, text); },
    complete: (id: string) => { cards.value = activityOps.complete(cards.value, id, clock()); },
    fail: (id: string, error: string) => { cards.value = activityOps.fail(cards.value, id, error, clock()); },
    setEstimate: (id: string, estimate: string) => { cards.value = activityOps.setEstimate(cards.value, id, estimate); },
    remove: (id: string) => { cards.value = activityOps.remove(cards.value, id); },
    isRunning: (id: string) => cards.value.some((c) => c.id === id && c.status === 'running'),
  };
}

export type ActivityStore = ReturnType<typeof createActivityStore>;
export const activities = createActivityStore();
