import { signal } from '@preact/signals';
import { ActivityCards } from '../components/ActivityCards';
import { Notices } from '../components/Notices';
import { startRecordingState } from '../components/RecordingControls';
import { Spinner } from '../components/ui';
import { activities, transcribeCardId } from '../lib/activity';
import { listen } from '../lib/bridge';
import { estimateText } from '../lib/format';
import type { SummaryProgress, TranscriptionError, TranscriptionEstimate } from '../lib/types';
import { firstReads } from './firstReads';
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

type Gate = 'checking' | 'setup' | 'open';
const gate = signal<Gate>('checking');

// Whether setup is complete, from the reads sent as the page started.
async function checkSetup() {
  const format = firstReads.timeFormat.then((f) => {
    timeFormat.value = f === '12h' ? '12h' : '24h';
  });
  try {
    const [, status] = await Promise.all([format, firstReads.setupStatus]);
    // The wizard may have finished meanwhile.
    if (gate.value === 'checking') gate.value = status.setup_completed ? 'open' : 'setup';
  } catch (e) {
    console.error('Failed to check setup status:', e);
    gate.value = 'open';
  }
}

// The page's listeners and first loads, started with the page rather than a
// frame later from the first render's effects.
export function startMain() {
  listenForPageEvents(() => { gate.value = 'open'; });
  checkSetup();
  reloadSessions();
}

export function App() {
  if (gate.value === 'checking') return <div class="center-fill"><Spinner size={22} delayed /></div>;
  if (gate.value === 'setup') {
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
