import { signal } from '@preact/signals';
import type { RefObject } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { LoaderCircle, Mic, Pencil, Search, Settings, Trash2 } from 'lucide-preact';
import { RecordingControls } from '../components/RecordingControls';
import { Button, Spinner } from '../components/ui';
import { invoke } from '../lib/bridge';
import { formatDate } from '../lib/format';
import { rowWindow } from '../lib/rowWindow';
import type { Session } from '../lib/types';
import { filteredSessions, loadingSessions, reloadSessions, search, select, selectedId, sessions, timeFormat, view } from './store';

function RenameField({ session, onDone }: { session: Session; onDone: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  const finished = useRef(false);
  // Filled once: a list reload meanwhile must not overwrite what is being typed.
  useEffect(() => {
    if (!input.current) return;
    input.current.value = session.title;
    input.current.focus();
    input.current.select();
  }, []);
  const save = async () => {
    if (finished.current) return;
    finished.current = true;
    const title = (input.current?.value ?? '').trim();
    if (title && title !== session.title) {
      try {
        await invoke('rename_session', { id: session.id, title });
      } catch (e) {
        console.error('Failed to rename session:', e);
      }
      await reloadSessions();
    }
    onDone();
  };
  return (
    <input ref={input} class="input" aria-label="Session title"
      onClick={(e) => e.stopPropagation()}
      onBlur={save}
      onKeyDown={(e) => {
        if (e.key === 'Enter') save();
        if (e.key === 'Escape') {
          finished.current = true;
          onDone();
        }
      }} />
  );
}

type RowMode = 'idle' | 'rename' | 'confirm';

// The one row being renamed or asked about, kept apart from the row itself so
// that it survives the row being drawn again.
const rowAction = signal<{ id: number; mode: Exclude<RowMode, 'idle'> } | null>(null);

function SessionRow({ session, position, count }: { session: Session; position: number; count: number }) {
  const action = rowAction.value;
  const mode: RowMode = action?.id === session.id ? action.mode : 'idle';
  const setMode = (next: RowMode) => {
    if (next !== 'idle') rowAction.value = { id: session.id, mode: next };
    else if (rowAction.value?.id === session.id) rowAction.value = null;
  };
  const selected = selectedId.value === session.id;
  const remove = async () => {
    try {
      await invoke('delete_session', { id: session.id });
      if (selectedId.value === session.id) selectedId.value = null;
    } catch (e) {
      console.error('Failed to delete session:', e);
    }
    setMode('idle');
    await reloadSessions();
  };
  return (
    <div class={`session-row${selected ? ' selected' : ''}${mode === 'confirm' ? ' confirming' : ''}`}
      role="listitem" aria-setsize={count} aria-posinset={position}
      data-session-id={session.id} onClick={() => mode === 'idle' && select(session.id)}>
      {session.status === 'transcribing' ? <LoaderCircle class="spinner" aria-label="Transcribing" /> : <Mic />}
      {mode === 'rename' ? (
        <RenameField session={session} onDone={() => setMode('idle')} />
      ) : (
        <div class="meta">
          <div class="title" title={session.title} elementtiming="session-row">{session.title}</div>
          <div class="date">{formatDate(session.created_at, timeFormat.value, false)}</div>
        </div>
      )}
      {mode === 'idle' && (
        <div class="row-actions">
          <Button variant="ghost" size="sm" icon aria-label="Rename" title="Rename"
            onClick={(e) => { e.stopPropagation(); setMode('rename'); }}>
            <Pencil />
          </Button>
          <Button variant="ghost" size="sm" icon aria-label="Delete" title="Delete"
            onClick={(e) => { e.stopPropagation(); setMode('confirm'); }}>
            <Trash2 />
          </Button>
        </div>
      )}
      {mode === 'confirm' && (
        <div class="confirm" onClick={(e) => e.stopPropagation()}>
          <span>Delete?</span>
          <Button variant="danger" size="sm" onClick={remove}>Confirm</Button>
          <Button size="sm" onClick={() => setMode('idle')}>Cancel</Button>
        </div>
      )}
    </div>
  );
}

// Rows drawn beyond each edge of the view.
const ROW_MARGIN = 12;
// A row's height until a drawn row tells it.
const ROW_HEIGHT_GUESS = 57;

// The scroll position and height of a scrolling box, followed as it scrolls and resizes.
function useViewport(box: RefObject<HTMLElement>) {
  const [viewport, setViewport] = useState({ top: 0, height: window.innerHeight });
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const update = () => setViewport((v) =>
      v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight });
    update();
    el.addEventListener('scroll', update, { passive: true });
    const resize = new ResizeObserver(update);
    resize.observe(el);
    return () => {
      el.removeEventListener('scroll', update);
      resize.disconnect();
    };
  }, []);
  return viewport;
}

