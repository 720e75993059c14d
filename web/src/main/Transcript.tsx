// The transcript: grows 100 segments at a time, follows the playing segment.
import { useEffect, useRef, useState } from 'preact/hooks';
import { RefreshCw } from 'lucide-preact';
import { CopyButton } from '../components/CopyButton';
import { Button, Card } from '../components/ui';
import { formatOffset, segmentAt, transcriptText } from '../lib/format';
import type { Segment } from '../lib/types';

const PAGE = 100;
const NEAR_END_PX = 50;
const MANUAL_SCROLL_PAUSE_MS = 4000;
const SCROLL_KEYS = new Set(['ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End']);

export function Transcript({ segments, playing, positionMs, canRetranscribe, busy, onRetranscribe, onSeek }: {
  segments: Segment[];
  playing: boolean;
  positionMs: number;
  canRetranscribe: boolean;
  busy: boolean;
  onRetranscribe: () => void;
  onSeek: (ms: number) => void;
}) {
  const [shown, setShown] = useState(PAGE);
  const list = useRef<HTMLDivElement>(null);
  const manualAt = useRef(-Infinity);
  const playingRef = useRef(playing);
  playingRef.current = playing;

  const active = playing ? segmentAt(segments, positionMs) : -1;
  const visible = Math.min(shown, segments.length);

  useEffect(() => setShown(PAGE), [segments]);

  // The segment being heard stays in the middle, unless the user scrolled lately.
  useEffect(() => {
    if (active < 0 || Date.now() - manualAt.current < MANUAL_SCROLL_PAUSE_MS) return;
    if (active >= shown) {
      setShown(active + 1 + 50);
      return;
    }
    const box = list.current;
    const row = box?.querySelector<HTMLElement>(`[data-index="${active}"]`);
    if (!box || !row) return;
    box.scrollTo({ top: row.offsetTop - box.offsetTop - box.clientHeight / 2 + row.clientHeight / 2, behavior: 'smooth' });
  }, [active, shown]);

  const userScrolled = () => {
    if (playingRef.current) manualAt.current = Date.now();
  };

  const onScroll = () => {
    const box = list.current;
    if (box && box.scrollHeight - box.scrollTop - box.clientHeight <= NEAR_END_PX && shown < segments.length) {
      setShown((n) => n + PAGE);
    }
  };


  return (
    <Card title="Transcript" class="transcript-card" actions={<>
      <CopyButton what="transcript" text={() => transcriptText(segments)} />
      {canRetranscribe && (
        <Button variant="ghost" size="sm" busy={busy} onClick={onRetranscribe}>{!busy && <RefreshCw />} Re-transcribe</Button>
      )}
    </>}>
      <div class="transcript" ref={list} onScroll={onScroll}
        onWheel={userScrolled} onTouchMove={userScrolled}
        onPointerDown={(e) => { if (e.target === e.currentTarget) userScrolled(); }}
        onKeyDown={(e) => { if (SCROLL_KEYS.has(e.key)) userScrolled(); }}>
        {segments.slice(0, visible).map((s, i) => (
          <div key={s.id} class={`segment${i === active ? ' active' : ''}`} data-index={i} tabIndex={0} role="button"
            onClick={() => onSeek(s.start_time_ms)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === ' ') {
                e.preventDefault();
                onSeek(s.start_time_ms);
              }
            }}>
            <span class="at">{formatOffset(s.start_time_ms / 1000)}</span>
            <span class="text">{s.text}</span>
          </div>
        ))}
        {visible < segments.length && <div class="more">Showing {visible} of {segments.length} segments...</div>}
      </div>
    </Card>
  );
}
