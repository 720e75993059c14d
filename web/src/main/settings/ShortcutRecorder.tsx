// Shows the stored shortcut as key caps; a click captures the next shortcut pressed.
import { useEffect, useRef, useState } from 'preact/hooks';
import { acceleratorCaps, acceleratorFrom, type Cap, heldCaps } from '../../lib/shortcut';

function Caps({ caps }: { caps: Cap[] }) {
  return <>{caps.map((c, i) => <kbd key={i} class={c.modifier ? 'cap cap-mod' : 'cap'}>{c.text}</kbd>)}</>;
}

export function ShortcutRecorder({ value, onRecord }: { value: string; onRecord: (accelerator: string) => void }) {
  const [capturing, setCapturing] = useState(false);
  const [held, setHeld] = useState<Cap[]>([]);
  const root = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!capturing) return;
    const end = () => {
      setCapturing(false);
      setHeld([]);
    };
    const down = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.code === 'Escape' && !(e.ctrlKey || e.shiftKey || e.altKey || e.metaKey)) {
        end();
        return;
      }
      const accelerator = acceleratorFrom(e);
      if (accelerator) {
        end();
        onRecord(accelerator);
      } else {
        setHeld(heldCaps(e));
      }
    };
    const up = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      setHeld(heldCaps(e));
    };
    const outside = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) end();
    };
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    document.addEventListener('mousedown', outside);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      document.removeEventListener('mousedown', outside);
    };
  }, [capturing, onRecord]);

  const caps = acceleratorCaps(value);
  return (
    <button type="button" ref={root} class={`shortcut${capturing ? ' capturing' : ''}`}
      onClick={() => { setCapturing(!capturing); setHeld([]); }}>
      {capturing
        ? (held.length ? <Caps caps={held} /> : <span class="muted">Press shortcut...</span>)
        : (caps.length ? <Caps caps={caps} /> : <span class="muted">No shortcut set</span>)}
    </button>
  );
}