const rowIdOf = (target: EventTarget | null) => {
  const row = target instanceof Element ? target.closest<HTMLElement>('.session-row') : null;
  return row ? Number(row.dataset.sessionId) : null;
};

// A long history draws only the rows in view (and a margin), between two
// spacers that hold the others' height; the row being edited and the row
// holding the keyboard focus stay drawn wherever the list scrolls.
function SessionRows({ list, box }: { list: Session[]; box: RefObject<HTMLDivElement> }) {
  const viewport = useViewport(box);
  const [rowHeight, setRowHeight] = useState(ROW_HEIGHT_GUESS);
  const [focusedId, setFocusedId] = useState<number | null>(null);

  // Measured once painted: a forced layout before the first paint would only delay it.
  useEffect(() => {
    const row = box.current?.querySelector<HTMLElement>('.session-row:not(.confirming):not(:has(input))');
    const height = row?.getBoundingClientRect().height ?? 0;
    if (height > 0 && Math.abs(height - rowHeight) > 0.5) setRowHeight(height);
  });

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const focusIn = (e: FocusEvent) => setFocusedId(rowIdOf(e.target));
    const focusOut = (e: FocusEvent) => { if (!el.contains(e.relatedTarget as Node | null)) setFocusedId(null); };
    el.addEventListener('focusin', focusIn);
    el.addEventListener('focusout', focusOut);
    return () => {
      el.removeEventListener('focusin', focusIn);
      el.removeEventListener('focusout', focusOut);
    };
  }, []);

  const keepId = rowAction.value?.id ?? focusedId;
  const keep = keepId === null ? -1 : list.findIndex((s) => s.id === keepId);
  const { first, last, kept } = rowWindow({
    scrollTop: viewport.top, viewHeight: viewport.height, rowHeight, count: list.length, margin: ROW_MARGIN, keep,
  });
  const drawn: number[] = [];
  for (let i = first; i < last; i++) drawn.push(i);
  if (kept !== null) drawn.splice(kept < first ? 0 : drawn.length, 0, kept);
  // Spacers stand in for the rows between the drawn ones.
  const parts = [];
  let next = 0;
  for (const i of drawn) {
    if (i > next) parts.push(<div key={`gap-${next}`} class="rows-gap" aria-hidden="true" style={{ height: `${(i - next) * rowHeight}px` }} />);
    parts.push(<SessionRow key={list[i].id} session={list[i]} position={i + 1} count={list.length} />);
    next = i + 1;
  }
  if (next < list.length) {
    parts.push(<div key={`gap-${next}`} class="rows-gap" aria-hidden="true" style={{ height: `${(list.length - next) * rowHeight}px` }} />);
  }
  return <>{parts}</>;
}

export function Sidebar() {
  const list = filteredSessions.value;
  const box = useRef<HTMLDivElement>(null);
  return (
    <aside class="sidebar">
      <div class="sidebar-head">
        <h2>Sessions</h2>
        <div class="search">
          <Search />
          <input class="input" type="search" placeholder="Search..." value={search.value}
            onInput={(e) => { search.value = (e.target as HTMLInputElement).value; }} />
        </div>
      </div>
      <div class="session-list" ref={box} role="list" aria-label="Sessions">
        {loadingSessions.value ? (
          <div class="empty"><Spinner delayed /></div>
        ) : sessions.value.length === 0 ? (
          <div class="empty">No recordings yet</div>
        ) : list.length === 0 ? (
          <div class="empty">No matching sessions</div>
        ) : (
          <SessionRows list={list} box={box} />
        )}
      </div>
      <div class="sidebar-foot">
        <RecordingControls variant="compact" />
        <Button variant="ghost" class={`nav-entry${view.value === 'settings' ? ' active' : ''}`}
          onClick={() => { view.value = 'settings'; }}>
          <Settings /> Settings
        </Button>
      </div>
    </aside>
  );
}
