import { useEffect, useRef, useState } from 'preact/hooks';
import { LoaderCircle, Mic, Pencil, Search, Settings, Trash2 } from 'lucide-preact';
import { RecordingControls } from '../components/RecordingControls';
import { Button, Spinner } from '../components/ui';
import { invoke } from '../lib/bridge';
import { formatDate } from '../lib/format';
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

function SessionRow({ session }: { session: Session }) {
  const [mode, setMode] = useState<'idle' | 'rename' | 'confirm'>('idle');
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

export function Sidebar() {
  const list = filteredSessions.value;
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
      <div class="session-list">
        {loadingSessions.value ? (
          <div class="empty"><Spinner /></div>
        ) : sessions.value.length === 0 ? (
          <div class="empty">No recordings yet</div>
        ) : list.length === 0 ? (
          <div class="empty">No matching sessions</div>
        ) : (
          list.map((s) => <SessionRow key={s.id} session={s} />)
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
