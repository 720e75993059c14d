// Start, pause or resume, stop and discard a recording: compact in the main
// window's sidebar, in full (with the level bars) in the recorder overlay.
import { useEffect } from 'preact/hooks';
import { Mic, Pause, Play, Square, Trash2 } from 'lucide-preact';
import { invoke, listen } from '../lib/bridge';
import { formatClock } from '../lib/format';
import { fromStatus, IDLE, recording } from '../lib/recording';
import type { RecordingStatus } from '../lib/types';
import { Badge, Button } from './ui';

let started = false;
const statusListeners = new Set<(status: RecordingStatus) => void>();

// Once per page: the first status and the stream of "recording-status" events;
// `onStatus` hears every event, whichever caller came first.
export function startRecordingState(onStatus?: (status: RecordingStatus) => void) {
  if (onStatus) statusListeners.add(onStatus);
  if (started) return;
  started = true;
  invoke<RecordingStatus>('get_recording_status')
    .then((status) => { recording.value = { ...fromStatus(status), sessionId: recording.value.sessionId }; })
    .catch((e) => console.error('Failed to get recording status:', e));
  listen<RecordingStatus>('recording-status', ({ payload }) => {
    recording.value = fromStatus(payload);
    for (const listener of statusListeners) listener(payload);
  }).catch((e) => console.error('Failed to listen for recording status:', e));
}

export function LevelBars({ level, paused }: { level: number; paused: boolean }) {
  const live = !paused && level > 0.01;
  return (
    <div class={`level${live ? ' live' : ''}`} aria-hidden="true" data-live={live}>
      <span /><span /><span /><span />
    </div>
  );
}

// A failed call is logged and changes nothing.
async function call(cmd: string, action: string): Promise<{ reply: RecordingStatus | null } | undefined> {
  try {
    return { reply: await invoke<RecordingStatus | null>(cmd) };
  } catch (e) {
    console.error(`Failed to ${action}:`, e);
    return undefined;
  }
}

export function RecordingControls({ variant }: { variant: 'compact' | 'full' }) {
  useEffect(() => startRecordingState(), []);
  const state = recording.value;

  if (!state.recording) {
    return (
      <div class={`rec rec-${variant}`}>
        <Button variant="primary" class="rec-start" onClick={async () => {
          const done = await call('start_recording', 'start recording');
          if (done) recording.value = { ...recording.value, recording: true, sessionId: done.reply?.session_id ?? null };
        }}>
          <Mic /> Start Recording
        </Button>
      </div>
    );
  }

  return (
    <div class={`rec rec-${variant}`}>
      {state.paused ? <Badge class="rec-badge">Paused</Badge> : <Badge tone="recording" class="rec-badge live">REC</Badge>}
      <span class="rec-time">{formatClock(state.duration)}</span>
      {variant === 'full' && <LevelBars level={state.paused ? 0 : state.level} paused={state.paused} />}
      <div class="rec-buttons">
        <Button variant="ghost" icon aria-label="Discard recording" title="Discard recording" onClick={async () => {
          if (await call('cancel_recording', 'cancel recording')) recording.value = { ...recording.value, recording: false, paused: false, sessionId: null };
        }}>
          <Trash2 />
        </Button>
        {state.paused ? (
          <Button variant="ghost" icon aria-label="Resume" title="Resume" onClick={async () => {
            if (await call('resume_recording', 'resume recording')) recording.value = { ...recording.value, paused: false };
          }}>
            <Play />
          </Button>
        ) : (
          <Button variant="ghost" icon aria-label="Pause" title="Pause" onClick={async () => {
            if (await call('pause_recording', 'pause recording')) recording.value = { ...recording.value, paused: true };
          }}>
            <Pause />
          </Button>
        )}
        <Button icon class="btn-rec-stop" aria-label="Stop recording" title="Stop recording" onClick={async () => {
          const done = await call('stop_recording', 'stop recording');
          if (done) recording.value = done.reply ? fromStatus(done.reply, null) : IDLE;
        }}>
          <Square />
        </Button>
      </div>
    </div>
  );
}
