// The reads the main page's first paint waits for. The page's entry imports
// this module first, so they leave as soon as the bridge is there, while the
// rest of the page's code is still being evaluated.
import { invoke } from '../lib/bridge';
import type { Session } from '../lib/types';

export const firstReads = {
  timeFormat: invoke<string | null>('get_setting', { key: 'time_format' }),
  setupStatus: invoke<{ setup_completed: boolean }>('get_setup_status'),
  sessions: invoke<Session[]>('get_sessions'),
};

// Each is awaited later, where its failure is reported; until then it does not count as unhandled.
for (const read of Object.values(firstReads)) read.catch(() => {});
