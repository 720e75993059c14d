import { CircleAlert, CircleCheck, X } from 'lucide-preact';
import { dismissNotice, notices } from '../lib/notices';

export function Notices() {
  return (
    <div class="notices" aria-live="polite">
      {notices.value.map((n) => (
        <div key={n.id} class={`notice notice-${n.kind}`} role={n.kind === 'error' ? 'alert' : 'status'}>
          {n.kind === 'error' ? <CircleAlert /> : <CircleCheck />}
          <span class="text">{n.text}</span>
          <button type="button" class="btn btn-ghost btn-sm btn-icon" aria-label="Dismiss" onClick={() => dismissNotice(n.id)}>
            <X />
          </button>
        </div>
      ))}
    </div>
  );
}
