// One model picker: the chosen model as a button that opens the list of all
// models of its type (upward when the window has little room below).
import { Check, ChevronDown } from 'lucide-preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Badge } from '../components/ui';
import { modelExtras, sizeLine, tierBadge } from '../lib/models';
import type { ModelInfo } from '../lib/types';

const ROOM_BELOW = 280;
const MAX_LIST = 320;
const MIN_LIST = 120;
const LIST_MARGIN = 12;

function Tier({ model }: { model: ModelInfo }) {
  const { tier } = modelExtras(model);
  if (!tier) return null;
  const badge = tierBadge(tier);
  return <Badge tone={badge.tone}>{badge.text}</Badge>;
}

export function ModelPicker({ title, hint, models, chosen, onChoose, disabled }: {
  title: string;
  hint: string;
  models: ModelInfo[];
  chosen: string;
  onChoose: (id: string) => void;
  disabled?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const [upward, setUpward] = useState(false);
  const [room, setRoom] = useState(320);
  const root = useRef<HTMLDivElement>(null);
  const current = models.find((m) => m.id === chosen);

  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', outside);
    return () => document.removeEventListener('mousedown', outside);
  }, [open]);

  const toggle = () => {
    if (!open && root.current) {
      const box = root.current.getBoundingClientRect();
      const below = window.innerHeight - box.bottom;
      const up = below < ROOM_BELOW;
      setUpward(up);
      // The list scrolls inside the room the window has on its side.
      setRoom(Math.max(MIN_LIST, Math.min(MAX_LIST, (up ? box.top : below) - LIST_MARGIN)));
    }
    setOpen(!open);
  };

  return (
    <div class="picker" ref={root}>
      <div class="picker-title">{title}</div>
      <div class="picker-hint">{hint}</div>
      <button type="button" class="picker-button" onClick={toggle} disabled={disabled} aria-expanded={open}>
        <span class="picker-main">
          <span class="picker-name">{current ? current.display_name : 'Select a model'}</span>
          {current && <Tier model={current} />}
        </span>
        {current && <span class="picker-size">{sizeLine(current)}</span>}
        <ChevronDown class="picker-chevron" />
      </button>
      {open && (
        <ul class={`picker-list${upward ? ' picker-up' : ''}`} role="listbox" style={{ maxHeight: `${room}px` }}>
          {models.map((m) => (
            <li key={m.id} role="option" aria-selected={m.id === chosen}
              onClick={() => { onChoose(m.id); setOpen(false); }}>
              <div class="picker-main">
                <span class="picker-name">{m.display_name}</span>
                <Tier model={m} />
                {m.id === chosen && <Check class="picker-check" />}
              </div>
              <div class="picker-size">{sizeLine(m)}</div>
              {modelExtras(m).description && <div class="picker-desc">{modelExtras(m).description}</div>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
