// Small shared pieces: buttons, badges, cards, spinner and progress bar.
import type { ComponentChildren, JSX } from 'preact';
import { LoaderCircle } from 'lucide-preact';

type ButtonProps = JSX.HTMLAttributes<HTMLButtonElement> & {
  variant?: 'primary' | 'secondary' | 'ghost' | 'danger';
  size?: 'sm' | 'md';
  icon?: boolean;
  busy?: boolean;
  disabled?: boolean;
};

export function Button({ variant = 'secondary', size = 'md', icon, busy, disabled, class: cls, children, ...rest }: ButtonProps) {
  const classes = ['btn', `btn-${variant}`, size === 'sm' && 'btn-sm', icon && 'btn-icon', cls].filter(Boolean).join(' ');
  return (
    <button type="button" class={classes} disabled={disabled || busy} aria-busy={busy || undefined} {...rest}>
      {busy && <Spinner size={15} />}
      {children}
    </button>
  );
}

export type BadgeTone = 'neutral' | 'success' | 'warning' | 'danger' | 'recording';

export function Badge({ tone = 'neutral', class: cls, children }: { tone?: BadgeTone; class?: string; children: ComponentChildren }) {
  return <span class={`badge badge-${tone}${cls ? ` ${cls}` : ''}`}>{children}</span>;
}

// A session status as a badge colour.
export function statusTone(status: string): BadgeTone {
  switch (status) {
    case 'completed': return 'success';
    case 'recording': return 'recording';
    case 'transcribing': return 'warning';
    case 'error': return 'danger';
    default: return 'neutral';
  }
}

export function Card({ title, actions, class: cls, children }: {
  title?: string; actions?: ComponentChildren; class?: string; children?: ComponentChildren;
}) {
  return (
    <section class={`card${cls ? ` ${cls}` : ''}`}>
      {(title || actions) && (
        <div class="card-head">
          {title && <h2>{title}</h2>}
          {actions}
        </div>
      )}
      {children}
    </section>
  );
}

// `delayed`: for a wait that is usually over at once, shown only once it has lasted.
export function Spinner({ size = 16, delayed }: { size?: number; delayed?: boolean }) {
  return <LoaderCircle class={delayed ? 'spinner spinner-delayed' : 'spinner'} width={size} height={size} aria-label="Loading" />;
}

export function ProgressBar({ value }: { value: number }) {
  const pct = Math.max(0, Math.min(100, Number.isFinite(value) ? value : 0));
  return (
    <div class="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(pct)}>
      <div style={{ width: `${pct}%` }} />
    </div>
  );
}
