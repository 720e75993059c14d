import { useEffect, useState } from 'preact/hooks';
import { ActivityCards } from '../components/ActivityCards';
import { Notices } from '../components/Notices';
import { startRecordingState } from '../components/RecordingControls';
import { Spinner } from '../components/ui';
import { activities, transcribeCardId } from '../lib/activity';
import { invoke, listen } from '../lib/bridge';
import { estimateText } from '../lib/format';
import type { SummaryProgress, TranscriptionError, TranscriptionEstimate } from '../lib/types';
import { SessionView } from './SessionView';
import { SettingsView } from './settings/SettingsView';
import { Sidebar } from './Sidebar';
import { reloadSessions, selectedId, selectedSession, sessions, timeFormat, view } from './store';

function on<T>(event: string, handler: (payload: T) => void) {
  listen<T>(event, ({ payload }) => handler(payload)).catch((e) => console.error(`Failed to listen for ${event}:`, e));
}

// Events that concern the page as a whole; the session view adds its own.
function listenForPageEvents(dropGate: () => void) {
  startRecordingState((status) => {
    // A recording started anywhere (sidebar, overlay, tray, shortcut) shows its session at once.
    if (!status.is_recording || (status.session_id != null && !sessions.value.some((s) => s.id === status.session_id))) {
      reloadSessions();
    }
  });
  on<number>('session-changed', () => reloadSessions());
  on<TranscriptionEstimate>('transcription-estimate', (e) => {
    const card = transcribeCardId(e.session_id);
    activities.start(card, 'Transcribing audio...');
    activities.setEstimate(card, estimateText(e.estimate_ms, e.based_on_history));
  });
  on<number>('transcription-complete', (sessionId) => activities.complete(transcribeCardId(sessionId)));
  // An automatic transcription that failed ends its card too, instead of leaving it spinning.
  on<TranscriptionError>('transcription-error', (e) => {
    if (activities.isRunning(transcribeCardId(e.session_id))) activities.fail(transcribeCardId(e.session_id), e.error);
  });
  on<SummaryProgress>('summary-progress', (p) => {
    if (p.status === 'complete' || p.status === 'error') reloadSessions();
  });
  on<unknown>('setup-complete', dropGate);
}

function HistoryView() {
  const session = selectedSession.value;
  if (selectedId.value === null) {
    return (
      <div class="center-fill">
        <h1>Select a session</h1>
        <p>Choose a recording from the sidebar to view its transcript and summary.</p>
      </div>
    );
  }
  if (!session) {
    return (
      <div class="center-fill">
        <h1>Session not found</h1>
        <p>The selected session could not be found.</p>
      </div>
    );
  }
  return <SessionView key={session.id} session={session} />;
}

export function App() {
  const [gate, setGate] = useState<'checking' | 'setup' | 'open'>('checking');

  useEffect(() => {
    listenForPageEvents(() => setGate('open'));
    (async () => {
      try {
        const format = await invoke<string | null>('get_setting', { key: 'time_format' });
        timeFormat.value = format === '12h' ? '12h' : '24h';
        const status = await invoke<{ setup_completed: boolean }>('get_setup_status');
        setGate((g) => (g === 'checking' ? (status.setup_completed ? 'open' : 'setup') : g));
      } catch (e) {
        console.error('Failed to check setup status:', e);
        setGate('open');
      }
    })();
    reloadSessions();
  }, []);

  if (gate === 'checking') return <div class="center-fill"><Spinner size={22} /></div>;
  if (gate === 'setup') {
    return (
      <div class="center-fill start-gate">
        <h1>Quorvane</h1>
        <p>Please complete the setup wizard to get started.</p>
      </div>
    );
  }
  return (
    <div class="app">
      <Sidebar />
      <main class="content">{view.value === 'settings' ? <SettingsView /> : <HistoryView />}</main>
      <ActivityCards store={activities} />
      <Notices />
    </div>
  );
}
