// Notices at the bottom right; each goes away by itself after 5 s.
import { signal } from '@preact/signals';

export interface Notice {
  id: number;
  kind: 'error' | 'success';
  text: string;
}

export const NOTICE_MS = 5000;
export const notices = signal<Notice[]>([]);
let nextId = 1;

export function dismissNotice(id: number) {
  notices.value = notices.value.filter((n) => n.id !== id);
}

export function notify(kind: Notice['kind'], text: string) {
  const id = nextId++;
  notices.value = [...notices.value, { id, kind, text }];
  setTimeout(() => dismissNotice(id), NOTICE_MS);
}
