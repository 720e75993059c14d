// Summary templates: the list, the editor for a new or an existing one, and the built-in reset.
import { Pencil, Plus, RotateCcw, Trash2 } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { Badge, Button, Card } from '../../components/ui';
import { invoke } from '../../lib/bridge';
import type { SummaryTemplate } from '../../lib/types';

interface Draft {
  name: string;
  description: string;
  prompt: string;
}

function Editor({ initial, onCancel, onSave }: {
  initial: Draft; onCancel: () => void; onSave: (draft: Draft) => Promise<boolean>;
}) {
  const [draft, setDraft] = useState(initial);
  const [saving, setSaving] = useState(false);
  const set = (field: keyof Draft) => (e: Event) =>
    setDraft({ ...draft, [field]: (e.target as HTMLInputElement | HTMLTextAreaElement).value });
  const canSave = draft.name.trim() !== '' && draft.prompt.trim() !== '' && !saving;
  const save = async () => {
    setSaving(true);
    const done = await onSave(draft);
    if (!done) setSaving(false);
  };
  return (
    <div class="template-editor">
      <label class="field">
        <span class="field-label">Name</span>
        <input class="input" placeholder="Template name" value={draft.name} onInput={set('name')} />
      </label>
      <label class="field">
        <span class="field-label">Description</span>
        <input class="input" placeholder="Optional description" value={draft.description} onInput={set('description')} />
      </label>
      <label class="field">
        <span class="field-label">Prompt</span>
        <textarea class="input textarea mono" rows={6} value={draft.prompt} onInput={set('prompt')}
          placeholder="Enter the prompt template. Use {transcript} where the transcript should be inserted." />
      </label>
      <div class="setting-hint">Use {'{transcript}'} as a placeholder for the meeting transcript.</div>
      <div class="editor-buttons">
        <Button onClick={onCancel}>Cancel</Button>
        <Button variant="primary" disabled={!canSave} onClick={save}>Save</Button>
      </div>
    </div>
  );
}

const EMPTY: Draft = { name: '', description: '', prompt: '' };

export function TemplatesCard({ onChanged }: { onChanged?: () => void }) {
  const [templates, setTemplates] = useState<SummaryTemplate[]>([]);
  // 'new' for the add editor, a template id for a row's editor.
  const [editing, setEditing] = useState<'new' | number | null>(null);

  const reload = async () => {
    try {
      setTemplates(await invoke<SummaryTemplate[]>('get_templates'));
    } catch (e) {
      console.error('Failed to load templates:', e);
    }
    onChanged?.();
  };
  useEffect(() => void reload(), []);

  const description = (d: Draft) => (d.description === '' ? null : d.description);
  const create = async (d: Draft) => {
    try {
      const made = await invoke<SummaryTemplate>('create_template', {
        name: d.name, description: description(d), systemPrompt: d.prompt,
      });
      setTemplates((all) => [...all, made]);
      setEditing(null);
      onChanged?.();
      return true;
    } catch (e) {
      console.error('Failed to create template:', e);
      return false;
    }
  };
  const update = (id: number) => async (d: Draft) => {
    try {
      await invoke('update_template', { id, name: d.name, description: description(d), systemPrompt: d.prompt });
      setEditing(null);
      await reload();
      return true;
    } catch (e) {
      console.error('Failed to update template:', e);
      return false;
    }
  };
  const remove = async (id: number) => {
    try {
      await invoke('delete_template', { id });
      setTemplates((all) => all.filter((t) => t.id !== id));
      onChanged?.();
    } catch (e) {
      console.error('Failed to delete template:', e);
    }
  };
  const reset = async () => {
    try {
      await invoke('reset_default_templates');
    } catch (e) {
      console.error('Failed to reset templates:', e);
    }
    await reload();
  };

  return (
    <Card title="Summary Templates" class="settings-card card-templates" actions={<>
      <Button size="sm" variant="ghost" onClick={reset}><RotateCcw /> Reset Defaults</Button>
      <Button size="sm" onClick={() => setEditing('new')}><Plus /> Add Template</Button>
    </>}>
      {editing === 'new' && <Editor initial={EMPTY} onCancel={() => setEditing(null)} onSave={create} />}
      {templates.map((t) => (editing === t.id ? (
        <Editor key={t.id} onCancel={() => setEditing(null)} onSave={update(t.id)}
          initial={{ name: t.name, description: t.description ?? '', prompt: t.system_prompt }} />
      ) : (
        <div class="template-row" key={t.id} data-template={t.slug}>
          <div class="template-info">
            <div class="template-name">
              {t.name}
              {t.is_default && <Badge>Default</Badge>}
            </div>
            {t.description && <div class="template-desc">{t.description}</div>}
          </div>
          <Button size="sm" variant="ghost" icon aria-label={`Edit ${t.name}`} title="Edit" onClick={() => setEditing(t.id)}>
            <Pencil />
          </Button>
          {!t.is_default && (
            <Button size="sm" variant="ghost" icon aria-label={`Delete ${t.name}`} title="Delete" onClick={() => void remove(t.id)}>
              <Trash2 />
            </Button>
          )}
        </div>
      )))}
    </Card>
  );
}
