// The main page's one store.
import { computed, signal } from '@preact/signals';
import { invoke } from '../lib/bridge';
import type { TimeFormat } from '../lib/format';
import type { Session } from '../lib/types';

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

export function reloadSessions(): Promise<void> {
  if (loading) {
    again = true;
    return loading;
  }
  loading = (async () => {
    do {
      again = false;
      try {
        sessions.value = await invoke<Session[]>('get_sessions');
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
