// Long jobs at the top right: a finished card that is closed leaves by itself
// (3 s after success, 5 s after a failure); an open one stays until closed.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { CircleCheck, CircleX, X } from 'lucide-preact';
import type { Activity, ActivityStore } from '../lib/activity';
import { Markdown } from './Markdown';
import { Spinner } from './ui';

const LINGER_MS = { complete: 3000, error: 5000 } as const;
const SLIDE_MS = 300;

function ActivityCard({ card, onRemove }: { card: Activity; onRemove: () => void }) {
  const [open, setOpen] = useState(false);
  const [leaving, setLeaving] = useState(false);
  const detail = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (card.status === 'running' || open) {
      setLeaving(false);
      return;
    }
    const linger = setTimeout(() => setLeaving(true), LINGER_MS[card.status]);
    return () => clearTimeout(linger);
  }, [card.status, open]);

  useEffect(() => {
    if (!leaving) return;
    const gone = setTimeout(onRemove, SLIDE_MS);
    return () => clearTimeout(gone);
  }, [leaving]);

  useLayoutEffect(() => {
    if (open && detail.current) detail.current.scrollTop = detail.current.scrollHeight;
  }, [open, card.detail]);

  return (
    <div class={`activity${leaving ? ' leaving' : ''}`} data-id={card.id} data-status={card.status}>
      <div class="activity-head" onClick={() => setOpen(!open)}>
        {card.status === 'running' ? <Spinner /> : card.status === 'complete' ? <CircleCheck class="ok" /> : <CircleX class="bad" />}
        <span class="label">
          {card.label}
          {card.status === 'running' && card.estimate && <span class="estimate">{card.estimate}</span>}
        </span>
        {card.status !== 'running' && (
          <button type="button" class="btn btn-ghost btn-sm btn-icon" aria-label="Close"
            onClick={(e) => { e.stopPropagation(); onRemove(); }}>
            <X />
          </button>
        )}
      </div>
      {open && card.detail && (
        <div class="activity-detail" ref={detail}>
          <Markdown text={card.detail} />
        </div>
      )}
    </div>
  );
}

export function ActivityCards({ store }: { store: ActivityStore }) {
  return (
    <div class="activities">
      {store.cards.value.map((card) => (
        <ActivityCard key={`${card.id}@${card.startedAt}`} card={card} onRemove={() => store.remove(card.id)} />
      ))}
    </div>
  );
}
