// The recording controls' state: filled by get_recording_status at start, then
// by every "recording-status" event and the replies of the controls' commands.
import { signal } from '@preact/signals';
import type { RecordingStatus } from './types';

export interface RecordingState {
  recording: boolean;
  paused: boolean;
  duration: number;
  level: number;
  sessionId: number | null;
}

export const IDLE: RecordingState = { recording: false, paused: false, duration: 0, level: 0, sessionId: null };

export const recording = signal<RecordingState>(IDLE);

const num = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function fromStatus(status: RecordingStatus, keepSession?: number | null): RecordingState {
  return {
    recording: !!status.is_recording,
    paused: !!status.is_paused,
    duration: num(status.duration_seconds),
    level: num(status.audio_level),
    sessionId: keepSession === undefined ? status.session_id ?? null : keepSession,
  };
}
