// The recording player on the shell's local-file protocol.
import type { RefObject } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Pause, Play, Trash2 } from 'lucide-preact';
import { Button, Card, ProgressBar } from '../components/ui';
import { convertFileSrc, invoke } from '../lib/bridge';
import { formatOffset } from '../lib/format';
import { reloadSessions } from './store';

export interface PlayerState {
  ready: boolean;
  playing: boolean;
  position: number;
}

export function Player({ sessionId, path, audio, onState, onDeleted }: {
  sessionId: number;
  path: string;
  audio: RefObject<HTMLAudioElement>;
  onState: (state: PlayerState) => void;
  onDeleted: () => void;
}) {
  const [playing, setPlaying] = useState(false);
  const [position, setPosition] = useState(0);
  const [duration, setDuration] = useState(0);
  const [ready, setReady] = useState(false);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => onState({ ready, playing, position }), [ready, playing, position]);

  const toggle = () => {
    const el = audio.current;
    if (!el) return;
    if (el.paused) el.play().catch((e) => console.error('Failed to play recording:', e));
    else el.pause();
  };

  const seek = (e: MouseEvent) => {
    const el = audio.current;
    if (!el || !duration) return;
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    el.currentTime = Math.max(0, Math.min(1, (e.clientX - box.left) / box.width)) * duration;
  };

  const deleteAudio = async () => {
    audio.current?.pause();
    try {
      await invoke('delete_session_audio', { sessionId });
      onDeleted();
    } catch (e) {
      console.error('Failed to delete audio:', e);
    }
    setConfirming(false);
    await reloadSessions();
  };

  return (
    <Card class="player">
      <audio ref={audio} src={convertFileSrc(path)} preload="metadata"
        onLoadedMetadata={(e) => { setDuration((e.currentTarget as HTMLAudioElement).duration || 0); setReady(true); }}
        onPlay={() => setPlaying(true)}
        onPause={() => setPlaying(false)}
        onTimeUpdate={(e) => setPosition((e.currentTarget as HTMLAudioElement).currentTime)}
        onEnded={(e) => { const el = e.currentTarget as HTMLAudioElement; el.currentTime = 0; setPosition(0); setPlaying(false); }}
        onError={() => console.error('Failed to load recording:', audio.current?.error?.message ?? 'media error')} />
      <Button variant="primary" icon aria-label={playing ? 'Pause' : 'Play'} disabled={!ready} onClick={toggle}>
        {playing ? <Pause /> : <Play />}
      </Button>
      <span class="time">{formatOffset(position)} / {formatOffset(duration)}</span>
      <div class="seek" onClick={seek} aria-label="Seek">
        <ProgressBar value={duration ? (position / duration) * 100 : 0} />
      </div>
      {confirming ? (
        <div class="confirm">
          <span>Delete audio?</span>
          <Button variant="danger" size="sm" onClick={deleteAudio}>Confirm</Button>
          <Button size="sm" onClick={() => setConfirming(false)}>Cancel</Button>
        </div>
      ) : (
        <Button variant="ghost" size="sm" onClick={() => setConfirming(true)}>
          <Trash2 /> Delete audio
        </Button>
      )}
    </Card>
  );
}
