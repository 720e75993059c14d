// The main page's one store.
import { computed, signal } from '@preact/signals';
import { invoke } from '../lib/bridge';
import type { TimeFormat } from '../lib/format';
import type { Session } from '../lib/types';
import { firstReads } from './firstReads';

export type View = 'history' | 'settings';

export const view = signal<View>('history');
export const selectedId = signal<number | null>(null);
export const sessions = signal<Session[]>([]);
export const loadingSessions = signal(true);
export const search = signal('');
export const timeFormat = signal<TimeFormat>('24h');

export const selectedSession = computed(() => sessions.value.find((s) => s.id === selectedId.value) ?? null);

export const filteredSessions = computed(() => {
  const needle = search.value.toLowerCase();
  return needle ? sessions.value.filter((s) => s.title.toLowerCase().includes(needle)) : sessions.value;
});

// Reloads run one after another; a reload asked for meanwhile runs once more at the end.
let loading: Promise<void> | null = null;
let again = false;
// The first load takes the read sent as the page started.
let firstLoad: Promise<Session[]> | null = firstReads.sessions;

export function reloadSessions(): Promise<void> {
  if (loading) {
    again = true;
    return loading;
  }
  loading = (async () => {
    do {
      again = false;
      try {
        const read = firstLoad ?? invoke<Session[]>('get_sessions');
        firstLoad = null;
        sessions.value = await read;
      } catch (e) {
        console.error('Failed to load sessions:', e);
      }
    } while (again);
    loadingSessions.value = false;
    loading = null;
  })();
  return loading;
}

export function select(id: number | null) {
  selectedId.value = id;
  view.value = 'history';
}
