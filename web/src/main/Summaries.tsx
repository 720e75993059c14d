// The summary card: template picker, Generate, and the stored summaries.
import { useState } from 'preact/hooks';
import { Sparkles, Trash2 } from 'lucide-preact';
import { CopyButton } from '../components/CopyButton';
import { Markdown } from '../components/Markdown';
import { Button, Card } from '../components/ui';
import type { Summary, SummaryTemplate } from '../lib/types';

function SummaryItem({ summary, onDelete }: { summary: Summary; onDelete: () => void }) {
  return (
    <article class="summary" data-summary-id={summary.id}>
      <div class="summary-head">
        <span class="name">
          {summary.template_name}
          {summary.model_used && <span class="muted"> · {summary.model_used}</span>}
        </span>
        <CopyButton what="summary" text={() => summary.content} />
        <Button variant="ghost" size="sm" icon aria-label="Delete summary" title="Delete summary" onClick={onDelete}>
          <Trash2 />
        </Button>
      </div>
      <Markdown text={summary.content} />
    </article>
  );
}

export function Summaries({ summaries, templates, generating, onGenerate, onDelete }: {
  summaries: Summary[];
  templates: SummaryTemplate[];
  generating: boolean;
  onGenerate: (templateId: number) => void;
  onDelete: (id: number) => void;
}) {
  const [templateId, setTemplateId] = useState('');
  return (
    <Card title="Summary" class="summary-card">
      <div class="summary-controls">
        <select class="select" aria-label="Template" value={templateId}
          onChange={(e) => setTemplateId((e.target as HTMLSelectElement).value)}>
          <option value="">Select template...</option>
          {templates.map((t) => <option key={t.id} value={String(t.id)}>{t.name}</option>)}
        </select>
        <Button variant="primary" disabled={!templateId} busy={generating} onClick={() => onGenerate(Number(templateId))}>
          {!generating && <Sparkles />} Generate
        </Button>
      </div>
      {summaries.length === 0 && !generating && (
        <p class="muted">No summaries yet. Select a template and click Generate.</p>
      )}
      {summaries.map((s) => <SummaryItem key={s.id} summary={s} onDelete={() => onDelete(s.id)} />)}
    </Card>
  );
}
